// The device sign-in end to end with a person's part played by a real
// browser: tavrin login waits on a pseudo-terminal while headless Chromium
// opens the link it printed and clicks Approve on the development
// gateway's verification page.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness/harness.hpp"

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// The text after `label` up to the end of its line, or empty.
std::string LineAfter(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  auto end = text.find('\n', at);
  return end == std::string::npos ? "" : text.substr(at, end - at);
}

TEST(BrowserSignIn, ApprovingInChromiumSignsInTheWaitingTerminal) {
  const std::string install = InstallRealTools("browser");
  ASSERT_TRUE(install.empty()) << install;
  const fs::path chromium = FindOnPath("chromium", kSystemPath);
  const fs::path node = FindOnPath("node", kSystemPath);
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed";
  ASSERT_FALSE(node.empty()) << "node is not installed";

  // No auto-approve: the sign-in waits for the page.
  DevGateway gw({"--interval", "1"});
  ASSERT_TRUE(gw.Started()) << gw.StartupError();
  Sandbox sb;
  sb.Set("TAVRIN_BASE_URL", gw.BaseURL());
  // tavrin would open the link itself; its opener is a stand-in that only
  // notes the link, so the test's Chromium is the only browser.
  const fs::path opened = sb.root() / "opened.txt";
  sb.WriteScript("xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");

  TerminalProcess login(sb.Spec(TavrinExe(), {"login"}));
  ASSERT_TRUE(login.Started()) << login.Output();
  // The code line is the last one printed before the polling starts.
  ASSERT_TRUE(login.WaitUntil([](const std::string& out) { return !LineAfter(out, "Your code: ").empty(); }, 30s))
      << login.Output();
  const std::string link = LineAfter(login.Output(), "Open this URL to finish signing in:\n");
  const std::string code = LineAfter(login.Output(), "Your code: ");
  ASSERT_THAT(link, StartsWith(gw.Origin() + "/device?user_code=")) << login.Output();
  ASSERT_FALSE(code.empty()) << login.Output();

  sb.Set("NODE_PATH", (ToolsCache() / "node_modules").string());
  const fs::path script = SourceDir() / "tests" / "e2e" / "realtools" / "approve_device.cjs";
  ProcessResult browser = RunProcess(sb.Spec(
      node, {script.string(), chromium.string(), link, code, (sb.root() / "chromium-profile").string()}, 120s));
  EXPECT_EQ(browser.exitCode, 0) << browser.Describe();
  EXPECT_THAT(browser.out, HasSubstr("approved"));

  ProcessResult r = login.Wait(60s);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_THAT(r.out, HasSubstr("login successful"));
  EXPECT_TRUE(gw.WaitForLog("POST /device 200")) << gw.Log();
  EXPECT_EQ(sb.Read(opened), link + "\n");

  auto creds = nlohmann::json::parse(sb.Read(sb.credentialsPath()), nullptr, false);
  ASSERT_TRUE(creds.is_object()) << sb.Read(sb.credentialsPath());
  EXPECT_THAT(creds["session"].value("token", ""), StartsWith("tvs_"));
  EXPECT_EQ(creds.value("base_url", ""), gw.BaseURL());
  ProcessResult whoami = sb.Tavrin({"whoami"});
  EXPECT_EQ(whoami.exitCode, 0) << whoami.Describe();
  EXPECT_THAT(whoami.out, StartsWith("Signed in with a device session\n"));
}

}  // namespace
}  // namespace tavrin::e2e
