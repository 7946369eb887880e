#include "support/test_env.hpp"

#include <chrono>

#include "base/fs.hpp"
#include "base/format.hpp"

namespace tavrin::testsupport {

TestEnv::TestEnv()
    : env{
          .out = out_,
          .err = err_,
          .outIsTerminal = [] { return false; },
          .vars = {},
          .now =
              [] {
                using namespace std::chrono;
                return app::WallTime{sys_days(year(2026) / January / 1), seconds(0)};
              },
          .http = http::Client(transport),
          .lookPath = [](std::string_view name) -> Result<std::filesystem::path> {
            return Fail(Errorf("exec: %q: %w", name, fs::ErrNotFound));
          },
          .homeDir = [this] { return Result<std::filesystem::path>(homeDir.path()); },
          .openBrowser =
              [this](const std::string& url) -> Result<void> {
                opened.push_back(url);
                return {};
              },
          .credentials = credentials::Store(configDir.path()),
          .timeouts = {},
      } {}

void TestEnv::WriteCredentials(std::string_view json) const {
  configDir.WriteFile("tavrin/credentials.json", json, 0600);
}

std::optional<std::string> TestEnv::ReadCredentials() const {
  return configDir.ReadFile("tavrin/credentials.json");
}

}  // namespace tavrin::testsupport
