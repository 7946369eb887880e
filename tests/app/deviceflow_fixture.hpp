// The fixture of the device sign-in tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
using logintest::Reply;
using logintest::SessionToken;

// The device sign-in against the scripted console, with a fake clock and a
// recording browser.
class DeviceFlowTest : public logintest::SignInTest {
 protected:
  FakeClock clock;
  std::string out, err;  // what the last loginDevice() wrote
  std::vector<std::string> opened;
  Result<void> browserResult;

  // LoginDevice with `ctx` in a fresh environment on the fake clock, with
  // the host name "devbox" and a browser that records the URL and answers
  // browserResult; `adjust` changes the environment first.
  Result<void> loginDevice(const std::function<void(CommandEnv&)>& adjust = {}, const Context& ctx = Context()) {
    auto t = newEnv();
    t->env.hostname = [] { return Result<std::string>("devbox"); };
    t->env.now = clock.nowFunc();
    t->env.sleep = [sleep = clock.sleepFunc()](const Context&, std::chrono::milliseconds d) { sleep(d); };
    t->env.openBrowser = [this](const std::string& u) {
      opened.push_back(u);
      return browserResult;
    };
    if (adjust) adjust(t->env);
    auto r = LoginDevice(t->env, ctx);
    out = t->out();
    err = t->err();
    return r;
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
