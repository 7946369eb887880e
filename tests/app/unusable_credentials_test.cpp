// Something a login would refuse too (a folder, a file over the size limit)
// stands where the credentials file should be: the commands that read the
// credential say what is wrong and do not send the user to `tavrin login`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/configure_cmd.hpp"
#include "app/launcher_cmd.hpp"
#include "app/token.hpp"
#include "app/usage.hpp"
#include "app/whoami.hpp"
#include "base/fs.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using testsupport::TestEnv;

// One command under test, run through its status-returning entry point so that the exit code can
// be checked too.
struct Command {
  const char* name;
  std::function<int(CommandEnv&)> run;
};

const Command kCommands[] = {
    {"whoami", [](CommandEnv& env) { return RunWhoami(env, {}); }},
    {"usage", [](CommandEnv& env) { return RunUsage(env, {}); }},
    {"token", [](CommandEnv& env) { return RunToken(env, {}); }},
    {"claude", [](CommandEnv& env) { return RunClaude(env, {}); }},
    {"opencode", [](CommandEnv& env) { return RunOpencode(env, {}); }},
    {"configure", [](CommandEnv& env) {
       // `configure` gets a target word here, whereas the other commands run with no arguments.
       const std::vector<std::string> args{"pi"};
       return RunConfigure(env, args);
     }},
};

// `make` puts the obstacle at the credentials path, and `says` is the fragment of the error text
// that identifies it.
struct Blocker {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  const char* says;
};

const Blocker kBlockers[] = {
    {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "open "},
    {"an oversized file",
     [](const std::filesystem::path& p) {
       // The temporary stream closes at the end of this statement, so the file exists and is
       // flushed before its size is changed.
       std::ofstream(p) << "{}";
       // One byte over the limit, the smallest size that must be refused.
       std::filesystem::resize_file(p, fs::MaxSettingsFileBytes + 1);
     },
     "file too large"},
};

TEST(UnusableCredentialsFile, IsReportedWithoutPointingToLogin) {
  for (const Blocker& blocker : kBlockers) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(command.name) + " with " + blocker.name);
      // A new environment per pair keeps the obstacle and the captured output of one pair away
      // from the next.
      TestEnv t;
      auto path = t.env.credentials.Path();
      ASSERT_TRUE(path);
      // Creates the parent alone: the last path component has to stay free for the blocker.
      std::filesystem::create_directories(path->parent_path());
      blocker.make(*path);

      EXPECT_EQ(command.run(t.env), 1);
      EXPECT_EQ(t.out(), "");
      EXPECT_NE(t.err().find(blocker.says), std::string::npos) << t.err();
      EXPECT_NE(t.err().find(path->filename().string()), std::string::npos) << t.err();
      EXPECT_EQ(t.err().find("tavrin login"), std::string::npos) << t.err();
      // The command must stop at the unreadable file, before it asks the gateway for a profile.
      EXPECT_TRUE(t.transport->Requests("/v1/me").empty());
    }
  }
}

}  // namespace
}  // namespace tavrin::app
