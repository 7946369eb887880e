// Errors as values: a message, the causes it wraps, and an optional typed
// payload. Every layer puts its context in front of the cause's message and
// keeps the cause reachable, so callers test for causes (`is`) and payloads
// (`as<T>`) instead of parsing texts.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrin {

class Error {
 public:
  // An error with just a message. Each call makes a distinct identity, so a
  // sentinel is a named constant made once (see `ErrNoCredentials`).
  explicit Error(std::string message);

  // An error with a message and the errors it wraps (`is` and `as` look
  // through them).
  Error(std::string message, std::vector<Error> causes);

  // An error carrying a typed payload that `as<T>()` finds again.
  template <class T>
  static Error WithPayload(std::string message, T payload,
                           std::vector<Error> causes = {}) {
    Error e(std::move(message), std::move(causes));
    e.node_->payload = std::move(payload);
    return e;
  }

  // An operating-system failure: `what` followed by ": " and the system's
  // text for `code`; the code is reachable as `as<std::error_code>()`.
  static Error FromCode(std::string_view what, std::error_code code);
  // The same for a POSIX `errno` value, by default the current one.
  static Error FromErrno(std::string_view what);
  static Error FromErrno(std::string_view what, int err);
  // The same for a Win32 error code (GetLastError, a registry or security
  // call's result), in the system's own words.
  static Error FromWin32(std::string_view what, unsigned long code);

  // The full text, causes included where the wrapper put them in.
  const std::string& message() const { return node_->message; }

  // True when this error or any error it wraps is `target` (by identity).
  bool is(const Error& target) const;

  // The first payload of type T in this error or the errors it wraps, or
  // null.
  template <class T>
  const T* as() const {
    return find<T>(*node_);
  }

  // True when the chain holds an OS error meaning "no such file".
  bool IsNotExist() const;

  const std::vector<Error>& causes() const { return node_->causes; }

  // Several errors as one: their messages joined by line feeds, each one
  // reachable as a cause.
  static Error Join(std::vector<Error> errors);

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::any payload;
  };
  template <class T>
  static const T* find(const Node& n) {
    if (const T* p = std::any_cast<T>(&n.payload)) return p;
    for (const Error& c : n.causes)
      if (const T* p = find<T>(*c.node_)) return p;
    return nullptr;
  }
  std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

// The error side of a `Result`, for `return Fail(...)`.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// `prefix` followed by the cause's message, the cause kept reachable: the
// usual way to say which step failed.
Error Wrap(const Error& cause, std::string_view prefix);

// Errors of a cancellable wait or request: the deadline passed, or the
// caller cancelled.
extern const Error ErrDeadlineExceeded;  // the deadline passed
extern const Error ErrCanceled;          // the caller cancelled

}  // namespace tavrin
