// A command environment for unit tests, built in a line: string streams,
// an empty variable map, a fixed clock, a scripted transport and a
// credentials store in a temporary folder. Nothing reaches the process
// environment, the real home folder or the network.
//
//   TestEnv t;
//   t.vars()["TAVRINHQ_API_KEY"] = "tvk_...";
//   t.transport->On("GET", "/v1/me", JsonReply(200, "{}"));
//   EXPECT_EQ(RunWhoami(t.env, {}), 0);
//   EXPECT_EQ(t.out(), "Using an API key\n");
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_env.hpp"
#include "support/fake_transport.hpp"
#include "support/temp_home.hpp"

namespace tavrin::testsupport {

// A gateway base URL that no socket serves: requests reach the transport.
inline constexpr std::string_view kTestGateway = "https://gateway.test/v1";

class TestEnv {
 public:
  TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  EnvMap& vars() { return env.vars; }

  // Standard input holding `text` (and nothing after it); returns it, so a
  // test can see how far it was read.
  std::shared_ptr<std::istringstream> SetInput(std::string text);

  // The credentials file (mode 0600 in a 0700 folder) and its content.
  void WriteCredentials(std::string_view json) const;
  std::optional<std::string> ReadCredentials() const;

  TempDir configDir;  // the store's configuration folder
  TempDir homeDir;    // what env.homeDir returns
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::vector<std::string> opened;  // every URL handed to the browser opener
  std::vector<std::chrono::milliseconds> sleeps;  // every wait, in order

 private:
  std::ostringstream out_, err_;
  WallTime clock_;

 public:
  // Standard input is empty and, like standard output, no terminal; the
  // clock stands at 2026-01-01T00:00:00Z and moves only by the waits, which
  // return at once; no program is found on the search path and none is run;
  // the browser opener records the URL and succeeds; the host is "testbox".
  // A child's parent environment is `vars`.
  app::CommandEnv env;
};

}  // namespace tavrin::testsupport
