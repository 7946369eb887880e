/*
 * Builds each error as a shared node, so copying an Error copies a pointer and keeps its identity.
 * The factories for system codes all end in FromCode, which stores the code as the payload for
 * callers to test.
 */
#include "base/error.hpp"

#include "base/text.hpp"

#include <cerrno>

namespace tavrin {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
}

Error::Error(std::string message, std::vector<Error> causes) : Error(std::move(message)) {
  node_->causes = std::move(causes);
}

Error Error::FromCode(std::string_view what, std::error_code code) {
  // `what` names the operation and often a path taken from the environment,
  // so it is cleaned like any outside text shown on a terminal.
  std::string msg = text::SanitizeText(what);
  if (!msg.empty()) msg += ": ";
  msg += code.message();
  return WithPayload(std::move(msg), code);
}

Error Error::FromErrno(std::string_view what) { return FromErrno(what, errno); }

Error Error::FromErrno(std::string_view what, int err) {
  return FromCode(what, std::error_code(err, std::generic_category()));
}

Error Error::FromWin32(std::string_view what, unsigned long code) {
  return FromCode(what, std::error_code(static_cast<int>(code), std::system_category()));
}

bool Error::is(const Error& target) const {
  // Compares nodes, not messages: two errors made separately from the same text do not match, but
  // copies of one do.
  if (node_ == target.node_) return true;
  for (const Error& c : node_->causes)
    if (c.is(target)) return true;
  return false;
}

bool Error::IsNotExist() const {
  const std::error_code* code = as<std::error_code>();
  // std::errc is a portable condition, so the comparison also matches Win32 codes that the system
  // category maps to it.
  return code != nullptr && *code == std::errc::no_such_file_or_directory;
}

Error Error::Join(std::vector<Error> errors) {
  std::string msg;
  for (const Error& e : errors) {
    if (!msg.empty()) msg += '\n';
    msg += e.message();
  }
  return Error(std::move(msg), std::move(errors));
}

Error Wrap(const Error& cause, std::string_view prefix) {
  std::string msg(prefix);
  msg += cause.message();
  return Error(std::move(msg), {cause});
}

// Made once here because `is` goes by identity; an error built elsewhere with the same text would
// not match.
const Error ErrDeadlineExceeded("context deadline exceeded");
const Error ErrCanceled("context canceled");

}  // namespace tavrin
