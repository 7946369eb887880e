// Where `login` takes its key from when the input is endless, unreadable or
// empty on purpose: the built executable with real standard inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hardening/harness.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::hardening {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGateway;
using testsupport::Reply;

// The gateway would accept any key it is shown, so a login that wrongly got past reading would
// appear in the request count at the end rather than fail for some other reason.
TEST(KeyInput, EndlessUnreadableAndEmptySourcesFailClearlyAndSendNothing) {
  Sandbox box;
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  const std::string tooLong = "login failed: the API key is longer than 65536 bytes\n";
  const std::string isDir = "read API key: Is a directory\n";
  struct Case {
    std::vector<std::string> args;
    // A folder can be opened for reading, but reading from it gives EISDIR, which is how the rows
    // that use the home folder get their error.
    std::filesystem::path stdinPath;
    // A key that cannot be read gives 1, an empty flag value gives 2. The latter rows still have
    // /dev/zero on stdin, so falling back to it would give the length error instead.
    int code;
    std::string err;
  } cases[] = {
      {{"login"}, "/dev/zero", 1, tooLong},
      {{"login", "--key-stdin"}, "/dev/zero", 1, "API key: " + tooLong},
      {{"login", "--key-file", "/dev/zero"}, "", 1, tooLong},
      {{"login"}, box.home(), 1, "login failed: " + isDir},
      {{"login", "--key-stdin"}, box.home(), 1, "API key: login failed: " + isDir},
      {{"login", "--key="}, "/dev/zero", 2, "login failed: --key is empty\n"},
      {{"login", "--key-file="}, "/dev/zero", 2, "login failed: --key-file is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " < " + c.stdinPath.string());
    RunSpec spec;
    spec.args = c.args;
    spec.env = box.Env({{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}});
    spec.stdinPath = c.stdinPath;
    // /dev/zero never ends; a reader without a limit is stopped here and fails on timedOut.
    spec.timeout = 20s;
    RunResult r = RunTavrin(spec);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(gw.Requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(box.credentialsPath()));
}

TEST(KeyInput, KeyFileMayBeAPipe) {
  // As `--key-file <(pass show tavrin)` gives it.
  Sandbox box;
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  const std::string key = NewLiveKey();
  RunSpec spec;
  // The program opens its own standard input by path, so this goes through --key-file, not
  // --key-stdin.
  spec.args = {"login", "--key-file", "/dev/stdin"};
  spec.env = box.Env({{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}});
  // The newline must be dropped: the header checked below ends with the key itself.
  spec.stdinData = key + "\n";
  RunResult r = RunTavrin(spec);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "login successful\n");
  ASSERT_EQ(gw.Requests("/v1/models").size(), 1u);
  EXPECT_EQ(gw.Requests("/v1/models")[0].header("Authorization"), "Bearer " + key);
}

}  // namespace
}  // namespace tavrin::hardening
