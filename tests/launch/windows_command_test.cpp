/*
 * Checks the command line that runs a batch file through cmd.exe, along with the path tests around
 * it: whether a file is a batch shim, and whether it sits in a node_modules\.bin folder, where
 * carets need a second level.
 */
#include "launch/windows_command.hpp"

#include <gtest/gtest.h>

namespace tavrin::launch {
namespace {

// An argument is quoted in two layers. First it is wrapped in quotes with inner quotes
// backslash-escaped, then quotes, blanks and shell characters each get a caret. So `a&b` becomes
// `"a&b"`, then `^"a^&b^"`, and in a .bin folder `^^^"a^^^&b^^^"`. The script path is not quoted;
// its blanks get carets instead. The plain outer quotes enclose the whole command.
TEST(WindowsShimCommandLineTest, Table) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\npm\\tool.cmd", {"-p", "say \"hi\" & exit"},
       "cmd.exe /d /s /v:off /c \"C:\\npm\\tool.cmd ^\"-p^\" ^\"say^ \\^\"hi\\^\"^ ^&^ exit^\"\""},
      {"C:\\Program Files\\nodejs\\tool.cmd", {}, "cmd.exe /d /s /v:off /c \"C:\\Program^ Files\\nodejs\\tool.cmd\""},
      // A trailing backslash is doubled so it cannot escape the closing quote.
      {"C:\\t.cmd", {"C:\\dir\\"}, "cmd.exe /d /s /v:off /c \"C:\\t.cmd ^\"C:\\dir\\\\^\"\""},
      // Backslashes before a quote are doubled and the quote escaped.
      {"C:\\t.cmd", {"a\\\\\"b"}, "cmd.exe /d /s /v:off /c \"C:\\t.cmd ^\"a\\\\\\\\\\^\"b^\"\""},
      // Backslashes elsewhere stay single.
      {"C:\\t.cmd", {"a\\b"}, "cmd.exe /d /s /v:off /c \"C:\\t.cmd ^\"a\\b^\"\""},
      {"C:\\t.cmd", {""}, "cmd.exe /d /s /v:off /c \"C:\\t.cmd ^\"^\"\""},
      {"C:\\t.cmd", {"%PATH%!x!"}, "cmd.exe /d /s /v:off /c \"C:\\t.cmd ^\"^%PATH^%^!x^!^\"\""},
      // npm's node_modules\.bin shims expand once more: every caret gets its own.
      {"C:\\proj\\node_modules\\.bin\\tool.cmd", {"a&b"},
       "cmd.exe /d /s /v:off /c \"C:\\proj\\node_modules\\.bin\\tool.cmd ^^^\"a^^^&b^^^\"\""},
      {"C:/Proj/Node_Modules/.BIN/t.cmd", {"x"}, "cmd.exe /d /s /v:off /c \"C:/Proj/Node_Modules/.BIN/t.cmd ^^^\"x^^^\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WindowsShimCommandLine(c.path, c.args), c.want);
  }
}

// Only the last path component counts, so a folder called "x.cmd" does not make its contents
// shims, and only the final extension matters: "tool.cmd.exe" is not one. Letter case is ignored.
TEST(WindowsShimTest, ExtensionAndInterpreter) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\x\\tool.cmd", true},  {"C:\\x\\TOOL.CMD", true},   {"C:\\x\\tool.Bat", true},
      {"C:\\x\\tool.cmd.exe", false}, {"C:\\x.cmd\\tool", false}, {"C:/x.bat/tool", false},
      {"tool", false},            {".cmd", true},
  };
  for (const auto& [path, shim] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(IsWindowsShim(path), shim);
  }
  EXPECT_EQ(PathExtension("C:\\a.b\\c"), "");
  EXPECT_EQ(PathExtension("dir/c.tar.gz"), ".gz");
  EXPECT_EQ(ShimInterpreter(""), "cmd.exe");
  EXPECT_EQ(ShimInterpreter("D:\\Tools\\cmd.exe"), "D:\\Tools\\cmd.exe");
}

// Both folder names must match, including the dot of ".bin"; slash style and letter case do not
// matter.
TEST(InNodeModulesBinTest, Table) {
  EXPECT_TRUE(InNodeModulesBin("C:\\p\\node_modules\\.bin\\x.cmd"));
  EXPECT_TRUE(InNodeModulesBin("c:/p/NODE_MODULES/.bin/x.cmd"));
  EXPECT_FALSE(InNodeModulesBin("C:\\p\\node_modules\\bin\\x.cmd"));
  EXPECT_FALSE(InNodeModulesBin("C:\\npm\\x.cmd"));
}

}  // namespace
}  // namespace tavrin::launch
