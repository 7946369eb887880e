#include "app/command_env.hpp"

#include <iostream>

#include "app/browser.hpp"
#include "app/deviceflow.hpp"
#include "app/login.hpp"
#include "app/status_tools.hpp"
#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/terminal.hpp"
#include "launch/launch.hpp"

namespace tavrin::app {

namespace {

EnvMap ProcessVariables() {
  EnvMap vars;
  for (const std::string& entry : process::Environ()) {
    const std::size_t eq = entry.find('=', 1);  // Windows keeps "=C:=C:\..." entries
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
#ifdef _WIN32
    // Windows names ignore letter case; every name the program asks for is
    // upper case.
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
#endif
    vars.emplace(std::move(name), entry.substr(eq + 1));  // the first of a name wins, as getenv
  }
  return vars;
}

}  // namespace

ProcessEnv::ProcessEnv() : ProcessEnv(ProcessVariables()) {}

ProcessEnv::ProcessEnv(EnvMap vars)
    : env_{
          .out = std::cout,
          .err = std::cerr,
          .outIsTerminal = [] { return IsTerminal(1); },
          // One reader for the whole run, so what it has buffered is not
          // lost between the key and a later answer.
          .in = DescriptorInput(0),
          .inIsTerminal = [] { return IsTerminal(0); },
          .vars = vars,
          .now = SystemNow,
          .sleep = [](const Context& ctx, std::chrono::milliseconds d) { (void)ctx.Sleep(d); },
          .http = http::Client(),
          .lookPath = [this](std::string_view name) { return fs::LookPath(name, env_.vars); },
          .homeDir = [home = fs::UserHomeDir(&vars)] { return home; },
          .runVersion = RunVersionCommand,
          .openBrowser =
              [this](const std::string& url) {
                return OpenBrowser(url, env_.vars, env_.lookPath, env_.timeouts.browserOpen);
              },
          .hostname = SystemHostname,
          .parentEnv = process::Environ,
          .runChild = launch::ExecProcess,
          .credentials = credentials::Store(fs::UserConfigDir(&vars)),
          .timeouts = {},
      } {}

}  // namespace tavrin::app
