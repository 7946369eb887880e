// The fixture of the login tests: `login` against the scripted gateway.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/login.hpp"
#include "app/login_support.hpp"
#include "support/capture.hpp"
#include "support/test_env.hpp"

namespace tavrin::app::logintest {

using namespace std::chrono_literals;

// The tests compare these texts byte for byte, so a change of wording in the command has to be
// repeated here.
inline constexpr char kNote[] = "note: this replaces your device session and revokes it.\n";
inline constexpr char kPrompt[] = "Replace the stored device session with this API key? [y/N] ";
// The bare error message: tests of the printed output add "login failed: " in front and a line
// feed behind.
inline constexpr char kRefusal[] =
    "refusing to replace the stored device session without a confirmation; run tavrin login --key again with "
    "--replace, or keep using the device session and do not run login --key";
inline constexpr char kNoPipedKey[] =
    "login failed: no API key found on stdin; the device flow needs an interactive terminal. Pass --key, "
#ifdef _WIN32
    "--key-file or --key-stdin, or run tavrin login from PowerShell or cmd.\n";
#else
    "--key-file or --key-stdin, or run tavrin login in a terminal.\n";
#endif

inline std::shared_ptr<std::istringstream> Input(std::string s) {
  return std::make_shared<std::istringstream>(std::move(s));
}

// `login` against the scripted gateway.
class LoginTest : public logintest::SignInTest {
 protected:
  // The defaults let a login succeed: any key passes the gateway's test and any revocation is
  // confirmed. A test that needs another answer programs the same method and path again.
  void SetUp() override {
    gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
    gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));
  }

  // `login` with `args` in a fresh environment whose standard input holds
  // `stdinText` and is a terminal when `terminal` says so.
  testsupport::Captured login(std::vector<std::string> args, std::string stdinText = "",
                              bool terminal = false) const {
    // Only the environment is new for each call. The configuration folder and the gateway's
    // records belong to the fixture, so credentials and request counts carry over from one login
    // to the next.
    return run(
        [&](CommandEnv& env) {
          env.inIsTerminal = [terminal] { return terminal; };
          return RunLogin(env, args);
        },
        std::move(stdinText));
  }

  // The exact content of the file after a key login, with this order of members and no white
  // space, so tests can compare the whole file.
  std::string keyFile(std::string_view key) const {
    return std::string(R"({"api_key":")") + std::string(key) + R"(","base_url":")" + gatewayBase() + R"("})";
  }
  // In order of arrival, with an empty string for a request without the header, so the size still
  // equals the number of probes.
  std::vector<std::string> probedBearers() const {
    std::vector<std::string> out;
    for (const auto& r : gw.Requests("/v1/models")) out.push_back(r.header("Authorization").value_or(""));
    return out;
  }
  // For tests that call Login() themselves, past the flag parsing of RunLogin(), and look at the
  // returned error.
  LoginOptions direct(std::string key) const {
    LoginOptions o;
    o.Key = std::move(key);
    return o;
  }
};

}  // namespace tavrin::app::logintest
