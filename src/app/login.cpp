#include "app/login.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <streambuf>
#include <thread>

#include "app/deviceflow.hpp"
#include "app/signin.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/process.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"
#include "credentials/constants.hpp"
#include "credentials/credentials.hpp"
#include "credentials/origin.hpp"
#include "gateway/account.hpp"
#include "gateway/client.hpp"

namespace tavrin::app {

const Error ErrNoAPIKey("no API key provided");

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

Error KeyTooLong() { return Errorf("the API key is longer than %d bytes", MaxAPIKeyBytes); }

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
    auto n = ReadInput(fd_, buf_, sizeof buf_);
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
std::optional<Error> ReadFailure(const std::istream& in) {
  if (const auto* d = dynamic_cast<const DescriptorStream*>(&in); d && d->buf().failure())
    return *d->buf().failure();
  if (in.bad()) return Error("the input could not be read");
  return std::nullopt;
}

// Up to the next line feed of `in` (or its end), appended to `line` without
// the line feed and a carriage return before it. Fails with why the input
// could not be read; false when `line` reached `cap` bytes first, where
// reading stops.
Result<bool> ReadLine(std::istream& in, std::string& line, std::size_t cap) {
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) {
      if (auto failed = ReadFailure(in)) return Fail(*failed);
      break;
    }
    if (c == '\n') break;
    if (line.size() >= cap) return false;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// ReadLine for a key: within kMaxKeyInput bytes, its failures named.
Result<void> ReadKeyLine(std::istream& in, std::string& line) {
  auto read = ReadLine(in, line, kMaxKeyInput);
  if (!read) return Fail(Errorf("read API key: %w", read.error()));
  if (!*read) return Fail(KeyTooLong());
  return {};
}

// The key in `line`: trimmed, and within the longest length.
Result<std::string> KeyFromLine(std::string_view line) {
  std::string key(text::TrimSpace(line));
  if (key.empty()) return Fail(ErrNoAPIKey);
  if (key.size() > MaxAPIKeyBytes) return Fail(KeyTooLong());
  return key;
}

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

Reader DescriptorInput(int fd) { return std::make_shared<DescriptorStream>(fd); }

Result<std::string> ReadKeyFile(const std::string& path) {
  if (auto st = fs::Stat(path); !st) return Fail(Errorf("read key file: %w", st.error()));
  auto data = fs::ReadFile(path, kMaxKeyInput + 1);
  if (!data) return Fail(Errorf("read key file: %w", data.error()));
  if (data->size() > kMaxKeyInput) return Fail(KeyTooLong());
  std::string key(text::TrimSpace(*data));
  if (key.empty()) return Fail(Error("key file is empty"));
  if (key.size() > MaxAPIKeyBytes) return Fail(KeyTooLong());
  return key;
}

Result<std::string> ReadKeyFromStdin(const Reader& r, std::ostream& prompt) {
  int echoFd = -1;
  if (const auto* d = dynamic_cast<const DescriptorStream*>(r.get())) echoFd = d->buf().fd();
  std::string line;
  Result<void> read;
  {
    // Echo goes off before the prompt appears: a key sent as soon as the
    // prompt is seen must not reach the screen.
    EchoOff hidden(echoFd);
    prompt << "API key: " << std::flush;
    read = ReadKeyLine(*r, line);
    // The user's Enter was not echoed either.
    if (hidden.active()) prompt << "\n" << std::flush;
  }
  if (!read) return Fail(read.error());
  return KeyFromLine(line);
}

Result<std::string> ReadPipedKeyOn(Reader r, OS os, std::chrono::milliseconds wait) {
  auto slot = std::make_shared<FirstByte>();
  std::thread([r, slot] {
    const int c = r->get();
    std::lock_guard<std::mutex> lock(slot->mu);
    if (c == std::char_traits<char>::eof()) {
      slot->failure = ReadFailure(*r);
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
      if (!slot->cv.wait_for(lock, wait, [&] { return slot->done; })) return Fail(ErrNoAPIKey);
    } else {
      slot->cv.wait(lock, [&] { return slot->done; });
    }
    if (slot->eof) return Fail(ErrNoAPIKey);
    if (slot->failure) return Fail(Errorf("read API key: %w", *slot->failure));
  }

  // The rest is read up to the next line feed even when the first byte was
  // one, so a blank line in front of the key does not hide it.
  std::string line;
  if (slot->byte != '\n') line.push_back(static_cast<char>(slot->byte));
  if (auto rest = ReadKeyLine(*r, line); !rest) return Fail(rest.error());
  return KeyFromLine(line);
}

std::string NoPipedKeyMessage(OS os) {
  return Format(
      "login failed: no API key found on stdin; the device flow needs an interactive terminal. Pass --key, "
      "--key-file or --key-stdin, or run tavrin login %s.\n",
      os == OS::kWindows ? "from PowerShell or cmd" : "in a terminal");
}

Result<std::string> ResolveLoginKey(CommandEnv& env, const LoginOptions& opts) {
  if (!opts.Key.empty() && !opts.KeyFile.empty()) return Fail(Error("use only one of --key or --key-file"));
  if (!opts.KeyFile.empty()) return ReadKeyFile(opts.KeyFile);
  if (!opts.Key.empty()) return std::string(text::TrimSpace(opts.Key));
  if (opts.KeyStdin) return ReadKeyFromStdin(env.in, env.err);
  return Fail(Error("no API key provided; run tavrin login to use the device flow"));
}

Result<void> ConfirmSessionReplace(CommandEnv& env, const LoginOptions& opts) {
  std::ostream& errw = env.err;
  errw << Format("%s\n", "note: this replaces your device session and revokes it.");
  errw.flush();
  if (opts.Replace) return {};
  // Stdin already carried the key, so it cannot carry an answer too.
  if (opts.KeyStdin) return Fail(Error(std::string(kRefusal)));
  if (!env.inIsTerminal()) return Fail(Error(std::string(kRefusal)));

  errw << "Replace the stored device session with this API key? [y/N] ";
  errw.flush();
  std::string line;
  if (auto read = ReadLine(*env.in, line, std::string::npos); !read)
    return Fail(Errorf("read confirmation: %w", read.error()));
  const std::string answer = text::ToLower(text::TrimSpace(line));
  if (answer == "y" || answer == "yes") return {};
  return Fail(Error("aborted: the device session was not replaced"));
}

Result<void> Login(CommandEnv& env, const LoginOptions& opts) {
  auto key = ResolveLoginKey(env, opts);
  if (!key) return Fail(key.error());
  if (key->size() > MaxAPIKeyBytes) return Fail(KeyTooLong());
  if (!key->starts_with(credentials::LiveApiKeyPrefix))
    return Fail(Errorf("API key must start with %q", credentials::LiveApiKeyPrefix));

  auto found = env.credentials.LoadForReplace();
  if (!found) return Fail(found.error());
  const credentials::Creds& loaded = found->creds;
  const bool hadSession = loaded.Session && !loaded.Session->Token.empty();
  if (hadSession) {
    if (auto ok = ConfirmSessionReplace(env, opts); !ok) return Fail(ok.error());
  }

  const std::string baseURL = ResolveBaseURL(env.vars);
  const http::Client& client = env.http;
  const Context testCtx = Context().WithTimeout(kKeyTestTimeout);
  auto tested = opts.Probe ? opts.Probe(testCtx, baseURL, *key, client)
                           : gateway::ProbeModels(testCtx, baseURL, *key, client);
  if (!tested) return Fail(tested.error());

  std::string oldToken, oldConsole;
  if (hadSession) {
    oldToken = loaded.Session->Token;
    oldConsole = credentials::SessionConsole(loaded.Session, loaded.BaseURL, env.vars);
  }

  credentials::Creds next;
  next.APIKey = *key;
  next.BaseURL = baseURL;
  next.extra = loaded.extra;
  if (auto kept = KeepDamagedCredentials(env.credentials, *found, env.now().At, env.err); !kept)
    return Fail(kept.error());
  if (auto saved = env.credentials.Save(next); !saved) return Fail(saved.error());

  // Only now that the key is on disk may the old session stop working.
  if (hadSession && !RevokeStoredSession(oldToken, oldConsole, client, env.timeouts.revoke)) {
    std::ostream& errw = env.err;
    errw << Format("%s\n", notConfirmedRevokedNote);
    errw.flush();
  }
  return {};
}

int RunLogin(CommandEnv& env, Args args) {
  flags::FlagSet set("login");
  set.SetOutput(&env.err);
  std::string* key = set.String("key", "", Format("API key (must start with %s)", credentials::LiveApiKeyPrefix));
  std::string* keyFile = set.String("key-file", "", "path to file containing the API key");
  bool* keyStdin = set.Bool("key-stdin", false, "read the API key from stdin");
  bool* replace = set.Bool("replace", false, "replace and revoke a stored device session without asking");
  if (!set.Parse(std::vector<std::string>(args.begin(), args.end()))) return 2;
  // `--key="$KEY"` with the variable unset must not start another kind of
  // sign-in.
  for (std::string_view name : {"key", "key-file"}) {
    if (set.IsSet(name) && (name == "key" ? *key : *keyFile).empty()) {
      env.err << Format("login failed: --%s is empty\n", name);
      return 2;
    }
  }

  const bool keySource = !key->empty() || !keyFile->empty() || *keyStdin;
  if (*replace && !keySource) {
    env.err << "login failed: --replace only applies with --key, --key-file or --key-stdin\n";
    return 2;
  }

  Result<void> result;
  if (keySource) {
    LoginOptions opts;
    opts.Key = *key;
    opts.KeyFile = *keyFile;
    opts.KeyStdin = *keyStdin;
    opts.Replace = *replace;
    result = Login(env, opts);
  } else if (env.inIsTerminal()) {
    env.out.flush();
    InterruptCancel interrupt{Context()};
    result = LoginDevice(env, interrupt.context());
    if (!result && result.error().is(ErrLoginCancelled)) {
      env.err << "login cancelled\n";
      return 1;
    }
  } else {
    auto piped = ReadPipedKeyOn(env.in, kRunningOS, env.timeouts.pipedKey);
    if (!piped) {
      if (piped.error().is(ErrNoAPIKey))
        env.err << NoPipedKeyMessage(kRunningOS);
      else
        env.err << Format("login failed: %v\n", piped.error());
      return 1;
    }
    LoginOptions opts;
    opts.Key = *piped;
    result = Login(env, opts);
  }

  if (!result) {
    env.err << Format("login failed: %v\n", result.error());
    return 1;
  }
  env.err << "login successful\n";
  return 0;
}

}  // namespace tavrin::app
