// The host name as POSIX gethostname gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/browser.hpp"
#include "app/deviceflow.hpp"
#include "app/deviceflow_fixture.hpp"
#include "base/fs.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;
using devicetest::DeviceFlowTest;

// The browser through xdg-open, the opener of the free desktops, found on
// the search path given in the variables.
TEST(DeviceFlowRules, OpenBrowserRunsTheOpenerAndWaitsAtMostTheLimit) {
  // The map comes in by value because operator[] needs one it can change. The lookup searches only
  // the PATH given here, and 300 ms is the longest wait for the opener.
  const auto open = [](const std::string& url, EnvMap vars) {
    const std::string path = vars["PATH"];
    const auto lookPath = [&path](std::string_view name) { return fs::LookPath(name, path); };
    return OpenBrowser(url, vars, lookPath, 300ms);
  };
  testsupport::FakeToolOptions o;
  // The tool's directory is passed in the PATH entry of the map instead, so the opener has to be
  // found through those variables.
  o.prependToPath = false;
  {
    testsupport::FakeTool opener("xdg-open", o);
    ASSERT_TRUE(open("https://console.example/device", {{"PATH", opener.dir().string()}}).has_value());
    EXPECT_EQ(opener.Args(), std::vector<std::string>{"https://console.example/device"});
  }
  {
    testsupport::FakeToolOptions failing = o;
    failing.exitCode = 3;
    testsupport::FakeTool opener("xdg-open", failing);
    auto r = open("https://console.example/device", {{"PATH", opener.dir().string()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "no browser opener succeeded");
  }
  {
    testsupport::FakeToolOptions slow = o;
    // The opener runs 5 s against a limit of 300 ms. Taking at least 250 ms shows that OpenBrowser
    // did wait for an exit code, and staying under 3 s shows that it returned before the tool
    // ended.
    slow.sleep = 5s;
    testsupport::FakeTool opener("xdg-open", slow);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(open("https://console.example/device", {{"PATH", opener.dir().string()}}).has_value())
        << "still running counts as opened";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
  }
  {
    testsupport::TempDir empty;
    EXPECT_FALSE(open("https://console.example/device", {{"PATH", empty.path().string()}}).has_value());
  }
  {
    // BROWSER first; a BROWSER that fails or is missing hands over to the
    // usual opener.
    testsupport::FakeTool mine("my-browser", o);
    testsupport::FakeTool xdg("xdg-open", o);
    // Both tools can be found, so the order alone decides. BROWSER is split into words and the URL
    // goes after its own arguments; after a success xdg-open is not started.
    const std::string path = mine.dir().string() + ":" + xdg.dir().string();
    ASSERT_TRUE(
        open("https://console.example/device", {{"PATH", path}, {"BROWSER", "my-browser --new-tab"}}).has_value());
    EXPECT_EQ(mine.Args(), (std::vector<std::string>{"--new-tab", "https://console.example/device"}));
    EXPECT_TRUE(xdg.Args().empty());

    ASSERT_TRUE(open("https://console.example/other", {{"PATH", path}, {"BROWSER", "no-such-browser"}}).has_value());
    EXPECT_EQ(xdg.Args(), std::vector<std::string>{"https://console.example/other"});
  }
}

TEST(DeviceFlowRules, HostNamesUpToTheSystemsLongest) {
  // Host names up to the longest the system allows, read as gethostname
  // does it: the name and its NUL must fit, or the call fails.
  for (std::size_t n : {1u, 53u, 63u, 64u}) {
    SCOPED_TRACE(n);
    const std::string name(n, 'h');
    auto fromSystem = [&] {
      return HostnameFrom([&](char* buf, std::size_t size) {
        // The buffer is filled before the call fails, and then has no NUL. For n = 64 a buffer of
        // 64 bytes gives -1, so HostnameFrom has to offer at least 65.
        std::memcpy(buf, name.data(), std::min(size, name.size()));
        if (name.size() + 1 > size) {
          errno = ENAMETOOLONG;
          return -1;
        }
        buf[name.size()] = '\0';
        return 0;
      });
    };
    EXPECT_EQ(fromSystem().value_or("failed"), name);
    // The prefix has 10 characters and the host part is cut at 53, so the label has at most 63.
    EXPECT_EQ(DeviceLabel(fromSystem), "tavrin on " + name.substr(0, 53));
  }
}

TEST_F(DeviceFlowTest, AFifoAtTheCredentialsPathStopsTheSignInBeforeAnyRequest) {
  std::filesystem::create_directories(config.credentialsPath().parent_path());
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open here would
  // hang the test.
  ASSERT_EQ(::mkfifo(config.credentialsPath().c_str(), 0600), 0);
  deviceAnswer();
  auto r = loginDevice();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "read credentials: open " + config.credentialsPath().string() + ": not a regular file");
  // The device answer is scripted, so zero requests come from the order of the steps: the
  // credentials file is examined first.
  EXPECT_EQ(gw.Requests().size(), 0u);
  EXPECT_TRUE(std::filesystem::is_fifo(config.credentialsPath()));
}

}  // namespace
}  // namespace tavrin::app
