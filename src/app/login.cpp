#include "app/login.hpp"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
#include <thread>

#include "app/commands.hpp"
#include "app/console.hpp"
#include "app/interrupt.hpp"
#include "app/terminal.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "credentials/constants.hpp"
#include "credentials/credentials.hpp"
#include "gateway/account.hpp"
#include "gateway/client.hpp"

namespace tavrin::app {

const Error errNoAPIKey("no API key provided");

Reader stdinReader;
std::function<bool()> stdinIsTerminal;
std::function<Result<void>(LoginOptions)> loginFunc;
std::function<Result<void>(DeviceLoginOptions)> loginDeviceFunc;
std::chrono::milliseconds pipedKeyWait = std::chrono::seconds(10);

namespace {

// The most a reader takes in for one key: a key of the longest length
// with as much white space again around it. Reading stops there, so an
// endless input cannot grow the command without bound.
constexpr std::size_t kMaxKeyInput = 2 * MaxAPIKeyBytes;
// The key test is bounded like the program's other single requests, so a
// gateway that never answers cannot hold the command forever.
constexpr std::chrono::seconds kKeyTestTimeout{15};

constexpr std::string_view kRefusal =
    "refusing to replace the stored device session without a confirmation; run tavrin login --key again "
    "with --replace, or keep using the device session and do not run login --key";

Error keyTooLong() { return Errorf("the API key is longer than %d bytes", MaxAPIKeyBytes); }

// Reads a descriptor and keeps the system's reason when a read fails: a
// standard stream reports a failed read as the end of the input.
class DescriptorBuf : public std::streambuf {
 public:
  explicit DescriptorBuf(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  const std::optional<Error>& failure() const { return failure_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (failure_) return traits_type::eof();
    auto n = readInput(fd_, buf_, sizeof buf_);
    if (!n) {
      failure_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char buf_[4096];
  std::optional<Error> failure_;
};

class DescriptorStream : public std::istream {
 public:
  explicit DescriptorStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }
  const DescriptorBuf& buf() const { return buf_; }

 private:
  DescriptorBuf buf_;
};

// Why `in` gave no more bytes: nothing at a true end of input, the system's
// reason for a descriptor whose read failed, a general text for any other
// failed stream.
std::optional<Error> readFailure(const std::istream& in) {
  if (const auto* d = dynamic_cast<const DescriptorStream*>(&in); d && d->buf().failure())
    return *d->buf().failure();
  if (in.bad()) return Error("the input could not be read");
  return std::nullopt;
}

// Up to the next line feed of `in`, appended to `line` without it (and
// without a carriage return before it). False at the end of input before
// any byte. Fails on a read error, and once `line` passes kMaxKeyInput
// bytes without a line feed.
Result<bool> readLineInto(std::istream& in, std::string& line) {
  bool any = false;
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) {
      if (auto failed = readFailure(in)) return Fail(Errorf("read API key: %w", *failed));
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() == kMaxKeyInput) return Fail(keyTooLong());
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The key in `line`: trimmed, and within the longest length.
Result<std::string> keyFromLine(std::string_view line) {
  std::string key(text::TrimSpace(line));
  if (key.empty()) return Fail(errNoAPIKey);
  if (key.size() > MaxAPIKeyBytes) return Fail(keyTooLong());
  return key;
}

std::ostream& stderrOf(const LoginOptions& opts) { return opts.Stderr ? *opts.Stderr : std::cerr; }

// What the background read of the first piped byte hands over.
struct FirstByte {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int byte = 0;
  bool eof = false;
  std::optional<Error> failure;
};

}  // namespace

Reader descriptorInput(int fd) { return std::make_shared<DescriptorStream>(fd); }

Reader processStdin() {
  // One reader for the whole process, so what it has buffered is not lost
  // between the key and a later answer.
  static const Reader in = descriptorInput(0);
  return in;
}

Result<std::string> readKeyFile(const std::string& path) {
  if (auto st = fs::Stat(path); !st) return Fail(Errorf("read key file: %w", st.error()));
  auto data = fs::ReadFile(path, kMaxKeyInput + 1);
  if (!data) return Fail(Errorf("read key file: %w", data.error()));
  if (data->size() > kMaxKeyInput) return Fail(keyTooLong());
  std::string key(text::TrimSpace(*data));
  if (key.empty()) return Fail(Error("key file is empty"));
  if (key.size() > MaxAPIKeyBytes) return Fail(keyTooLong());
  return key;
}

Result<std::string> readKeyFromStdin(Reader r, int echoFd) {
  if (!r) r = processStdin();
  if (const auto* d = dynamic_cast<const DescriptorStream*>(r.get())) echoFd = d->buf().fd();
  std::string line;
  Result<bool> any;
  {
    // Echo goes off before the prompt appears: a key sent as soon as the
    // prompt is seen must not reach the screen.
    EchoOff hidden(echoFd);
    std::cerr << "API key: " << std::flush;
    any = readLineInto(*r, line);
    // The user's Enter was not echoed either.
    if (hidden.active()) std::cerr << "\n" << std::flush;
  }
  if (!any) return Fail(any.error());
  return keyFromLine(line);
}

Result<std::string> readPipedKeyOn(Reader r, OS os) {
  if (!r) r = processStdin();
  auto slot = std::make_shared<FirstByte>();
  std::thread([r, slot] {
    const int c = r->get();
    std::lock_guard<std::mutex> lock(slot->mu);
    if (c == std::char_traits<char>::eof()) {
      slot->failure = readFailure(*r);
      slot->eof = !slot->failure;
    } else {
      slot->byte = c;
    }
    slot->done = true;
    slot->cv.notify_one();
  }).detach();

  {
    std::unique_lock<std::mutex> lock(slot->mu);
    if (os == OS::kWindows) {
      // The read stays behind if nothing comes; the command ends soon anyway.
      if (!slot->cv.wait_for(lock, pipedKeyWait, [&] { return slot->done; })) return Fail(errNoAPIKey);
    } else {
      slot->cv.wait(lock, [&] { return slot->done; });
    }
    if (slot->eof) return Fail(errNoAPIKey);
    if (slot->failure) return Fail(Errorf("read API key: %w", *slot->failure));
  }

  // The rest is read up to the next line feed even when the first byte was
  // one, so a blank line in front of the key does not hide it.
  std::string line;
  if (slot->byte != '\n') line.push_back(static_cast<char>(slot->byte));
  if (auto rest = readLineInto(*r, line); !rest) return Fail(rest.error());
  return keyFromLine(line);
}

std::string noPipedKeyMessage(OS os) {
  return Format(
      "login failed: no API key found on stdin; the device flow needs an interactive terminal. Pass --key, "
      "--key-file or --key-stdin, or run tavrin login %s.\n",
      os == OS::kWindows ? "from PowerShell or cmd" : "in a terminal");
}

Result<std::string> readPipedKey(Reader r) { return readPipedKeyOn(std::move(r), kRunningOS); }

Result<std::string> resolveLoginKey(const LoginOptions& opts) {
  if (!opts.Key.empty() && !opts.KeyFile.empty()) return Fail(Error("use only one of --key or --key-file"));
  if (!opts.KeyFile.empty()) return readKeyFile(opts.KeyFile);
  if (!opts.Key.empty()) return std::string(text::TrimSpace(opts.Key));
  if (opts.KeyStdin) return readKeyFromStdin(opts.Stdin);
  return Fail(Error("no API key provided; run tavrin login to use the device flow"));
}

Result<void> confirmSessionReplace(const LoginOptions& opts) {
  std::ostream& errw = stderrOf(opts);
  errw << Format("%s\n", "note: this replaces your device session and revokes it.");
  errw.flush();
  if (opts.Replace) return {};
  // Stdin already carried the key, so it cannot carry an answer too.
  if (opts.KeyStdin) return Fail(Error(std::string(kRefusal)));
  const bool interactive = opts.IsTerminal ? opts.IsTerminal()
                           : stdinIsTerminal ? stdinIsTerminal()
                                             : isTerminal(0);
  if (!interactive) return Fail(Error(std::string(kRefusal)));

  errw << "Replace the stored device session with this API key? [y/N] ";
  errw.flush();
  Reader in = opts.Stdin ? opts.Stdin : processStdin();
  std::string line;
  for (;;) {
    const int c = in->get();
    if (c == std::char_traits<char>::eof()) {
      if (auto failed = readFailure(*in)) return Fail(Errorf("read confirmation: %w", *failed));
      break;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  const std::string answer = text::ToLower(text::TrimSpace(line));
  if (answer == "y" || answer == "yes") return {};
  return Fail(Error("aborted: the device session was not replaced"));
}

Result<void> Login(LoginOptions opts) {
  auto key = resolveLoginKey(opts);
  if (!key) return Fail(key.error());
  if (key->size() > MaxAPIKeyBytes) return Fail(keyTooLong());
  if (!key->starts_with(credentials::LiveApiKeyPrefix))
    return Fail(Errorf("API key must start with %q", credentials::LiveApiKeyPrefix));

  auto found = credentials::LoadForReplace();
  if (!found) return Fail(found.error());
  const credentials::Creds& loaded = found->creds;
  const bool hadSession = loaded.Session && !loaded.Session->Token.empty();
  if (hadSession) {
    if (auto ok = confirmSessionReplace(opts); !ok) return Fail(ok.error());
  }

  const EnvMap* env = opts.Env ? &*opts.Env : nullptr;
  const std::string baseURL = opts.BaseURL.empty() ? resolveBaseURL(env) : opts.BaseURL;
  const http::Client client = opts.HTTPClient ? *opts.HTTPClient : gateway::NewHTTPClient();
  const Context testCtx = Context().WithTimeout(kKeyTestTimeout);
  auto tested = opts.Probe ? opts.Probe(testCtx, baseURL, *key, &client)
                           : gateway::ProbeModels(testCtx, baseURL, *key, &client);
  if (!tested) return Fail(tested.error());

  std::string oldToken, oldConsole;
  if (hadSession) {
    oldToken = loaded.Session->Token;
    oldConsole = sessionConsole(loaded.Session, loaded.BaseURL, env);
  }

  credentials::Creds next;
  next.APIKey = *key;
  next.BaseURL = baseURL;
  next.extra = loaded.extra;
  if (auto kept = keepDamagedCredentials(*found, std::chrono::system_clock::now(), stderrOf(opts)); !kept)
    return Fail(kept.error());
  if (auto saved = credentials::Save(next); !saved) return Fail(saved.error());

  // Only now that the key is on disk may the old session stop working.
  if (hadSession && !revokeStoredSession(oldToken, oldConsole, &client, opts.RevokeTimeout)) {
    std::ostream& errw = stderrOf(opts);
    errw << Format("%s\n", notConfirmedRevokedNote);
    errw.flush();
  }
  return {};
}

int runLogin(const std::vector<std::string>& args) {
  flags::FlagSet set("login");
  set.SetOutput(&std::cerr);
  std::string* key = set.String("key", "", Format("API key (must start with %s)", credentials::LiveApiKeyPrefix));
  std::string* keyFile = set.String("key-file", "", "path to file containing the API key");
  bool* keyStdin = set.Bool("key-stdin", false, "read the API key from stdin");
  bool* replace = set.Bool("replace", false, "replace and revoke a stored device session without asking");
  if (!set.Parse(args)) return 2;
  // `--key="$KEY"` with the variable unset must not start another kind of
  // sign-in.
  for (std::string_view name : {"key", "key-file"}) {
    if (set.IsSet(name) && (name == "key" ? *key : *keyFile).empty()) {
      std::cerr << Format("login failed: --%s is empty\n", name);
      return 2;
    }
  }

  const bool keySource = !key->empty() || !keyFile->empty() || *keyStdin;
  if (*replace && !keySource) {
    std::cerr << "login failed: --replace only applies with --key, --key-file or --key-stdin\n";
    return 2;
  }

  Reader in = stdinReader ? stdinReader : processStdin();
  Result<void> result;
  if (keySource) {
    LoginOptions opts;
    opts.Key = *key;
    opts.KeyFile = *keyFile;
    opts.KeyStdin = *keyStdin;
    opts.Replace = *replace;
    opts.Stdin = in;
    result = Login(std::move(opts));
  } else if (stdinIsTerminal ? stdinIsTerminal() : isTerminal(0)) {
    std::cout.flush();
    InterruptCancel interrupt{Context()};
    DeviceLoginOptions opts;
    opts.Context = interrupt.context();
    result = loginDeviceFunc ? loginDeviceFunc(std::move(opts)) : LoginDevice(std::move(opts));
    if (!result && result.error().is(errLoginCancelled)) {
      std::cerr << "login cancelled\n";
      return 1;
    }
  } else {
    auto piped = readPipedKey(in);
    if (!piped) {
      if (piped.error().is(errNoAPIKey))
        std::cerr << noPipedKeyMessage(kRunningOS);
      else
        std::cerr << Format("login failed: %v\n", piped.error());
      return 1;
    }
    LoginOptions opts;
    opts.Key = *piped;
    opts.Stdin = in;
    result = loginFunc ? loginFunc(std::move(opts)) : Login(std::move(opts));
  }

  if (!result) {
    std::cerr << Format("login failed: %v\n", result.error());
    return 1;
  }
  std::cerr << "login successful\n";
  return 0;
}

}  // namespace tavrin::app
