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

#include "app/command_env.hpp"
#include "base/error.hpp"
#include "base/os.hpp"
#include "gateway/account.hpp"

namespace tavrin::app {

// The longest API key accepted from any source, in bytes.
inline constexpr std::size_t MaxAPIKeyBytes = 65536;

// A Reader over the open descriptor `fd` (not owned). A failed read is
// reported with the system's reason, not taken for the end of the input.
Reader DescriptorInput(int fd);

// Where the API key of Login comes from, and whether it may replace a
// device session without asking.
struct LoginOptions {
  std::string Key;        // the API key itself
  std::string KeyFile;    // a file holding the key
  bool KeyStdin = false;  // read the key from standard input after a prompt
  bool Replace = false;   // replace a stored device session without asking
  gateway::ProbeFunc Probe;  // tests the key; empty: gateway::ProbeModels
};

// Recognised by identity: standard input brought no key.
extern const Error ErrNoAPIKey;

// The API-key sign-in: picks and reads the key, checks its length and form,
// asks before replacing a device session (prompt and notes on env.err, the
// answer from env.in), tests the key against the gateway of env.vars, saves
// it in env.credentials (keeping unknown top-level keys of the file) and
// then revokes the replaced session. Fails at the first check that does not
// pass, before anything is written.
Result<void> Login(CommandEnv& env, const LoginOptions& opts);

// The key from Key, KeyFile or (with KeyStdin) env.in, surrounding white
// space removed. Fails when both Key and KeyFile are set, when reading the
// key fails, or when no source is set.
Result<std::string> ResolveLoginKey(CommandEnv& env, const LoginOptions& opts);

// The trimmed content of the file at `path` (a pipe too). Fails when it
// cannot be read, holds only white space, or holds a key longer than
// MaxAPIKeyBytes (reading stops soon after that length).
Result<std::string> ReadKeyFile(const std::string& path);

// Prompts for the key on `prompt` and reads the first line of `r`, trimmed.
// When `r` is a DescriptorInput reader on a terminal, echo is off from
// before the prompt until the line is read. Fails when the read fails, the
// line is blank, or the key is longer than MaxAPIKeyBytes.
Result<std::string> ReadKeyFromStdin(const Reader& r, std::ostream& prompt);

// The key piped on `r`: the first byte and the line after it up to the next
// line feed, trimmed. On Windows the first byte must arrive within `wait`.
// Fails with ErrNoAPIKey when nothing (or only white space) arrives in time,
// and otherwise when the read fails or the key is longer than MaxAPIKeyBytes
// (reading stops soon after that length).
Result<std::string> ReadPipedKeyOn(Reader r, OS os, std::chrono::milliseconds wait);

// The failure line, with its line feed, for standard input that is no
// terminal and brings no key, on system `os`.
std::string NoPipedKeyMessage(OS os);

// Prints the replacement note on env.err and decides whether a stored
// device session may be replaced: yes with Replace, or when the user
// answers y/yes on a terminal. Fails when the user declines, when no one can
// be asked (stdin is no terminal or carried the key), or when the answer
// cannot be read.
Result<void> ConfirmSessionReplace(CommandEnv& env, const LoginOptions& opts);

// `login` with its arguments (after the word "login"); the exit status. With
// a key flag the key is stored; without one a terminal on env.in runs the
// device sign-in (Ctrl+C cancels it) and anything else is read as a piped
// key.
int RunLogin(CommandEnv& env, Args args);

}  // namespace tavrin::app
