/*
 * Wires a command environment to state held by the TestEnv object itself. Output goes to its
 * string streams, HTTP to its fake transport, and waits and opened URLs to its vectors, while
 * looking up or running programs fails with an error. Several callbacks capture the object's
 * address, so it must outlive any copy of env.
 */
#include "support/test_env.hpp"

#include <chrono>

#include "base/fs.hpp"
#include "base/format.hpp"

namespace tavrin::testsupport {

TestEnv::TestEnv()
    : clock_{std::chrono::sys_days(std::chrono::year(2026) / std::chrono::January / 1), std::chrono::seconds(0)},
      env{
          .out = out_,
          .err = err_,
          .outIsTerminal = [] { return false; },
          .in = std::make_shared<std::istringstream>(),
          .inIsTerminal = [] { return false; },
          .vars = {},
          .now = [this] { return clock_; },
          .sleep =
              [this](const Context&, std::chrono::milliseconds d) {
                // Records the wait and moves the clock instead of sleeping: after waits of 200 ms
                // and 300 ms, now() is 500 ms later.
                sleeps.push_back(d);
                clock_.At += d;
              },
          .http = http::Client(transport),
          .lookPath = [](std::string_view name) -> Result<std::filesystem::path> {
            return Fail(Errorf("exec: %q: %w", name, fs::ErrNotFound));
          },
          .homeDir = [this] { return Result<std::filesystem::path>(homeDir.path()); },
          .runVersion = [](const Context&, const std::filesystem::path& exe,
                           const std::vector<std::string>&) -> Result<std::string> {
            return Fail(Errorf("%s: no program runs in a test environment", exe.string()));
          },
          .openBrowser =
              [this](const std::string& url) -> Result<void> {
                opened.push_back(url);
                return {};
              },
          .hostname = [] { return Result<std::string>("testbox"); },
          .parentEnv =
              [this] {
                // Built anew on each call, so variables a test sets after construction are
                // included; vars holding A=1 gives the entry "A=1".
                std::vector<std::string> entries;
                for (const auto& [name, value] : env.vars) entries.push_back(name + "=" + value);
                return entries;
              },
          .runChild = [](const std::string& path, const std::vector<std::string>&,
                         const std::vector<std::string>&) -> Result<int> {
            return Fail(Errorf("fork/exec %s: no program runs in a test environment", path));
          },
          .credentials = credentials::Store(configDir.path()),
          .timeouts = {},
      } {}

// Each call puts a new stream in place of the old one, so unread text from an earlier call is
// dropped from env.in.
std::shared_ptr<std::istringstream> TestEnv::SetInput(std::string text) {
  auto in = std::make_shared<std::istringstream>(std::move(text));
  env.in = in;
  return in;
}

void TestEnv::WriteCredentials(std::string_view json) const {
  configDir.WriteFile("tavrin/credentials.json", json, 0600);
}

std::optional<std::string> TestEnv::ReadCredentials() const {
  return configDir.ReadFile("tavrin/credentials.json");
}

}  // namespace tavrin::testsupport
