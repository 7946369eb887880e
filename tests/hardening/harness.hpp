// Shared pieces of the hardening suites: the built tavrin executable run as a
// real child process (own environment, umask, peak memory, SIGKILL), a
// sandbox home folder, scanners for what must never reach the terminal, and
// small servers that misbehave in ways the fake gateway does not (endless
// bodies, TLS with a self-signed certificate).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.hpp"

namespace tavrin::hardening {

// Path of the tavrin executable under test.
std::filesystem::path TavrinExe();

// How one child is started.
struct RunSpec {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::string stdinData;          // written to the child's stdin, then closed
  std::filesystem::path stdinPath;  // when set, stdin is this path opened for reading instead
  std::optional<mode_t> umask;    // umask of the child; inherited when unset
  bool discardOutput = false;     // stdout/stderr to /dev/null instead of pipes
  // Run the child under a small helper process (this test binary started in
  // helper mode) so that RunResult::maxRssKiB is tavrin's own peak: a child
  // forked straight from the test binary would report the test's memory.
  // Not for children that get killed on purpose.
  bool measurePeakRss = false;
  std::chrono::milliseconds timeout{60000};  // the child is killed after this
};

// How a child ended and what it printed.
struct RunResult {
  int code = -1;    // exit code, -1 when ended by a signal
  int signal = 0;   // the ending signal, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
  long maxRssKiB = 0;  // peak resident set size; meaningful with measurePeakRss
  std::chrono::milliseconds elapsed{0};
};

// A started child whose streams are still open.
struct Proc {
  pid_t pid = -1;
  int inFd = -1, outFd = -1, errFd = -1;
  std::chrono::steady_clock::time_point started;
  std::filesystem::path rssFile;  // where the helper leaves the peak
};

// Starts TavrinExe() with `spec`. Aborts the test (ADD_FAILURE + pid -1)
// when fork fails.
Proc Spawn(const RunSpec& spec);

// Feeds stdin, reads both pipes until the child ends (killing it at the
// timeout) and reaps it with its resource usage.
RunResult Collect(Proc& p, const RunSpec& spec);

// Spawn + Collect.
RunResult RunTavrin(const RunSpec& spec);

// A throw-away home for child processes: <tmp>/home, mode 0700, and nothing
// else in it. The environment it builds points HOME and XDG_CONFIG_HOME
// there, restricts PATH to the system folders (plus `pathFront`) and keeps
// loopback off any proxy; the sanitizer options of this process pass through.
class Sandbox {
 public:
  Sandbox();

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path configDir() const { return home_ / ".config"; }
  std::filesystem::path tavrinDir() const { return configDir() / "tavrin"; }
  std::filesystem::path credentialsPath() const { return tavrinDir() / "credentials.json"; }

  // The child environment with `extra` (NAME -> value) added or replacing.
  std::vector<std::string> Env(const std::map<std::string, std::string>& extra = {},
                               const std::filesystem::path& pathFront = {}) const;

  // Writes the credentials file with folders 0700 and the file at `mode`.
  void WriteCredentials(std::string_view json, mode_t mode = 0600) const;

 private:
  testsupport::TempDir root_;
  std::filesystem::path home_;
};

// A well-formed API key nobody else uses: LiveApiKeyPrefix + 32 characters.
std::string NewLiveKey();

// Everything in `text` that must not reach a terminal from a server:
// escape sequences and other C0/C1 controls (a line feed excepted),
// bidirectional and zero-width characters, other format characters,
// invalid UTF-8, and `secret` itself. Empty when clean; otherwise one line
// per finding.
std::vector<std::string> TerminalHazards(std::string_view text, std::string_view secret);

// One line naming the findings of both streams, for test messages.
std::string DescribeHazards(const RunResult& r, std::string_view secret);

// An HTTP server on 127.0.0.1 whose every answer has status `status` and a
// body that never ends (chunks of 64 KiB as fast as the client takes them).
class EndlessServer {
 public:
  explicit EndlessServer(int status);
  ~EndlessServer();
  EndlessServer(const EndlessServer&) = delete;
  EndlessServer& operator=(const EndlessServer&) = delete;

  std::string baseURL() const;
  int requests() const { return requests_->load(); }
  std::size_t bytesSent() const { return bytes_->load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<std::atomic<int>> requests_;
  std::shared_ptr<std::atomic<std::size_t>> bytes_;
};

// An HTTPS server on 127.0.0.1 with a self-signed certificate made at
// start-up with the openssl tool; answers 200 {} to everything and counts
// the requests that got through the handshake.
class SelfSignedTLSServer {
 public:
  SelfSignedTLSServer();
  ~SelfSignedTLSServer();
  SelfSignedTLSServer(const SelfSignedTLSServer&) = delete;
  SelfSignedTLSServer& operator=(const SelfSignedTLSServer&) = delete;

  // False when the certificate could not be made or the port not bound.
  bool ok() const;
  std::string baseURL() const;  // "https://127.0.0.1:PORT"
  int requests() const { return requests_->load(); }
  // Authorization headers that arrived (should stay empty).
  int credentialsSeen() const { return auth_->load(); }

 private:
  struct Impl;
  testsupport::TempDir dir_;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<std::atomic<int>> requests_;
  std::shared_ptr<std::atomic<int>> auth_;
};

}  // namespace tavrin::hardening
