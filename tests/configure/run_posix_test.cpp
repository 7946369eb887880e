// The environment snippet read back by a POSIX shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "configure/run.hpp"
#include "support/temp_home.hpp"

namespace tavrin::configure {
namespace {

using testsupport::TempHome;

// Goes through a real shell instead of comparing text: the file is sourced, both variables are
// printed, and the output must equal the original bytes.
TEST(ExportLine, ASourcingShellReadsTheValuesBack) {
  TempHome home;
  const std::string tricky = "tvk_$(echo pwned >" + (home / "pwned").string() + ")'\"`x`\\";
  ASSERT_TRUE(WriteEnvSnippet({{"baseUrl", "https://gw/v1?a=1&b=$x"}, {"apiKey", tricky}}, home.tavrinDir()));
  const std::string script = ". '" + (home.tavrinDir() / "env.sh").string() +
                             "' && printf '%s\\n%s' \"$TAVRIN_BASE_URL\" \"$TAVRINHQ_API_KEY\" > '" +
                             (home / "out").string() + "'";
  // The quoted EOF delimiter stops the outer shell from expanding the script, so its variables are
  // first expanded by the inner sh, after sourcing.
  ASSERT_EQ(std::system(("sh -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\"").c_str()), 0);
  EXPECT_EQ(home.ReadFile("out"), "https://gw/v1?a=1&b=$x\n" + tricky);
  // This file would appear if sourcing ran the command substitution inside the key.
  EXPECT_FALSE(std::filesystem::exists(home / "pwned"));
}

}  // namespace
}  // namespace tavrin::configure
