// The fixture of the device sign-in tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "app/deviceflow.hpp"
#include "app/login_support.hpp"
#include "base/format.hpp"

namespace tavrin::app::devicetest {

using namespace std::chrono_literals;
using logintest::FakeClock;
using logintest::FakeGateway;
using logintest::Reply;
using logintest::sessionToken;
using testsupport::ScopedEnv;

// The device sign-in against the fake console, with a fake clock and a
// recording browser.
class DeviceFlowTest : public logintest::SignInTest {
 protected:
  ScopedEnv noSSH{"SSH_CONNECTION", std::nullopt};
  FakeClock clock;
  std::ostringstream out, err;
  std::vector<std::string> opened;
  Result<void> browserResult;

  DeviceLoginOptions options() {
    DeviceLoginOptions o;
    o.BaseURL = gatewayBase();
    o.Env = home.env();
    o.HTTPClient = client;
    o.Stdout = &out;
    o.Stderr = &err;
    o.Hostname = [] { return Result<std::string>("devbox"); };
    o.Now = clock.nowFunc();
    o.Sleep = clock.sleepFunc();
    o.OpenBrowser = [this](const std::string& u) {
      opened.push_back(u);
      return browserResult;
    };
    o.RevokeTimeout = 5s;
    return o;
  }

  std::string link() const { return console() + "/device?user_code=ABCD-EFGH"; }

  void deviceAnswer(long long expiresIn = 600, long long interval = 5, std::string complete = "",
                    std::string uri = "") {
    if (complete.empty()) complete = link();
    if (uri.empty()) uri = console() + "/device";
    gw.On("POST", "/api/ide-auth/device",
          Reply::Json(200, Format(R"({"device_code":"dev-123","user_code":"ABCD-EFGH",)"
                                  R"("verification_uri":"%s","verification_uri_complete":"%s",)"
                                  R"("expires_in":%d,"interval":%d})",
                                  uri, complete, expiresIn, interval)));
  }

  Reply granted(const std::string& token, long long expiresIn = 3600, std::string apiBase = "") {
    if (apiBase.empty()) apiBase = gatewayBase();
    return Reply::Json(200, Format(R"({"access_token":"%s","token_type":"Bearer","expires_in":%d,)"
                                   R"("scope":"gateway","session_id":"s-1","api_base_url":"%s"})",
                                   token, expiresIn, apiBase));
  }

  std::size_t polls() const { return gw.Count("/api/ide-auth/token"); }
  std::chrono::milliseconds slept() const {
    return std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), std::chrono::milliseconds(0));
  }
};

}  // namespace tavrin::app::devicetest
