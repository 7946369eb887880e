// printf-style messages with exactly the placeholders the program's texts
// use, so every message appears in the code as it is printed:
//   %s  a string            %d  a decimal integer
//   %q  a double-quoted string with escapes (text::Quote)
//   %v  a value in its default form (an error's message, true/false, ...)
//   %w  an error's message; Errorf keeps that error reachable as a cause
//   %-*s  a string left-aligned to a width given by an integer argument
//   %%  a percent sign
// The format is checked against the arguments when compiling: a
// placeholder without an argument, an argument without a placeholder, an
// unknown verb or an argument of the wrong kind does not compile. Nothing
// here throws.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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
  // The argument as an integer (for %d and the width of %-*s).
  std::int64_t Int() const;
  // The error behind the argument, or null.
  const Error* AsError() const;

 private:
  std::variant<std::string_view, bool, std::int64_t, std::uint64_t, double, const Error*> v_;
};

namespace detail {

// What a placeholder may be given.
enum class ArgKind { kText, kInteger, kBool, kFloat, kError, kOther };

template <class T>
consteval ArgKind KindOf() {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) return ArgKind::kBool;
  else if constexpr (std::is_integral_v<D>) return ArgKind::kInteger;
  else if constexpr (std::is_floating_point_v<D>) return ArgKind::kFloat;
  else if constexpr (std::is_convertible_v<const D&, const Error&>) return ArgKind::kError;
  else if constexpr (std::is_convertible_v<const D&, std::string_view>) return ArgKind::kText;
  else if constexpr (std::is_array_v<D> || std::is_pointer_v<std::decay_t<D>>) return ArgKind::kText;
  else return ArgKind::kOther;
}

// Why a format does not fit its arguments.
enum class FormatFault { kNone, kTooFewArguments, kTooManyArguments, kUnknownVerb, kWrongKind };

// Checks `fmt` against the argument kinds, in order; the first fault.
constexpr FormatFault CheckFormat(std::string_view fmt, const ArgKind* kinds, std::size_t n) {
  std::size_t next = 0;
  auto take = [&](bool (*fits)(ArgKind)) {
    if (next == n) return FormatFault::kTooFewArguments;
    return fits(kinds[next++]) ? FormatFault::kNone : FormatFault::kWrongKind;
  };
  constexpr auto text = [](ArgKind k) { return k == ArgKind::kText; };
  constexpr auto textOrError = [](ArgKind k) { return k == ArgKind::kText || k == ArgKind::kError; };
  constexpr auto integer = [](ArgKind k) { return k == ArgKind::kInteger; };
  constexpr auto error = [](ArgKind k) { return k == ArgKind::kError; };
  constexpr auto any = [](ArgKind) { return true; };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (++i == fmt.size()) return FormatFault::kUnknownVerb;
    FormatFault f = FormatFault::kNone;
    switch (fmt[i]) {
      case '%': break;
      case 's': f = take(textOrError); break;
      case 'q': f = take(text); break;
      case 'd': f = take(integer); break;
      case 'v': f = take(any); break;
      case 'w': f = take(error); break;
      case '-':
        if (fmt.substr(i, 3) != "-*s") return FormatFault::kUnknownVerb;
        i += 2;
        f = take(integer);
        if (f == FormatFault::kNone) f = take(text);
        break;
      default: return FormatFault::kUnknownVerb;
    }
    if (f != FormatFault::kNone) return f;
  }
  return next == n ? FormatFault::kNone : FormatFault::kTooManyArguments;
}

template <class... A>
constexpr FormatFault CheckFormatFor(std::string_view fmt) {
  constexpr ArgKind kinds[] = {KindOf<A>()..., ArgKind::kOther};
  return CheckFormat(fmt, kinds, sizeof...(A));
}

// Not constexpr: reaching one while compiling a format is the diagnostic.
void format_has_more_placeholders_than_arguments();
void format_has_more_arguments_than_placeholders();
void format_has_an_unknown_placeholder();
void format_argument_has_the_wrong_kind_for_its_placeholder();

std::string FormatArgs(std::string_view fmt, const FmtArg* args);
Error ErrorfArgs(std::string_view fmt, const FmtArg* args);

}  // namespace detail

// A format known when compiling, checked against the argument types `A`.
template <class... A>
class FormatString {
 public:
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval FormatString(const S& s) : fmt_(s) {
    switch (detail::CheckFormatFor<A...>(fmt_)) {
      case detail::FormatFault::kNone: break;
      case detail::FormatFault::kTooFewArguments: detail::format_has_more_placeholders_than_arguments(); break;
      case detail::FormatFault::kTooManyArguments: detail::format_has_more_arguments_than_placeholders(); break;
      case detail::FormatFault::kUnknownVerb: detail::format_has_an_unknown_placeholder(); break;
      case detail::FormatFault::kWrongKind: detail::format_argument_has_the_wrong_kind_for_its_placeholder(); break;
    }
  }
  constexpr std::string_view get() const { return fmt_; }

 private:
  std::string_view fmt_;
};

// The message with its placeholders filled in.
template <class... A>
std::string Format(FormatString<std::type_identity_t<A>...> fmt, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return detail::FormatArgs(fmt.get(), list);
}

// An error whose message is Format(fmt, args...); every error given for a
// %w placeholder becomes one of its causes.
template <class... A>
Error Errorf(FormatString<std::type_identity_t<A>...> fmt, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return detail::ErrorfArgs(fmt.get(), list);
}

}  // namespace tavrin
