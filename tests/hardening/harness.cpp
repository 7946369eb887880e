/*
 * Runs the tavrin program as a real child process and gives tests what they need around it: a
 * private home, throwaway keys, a check of printed text and two misbehaving local servers. A
 * RunSpec goes to Spawn, which forks and returns a Proc holding the pid and pipe ends; Collect
 * drains those pipes, enforces the deadline, reaps the child and fills a RunResult. When peak
 * memory is measured, the child is this test binary again, which starts tavrin itself and passes
 * the figure back through a temporary file. The servers answer from their own threads, which their
 * destructors stop and join.
 */
#include "hardening/harness.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "credentials/constants.hpp"

namespace tavrin::hardening {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

stdfs::path TavrinExe() { return TAVRIN_EXE; }

namespace {

// Resetting to -1 makes a second call harmless, and it is also how Collect's read loop learns that
// a stream has ended.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Server threads must see EPIPE from a client that hung up, not die of SIGPIPE.
void BlockSigpipe() {
  // The mask belongs to the calling thread and is inherited by threads it starts, so this has to
  // run inside the server thread before it begins to listen.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// The trailing '=' is part of the prefix, so a longer variable name that merely starts the same
// way does not match; sizeof minus 1 leaves out the terminating NUL.
constexpr const char kRssHelperVar[] = "TAVRIN_HARDENING_RSS_FILE=";

// Helper mode of this binary: started with TAVRIN_HARDENING_RSS_FILE=<path>,
// it runs argv[1..] as its only child (which dies with it), writes the
// child's peak RSS in KiB to <path> and exits as the child did. It runs
// before main and before most of the test binary has been touched, so the
// floor it hands to its child is small.
__attribute__((constructor)) void RssHelper(int argc, char** argv, char** envp) {
  if (argc < 2 || envp == nullptr) return;
  const char* file = nullptr;
  // Copies the environment without the helper variable, so the measured child does not see it.
  std::vector<char*> env;
  for (char** e = envp; *e != nullptr; ++e) {
    if (std::strncmp(*e, kRssHelperVar, sizeof kRssHelperVar - 1) == 0)
      file = *e + sizeof kRssHelperVar - 1;
    else
      env.push_back(*e);
  }
  // An ordinary start of the test binary has no such variable and goes on to main.
  if (file == nullptr) return;
  env.push_back(nullptr);
  // Taken before the fork so the child can compare it with its own parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the helper died before prctl took effect, no death signal would ever come. A changed
    // parent pid reveals that case, and the child ends itself.
    if (::getppid() != parent) ::_exit(127);
    ::execve(argv[1], argv + 1, env.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  // A signal can interrupt the wait; without the retry, status and usage would still be zero when
  // they are reported.
  while (pid > 0 && ::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  // Written before the helper exits, so the file is complete by the time Collect has reaped the
  // helper and reads it.
  if (FILE* f = std::fopen(file, "w")) {
    std::fprintf(f, "%ld\n", ru.ru_maxrss);
    std::fclose(f);
  }
  // Dying of the same signal lets Collect see it in the wait status just as if it had started
  // tavrin directly.
  if (pid > 0 && WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  ::_exit(pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

Proc Spawn(const RunSpec& spec) {
  Proc p;
  const std::string exe = TavrinExe().string();
  std::vector<std::string> argvS;
  std::vector<std::string> envS = spec.env;
  if (spec.measurePeakRss) {
    // The pid separates test processes running at the same time, the counter separates runs within
    // one process.
    static std::atomic<int> counter{0};
    p.rssFile = stdfs::temp_directory_path() /
                Format("tavrin-hardening-rss-%d-%d", static_cast<int>(::getpid()), counter.fetch_add(1));
    // In measuring mode argv becomes this binary, tavrin, then the arguments; the helper executes
    // argv[1] and passes argv + 1 on.
    argvS.push_back(stdfs::read_symlink("/proc/self/exe").string());
    envS.push_back(kRssHelperVar + p.rssFile.string());
  }
  argvS.push_back(exe);
  argvS.insert(argvS.end(), spec.args.begin(), spec.args.end());
  // The pointers refer into argvS and envS, so neither vector may change after this. It is all
  // built before the fork, since the child must not allocate.
  std::vector<char*> argv, envp;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Output ends start at -1 so that, with discardOutput, the closing code skips them and Collect
  // gets no stream to read.
  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other programs the test process starts, where a stray
  // write end would delay end of file. The copies made by dup2 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return p;
  }
  int devnull = -1;
  if (spec.discardOutput) {
    devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return p;
  }
  // string() may allocate, so the path is converted here and not in the child.
  const std::string stdinPath = spec.stdinPath.string();
  // A requested mask of 0 is valid, so the presence of a value is tracked apart from the value
  // itself.
  const bool setMask = spec.umask.has_value();
  const mode_t mask = spec.umask.value_or(0);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (stdinPath.empty()) {
      ::dup2(in[0], 0);
    } else {
      // Opened in the child, so a path whose open blocks, such as a FIFO without a writer, holds
      // up the child under the deadline and not the test.
      const int fd = ::open(stdinPath.c_str(), O_RDONLY);
      // 126 means stdin could not be opened, 127 that the program could not be executed.
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 0);
    }
    ::dup2(devnull >= 0 ? devnull : out[1], 1);
    ::dup2(devnull >= 0 ? devnull : err[1], 2);
    // The test's own sockets and files stay with the test.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // Blocked and ignored signals survive execve. Collect sets SIGPIPE to ignored in the test
    // process, so without this reset later children would start that way.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (setMask) ::umask(mask);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (devnull >= 0) ::close(devnull);
  // The parent must drop its copies of the write ends, or its reads would never reach end of file
  // after the child exits.
  if (out[1] >= 0) ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(in[1]);
    CloseFd(out[0]);
    CloseFd(err[0]);
    return p;
  }
  p.pid = pid;
  p.inFd = in[1];
  p.outFd = out[0];
  p.errFd = err[0];
  // The timeout counts from here, so time a test spends between Spawn and Collect uses it up too.
  p.started = std::chrono::steady_clock::now();
  return p;
}

RunResult Collect(Proc& p, const RunSpec& spec) {
  RunResult r;
  if (p.pid < 0) return r;
  // Stdin data is small (a key, an answer); a child that does not read it
  // must not block us, so write without blocking and drop what does not fit.
  if (!spec.stdinData.empty()) {
    ::fcntl(p.inFd, F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(p.inFd, spec.stdinData.data(), spec.stdinData.size());
  }
  // Gives the child end of file on its stdin pipe; a command that reads to the end would otherwise
  // wait until the deadline.
  CloseFd(p.inFd);

  const auto deadline = p.started + spec.timeout;
  bool killed = false;
  char buf[65536];
  while (p.outFd >= 0 || p.errFd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    // After the kill the loop goes on, so output already in the pipes is still collected. In
    // measuring mode this kills the helper, and tavrin follows through its parent-death signal.
    if (now >= deadline && !killed) {
      ::kill(p.pid, SIGKILL);
      killed = true;
      r.timedOut = true;
    }
    pollfd fds[2];
    int n = 0;
    if (p.outFd >= 0) fds[n++] = {p.outFd, POLLIN, 0};
    if (p.errFd >= 0) fds[n++] = {p.errFd, POLLIN, 0};
    // Waking at least every 100 ms lets the deadline be noticed even when the child prints
    // nothing.
    const int rc = ::poll(fds, static_cast<nfds_t>(n), 100);
    if (rc < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the stream is closed
      // below.
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      const bool isOut = fds[i].fd == p.outFd;
      if (got > 0) {
        (isOut ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(isOut ? p.outFd : p.errFd);
      }
    }
  }
  // Output went to /dev/null: only the deadline is left to watch.
  int status = 0;
  rusage ru{};
  for (;;) {
    // Before the kill the wait must not block, as the child may close its output and keep running.
    // Once SIGKILL has been sent, a blocking wait is enough.
    const pid_t w = ::wait4(p.pid, &status, killed ? 0 : WNOHANG, &ru);
    if (w == p.pid) break;
    if (w < 0 && errno != EINTR) {
      ADD_FAILURE() << "wait4: " << std::strerror(errno);
      return r;
    }
    if (std::chrono::steady_clock::now() >= deadline && !killed) {
      ::kill(p.pid, SIGKILL);
      killed = true;
      r.timedOut = true;
      continue;
    }
    if (!killed) std::this_thread::sleep_for(2ms);
  }
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - p.started);
  r.maxRssKiB = ru.ru_maxrss;
  if (!p.rssFile.empty()) {
    // The usage from wait4 describes the helper here, so tavrin's figure comes from the file. It
    // stays -1 if the helper was killed before writing one.
    r.maxRssKiB = -1;
    std::ifstream f(p.rssFile);
    f >> r.maxRssKiB;
    std::error_code ec;
    stdfs::remove(p.rssFile, ec);
  }
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  // The pid is reaped and may be reused by the system, so a second Collect on this Proc returns at
  // once and signals nothing.
  p.pid = -1;
  return r;
}

RunResult RunTavrin(const RunSpec& spec) {
  Proc p = Spawn(spec);
  return Collect(p, spec);
}

// The explicit permissions give the home mode 0700 whatever umask the test runs under.
Sandbox::Sandbox() : home_(root_.path() / "home") {
  stdfs::create_directory(home_);
  stdfs::permissions(home_, stdfs::perms::owner_all, stdfs::perm_options::replace);
}

std::vector<std::string> Sandbox::Env(const std::map<std::string, std::string>& extra,
                                      const stdfs::path& pathFront) const {
  // Built from nothing, so the developer's own settings do not reach the child, apart from the
  // sanitizer options copied below.
  std::map<std::string, std::string> env{
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", configDir().string()},
      {"PATH", pathFront.empty() ? "/usr/bin:/bin" : pathFront.string() + ":/usr/bin:/bin"},
      {"NO_PROXY", "127.0.0.1,localhost"},
      {"no_proxy", "127.0.0.1,localhost"},
      {"LANG", "C.UTF-8"},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  // Applied last, so a test can replace any default; the map keeps one entry per name.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

void Sandbox::WriteCredentials(std::string_view json, mode_t mode) const {
  stdfs::create_directories(tavrinDir());
  stdfs::permissions(configDir(), stdfs::perms::owner_all, stdfs::perm_options::replace);
  stdfs::permissions(tavrinDir(), stdfs::perms::owner_all, stdfs::perm_options::replace);
  {
    // The inner block closes and flushes the file before chmod. Setting the mode last gives
    // exactly the requested bits despite the umask, and lets a mode such as 0000 be used on a file
    // that first has to be written.
    std::ofstream f(credentialsPath(), std::ios::binary | std::ios::trunc);
    f << json;
  }
  ::chmod(credentialsPath().c_str(), mode);
}

std::string NewLiveKey() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 rng(seed());
  // Both bounds are inclusive: the array holds 62 characters and a NUL, so sizeof is 63 and the
  // last valid index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string key(credentials::LiveApiKeyPrefix);
  for (int i = 0; i < 32; ++i) key.push_back(kAlphabet[pick(rng)]);
  return key;
}

namespace {

// Decodes one strict UTF-8 sequence at `i`; nullopt for an invalid one
// (bad lead, bad or missing continuation, overlong, surrogate, > U+10FFFF).
std::optional<char32_t> DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  // The cast avoids sign extension, which would break the comparisons for bytes from 0x80 up.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  char32_t cp;
  // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is rejected as
  // overlong.
  char32_t min;
  if (c < 0x80) {
    len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // Reached by a stray continuation byte (80 to BF) or a lead from F8 up.
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82 and then 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

std::string Hex(unsigned v, int width) {
  char buf[16];
  // The width is a minimum, so with width 4 the value 0x9B prints as 009B and 0x1F600 keeps its
  // five digits.
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

}  // namespace

// Lists what should not appear in terminal output, at most 20 findings so that a long bad output
// stays readable. Offsets are in bytes, not characters.
std::vector<std::string> TerminalHazards(std::string_view text, std::string_view secret) {
  std::vector<std::string> found;
  auto add = [&](std::string what) {
    if (found.size() < 20) found.push_back(std::move(what));
  };
  // An empty secret means there is none to look for; find would otherwise match it in any text.
  if (!secret.empty() && text.find(secret) != std::string_view::npos) add("the credential in the clear");
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    auto cp = DecodeAt(text, i, len);
    if (!cp) {
      add(Format("invalid UTF-8 byte 0x%s at offset %d", Hex(static_cast<unsigned char>(text[i]), 2),
                 static_cast<int>(i)));
      // Moves on by a single byte, so valid text right after a broken sequence is still decoded
      // and checked.
      i += 1;
      continue;
    }
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(*cp));
    // Newline is the one control character allowed; tab, carriage return and escape are reported.
    const bool control = cat == UTF8PROC_CATEGORY_CC && *cp != '\n';
    const bool format = cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
    const bool oddSpace = cat == UTF8PROC_CATEGORY_ZS && *cp != ' ';
    if (control || format || oddSpace)
      add(Format("U+%s (%s) at offset %d", Hex(*cp, 4),
                 control ? "control" : format ? "format/bidi/zero-width" : "space", static_cast<int>(i)));
    i += len;
  }
  return found;
}

// The result is empty when neither stream has a finding, so a test can compare it with the empty
// string and print it on failure.
std::string DescribeHazards(const RunResult& r, std::string_view secret) {
  std::string s;
  for (const auto& h : TerminalHazards(r.out, secret)) s += "stdout: " + h + "; ";
  for (const auto& h : TerminalHazards(r.err, secret)) s += "stderr: " + h + "; ";
  return s;
}

// ---- EndlessServer -------------------------------------------------------

struct EndlessServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
};

EndlessServer::EndlessServer(int status)
    : impl_(std::make_unique<Impl>()),
      requests_(std::make_shared<std::atomic<int>>(0)),
      bytes_(std::make_shared<std::atomic<std::size_t>>(0)) {
  // The handlers keep this raw pointer, which stays valid because the destructor joins the server
  // thread before impl_ is released.
  Impl* impl = impl_.get();
  auto requests = requests_;
  auto bytes = bytes_;
  auto chunk = std::make_shared<std::string>(64 * 1024, 'x');
  // A JSON-looking start so a decoder reads on instead of stopping at once.
  (*chunk)[0] = '"';
  impl->server.set_keep_alive_timeout(1);
  auto serve = [=](const httplib::Request&, httplib::Response& res) {
    requests->fetch_add(1);
    res.status = status;
    res.set_chunked_content_provider("application/json", [=](std::size_t, httplib::DataSink& sink) {
      // The body has no end of its own, so this flag is what finishes a response while the client
      // keeps reading.
      if (impl->stopping.load()) return false;
      if (!sink.write(chunk->data(), chunk->size())) return false;
      // Counted only after a successful write, in steps of 65536 bytes, so the total shows roughly
      // how much the client took before hanging up.
      bytes->fetch_add(chunk->size());
      return true;
    });
  };
  impl->server.Get(".*", serve);
  impl->server.Post(".*", serve);
  // Binding before the thread starts fixes the port, so baseURL is valid once the constructor
  // returns.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) {
    ADD_FAILURE() << "endless server: cannot bind 127.0.0.1";
    return;
  }
  impl->thread = std::thread([impl] {
    BlockSigpipe();
    impl->server.listen_after_bind();
  });
  // Waits for the listener to run, giving up after 5000 sleeps of 1 ms.
  for (int i = 0; i < 5000 && !impl->server.is_running(); ++i) std::this_thread::sleep_for(1ms);
}

EndlessServer::~EndlessServer() {
  // Must be set before stop and join, or a response still streaming could keep the server thread
  // from finishing.
  impl_->stopping = true;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string EndlessServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// ---- SelfSignedTLSServer --------------------------------------------------

struct SelfSignedTLSServer::Impl {
  // Null means the server could not be set up, which is what ok() reports.
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
};

SelfSignedTLSServer::SelfSignedTLSServer()
    : impl_(std::make_unique<Impl>()),
      requests_(std::make_shared<std::atomic<int>>(0)),
      auth_(std::make_shared<std::atomic<int>>(0)) {
  const stdfs::path cert = dir_ / "cert.pem";
  const stdfs::path key = dir_ / "key.pem";
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                          key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !stdfs::exists(cert)) return;
  impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!impl_->server->is_valid()) {
    impl_->server.reset();
    return;
  }
  auto requests = requests_;
  auto auth = auth_;
  // Runs only after a completed TLS handshake, so a client that rejects the certificate leaves
  // both counters at 0.
  auto serve = [requests, auth](const httplib::Request& req, httplib::Response& res) {
    requests->fetch_add(1);
    if (req.has_header("Authorization")) auth->fetch_add(1);
    res.set_content("{}", "application/json");
  };
  impl_->server->Get(".*", serve);
  impl_->server->Post(".*", serve);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    impl_->server.reset();
    return;
  }
  Impl* impl = impl_.get();
  impl->thread = std::thread([impl] {
    BlockSigpipe();
    impl->server->listen_after_bind();
  });
  for (int i = 0; i < 5000 && !impl->server->is_running(); ++i) std::this_thread::sleep_for(1ms);
}

SelfSignedTLSServer::~SelfSignedTLSServer() {
  // The server is null after a failed setup, and then no thread was started either.
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool SelfSignedTLSServer::ok() const { return impl_->server != nullptr; }

std::string SelfSignedTLSServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace tavrin::hardening
