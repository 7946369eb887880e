// The `login` command: storing a gateway API key after testing it, or (on a
// terminal, without a key flag) the device sign-in.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/deviceflow.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/os.hpp"
#include "gateway/account.hpp"

namespace tavrin::app {

// A source of input. Shared, because a background read may outlive the
// call that started it (the piped key's first byte).
using Reader = std::shared_ptr<std::istream>;

// The longest API key accepted from any source, in bytes.
inline constexpr std::size_t MaxAPIKeyBytes = 65536;

// A Reader over the open descriptor `fd` (not owned). A failed read is
// reported with the system's reason, not taken for the end of the input.
Reader descriptorInput(int fd);

// The process standard input (descriptor 0) as a Reader; the same one on
// every call.
Reader processStdin();

// Inputs of Login; every field is optional and an empty one takes the
// process default.
struct LoginOptions {
  std::string Key;       // the API key itself
  std::string KeyFile;   // a file holding the key
  bool KeyStdin = false;  // read the key from Stdin after a prompt
  std::string BaseURL;   // default resolveBaseURL(Env)
  std::optional<http::Client> HTTPClient;  // default NewHTTPClient()
  gateway::ProbeFunc Probe;                // default gateway::ProbeModels
  std::optional<EnvMap> Env;
  Reader Stdin;                   // the key and the confirmation answer
  std::ostream* Stderr = nullptr;  // notes and the confirmation prompt
  bool Replace = false;            // replace a stored device session without asking
  std::function<bool()> IsTerminal;  // default stdinIsTerminal, else the test of fd 0
  std::chrono::milliseconds RevokeTimeout{0};
};

// Recognised by identity: "no API key provided", when a piped stdin brings
// no key.
extern const Error errNoAPIKey;

// Process-wide replacements for tests; each empty by default.
extern Reader stdinReader;                   // standard input for runLogin
extern std::function<bool()> stdinIsTerminal;  // whether standard input is a terminal
extern std::function<Result<void>(LoginOptions)> loginFunc;              // Login, for a piped key
extern std::function<Result<void>(DeviceLoginOptions)> loginDeviceFunc;  // LoginDevice

// How long a piped key may take to send its first byte on Windows, where a
// console that is not detected as one looks like an idle pipe (10 seconds).
extern std::chrono::milliseconds pipedKeyWait;

// The API-key sign-in: picks and reads the key, checks its length and form, asks before
// replacing a device session, tests the key against the gateway, saves it
// (keeping unknown top-level keys of the file) and then revokes the replaced
// session. Nothing is written before every check has passed.
Result<void> Login(LoginOptions opts);

// The key from Key, KeyFile or (with KeyStdin) Stdin, surrounding white
// space removed. Fails with "use only one of --key or --key-file", the
// readers' errors, or "no API key provided; run tavrin login to use the
// device flow".
Result<std::string> resolveLoginKey(const LoginOptions& opts);

// The trimmed content of the file at `path` (a pipe too). Fails with "read
// key file: %w", "key file is empty" or "the API key is longer than 65536
// bytes" (reading stops soon after that length).
Result<std::string> readKeyFile(const std::string& path);

// Prompts "API key: " on the process stderr and reads the first line of `r`
// (the process stdin when null). When `echoFd` (the descriptor of a
// descriptorInput reader) is a terminal, echo is off before the prompt
// appears until the line is read. Fails with "read API key: %w", "no API key
// provided" or "the API key is longer than 65536 bytes".
Result<std::string> readKeyFromStdin(Reader r, int echoFd = -1);

// The key piped on `r` (the process stdin when null): the first byte and
// the line after it up to the next line feed, trimmed. On Windows the first byte must arrive within pipedKeyWait.
// Fails with errNoAPIKey when nothing (or only white space) arrives, with
// "read API key: %w", or with "the API key is longer than 65536 bytes"
// (reading stops soon after that length).
Result<std::string> readPipedKeyOn(Reader r, OS os);
// readPipedKeyOn for the running system.
Result<std::string> readPipedKey(Reader r);

// The failure line, with its line feed, for standard input that is no
// terminal and brings no key, on system `os`.
std::string noPipedKeyMessage(OS os);

// Prints the replacement note and decides whether a stored device session
// may be replaced: yes with Replace, or when the user answers y/yes on a
// terminal. Fails with "aborted: the device session was not replaced", the
// refusal for a non-interactive stdin, or "read confirmation: %w".
Result<void> confirmSessionReplace(const LoginOptions& opts);

// `login` with its arguments (after the word "login"); the exit status.
int runLogin(const std::vector<std::string>& args);

}  // namespace tavrin::app
