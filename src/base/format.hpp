// printf-style messages with exactly the placeholders the program's texts
// use, so every message appears in the code as it is printed:
//   %s  a string            %d  a decimal integer
//   %q  a double-quoted string with escapes (text::Quote)
//   %v  a value in its default form (an error's message, true/false, ...)
//   %w  an error's message; Errorf keeps that error reachable as a cause
//   %-*s  a string left-aligned to a width given by an integer argument
//   %%  a percent sign
// A placeholder without an argument prints "%!v(MISSING)"; extra arguments
// are ignored. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace tavrin {

// One argument of Format. Built implicitly from the usual types.
class FmtArg {
 public:
  FmtArg(std::string_view s) : v_(s) {}
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}
  FmtArg(const char* s) : v_(std::string_view(s ? s : "")) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(int i) : v_(static_cast<std::int64_t>(i)) {}
  FmtArg(long i) : v_(static_cast<std::int64_t>(i)) {}
  FmtArg(long long i) : v_(static_cast<std::int64_t>(i)) {}
  FmtArg(unsigned i) : v_(static_cast<std::uint64_t>(i)) {}
  FmtArg(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
  FmtArg(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(const Error& e) : v_(&e) {}

  // The argument as text for %s / %v / %w.
  std::string Text() const;
  // The argument as an integer (for %d and the width of %-*s); 0 for text.
  std::int64_t Int() const;
  // The error behind the argument, or null.
  const Error* AsError() const;

 private:
  std::variant<std::string_view, bool, std::int64_t, std::uint64_t, double, const Error*> v_;
};

namespace detail {
std::string FormatArgs(std::string_view fmt, const FmtArg* args, std::size_t n);
Error ErrorfArgs(std::string_view fmt, const FmtArg* args, std::size_t n);
}  // namespace detail

// The message with its placeholders filled in.
template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return detail::FormatArgs(fmt, list, sizeof...(A));
}

// An error whose message is Format(fmt, args...); every error given for a
// %w placeholder becomes one of its causes.
template <class... A>
Error Errorf(std::string_view fmt, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return detail::ErrorfArgs(fmt, list, sizeof...(A));
}

}  // namespace tavrin
