/*
 * Fills printf-style formats from a list of arguments and, for errors, gathers the causes as well.
 * FormatArgs and ErrorfArgs share one walk, Render, and differ only in the callback it gets for
 * %w. Render advances the argument pointer without a bound, so its placeholders must consume
 * arguments exactly as CheckFormat in the header counts them.
 */
#include "base/format.hpp"

#include <charconv>
#include <vector>

#include "base/text.hpp"

namespace tavrin {

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Without a precision, to_chars writes the shortest text that reads back as the same double, such
// as 0.1. That always fits in 64 bytes, so the error code is not examined; no terminator is
// written, so r.ptr marks the end.
std::string ShortestDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}
}  // namespace

std::string FmtArg::Text() const {
  return std::visit(Overload{
                        [](std::string_view s) { return std::string(s); },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](std::int64_t i) { return std::to_string(i); },
                        [](std::uint64_t u) { return std::to_string(u); },
                        [](double d) { return ShortestDouble(d); },
                        [](const Error* e) { return e->message(); },
                    },
                    v_);
}

// Render uses this only for the width of %-*s; %d goes through Text, so large unsigned values
// print in full. Kinds without an integer meaning give 0.
std::int64_t FmtArg::Int() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*u);
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  return 0;
}

const Error* FmtArg::AsError() const {
  if (auto* e = std::get_if<const Error*>(&v_)) return *e;
  return nullptr;
}

namespace detail {

namespace {
// Walks the format once; `onWrap` sees every argument used for %w. The
// format was checked against the arguments when compiling, so every
// placeholder has its argument.
template <class OnWrap>
std::string Render(std::string_view fmt, const FmtArg* args, OnWrap onWrap) {
  std::string out;
  out.reserve(fmt.size() + 32);
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Takes two arguments, width first. The width counts runes, not bytes: width 6 with "abc"
    // appends three spaces. Longer text is never cut, and a zero or negative width adds nothing.
    if (verb == '-' && fmt.substr(i, 3) == "-*s") {
      i += 2;
      std::int64_t w = (args++)->Int();
      std::string s = (args++)->Text();
      out += s;
      std::size_t count = text::RuneCount(s);
      if (w > 0 && static_cast<std::size_t>(w) > count) out.append(static_cast<std::size_t>(w) - count, ' ');
      continue;
    }
    const FmtArg& a = *args++;
    switch (verb) {
      case 'q':
        out += text::Quote(a.Text());
        break;
      case 'w':
        if (const Error* e = a.AsError()) onWrap(*e);
        out += a.Text();
        break;
      default:  // s, d, v
        out += a.Text();
        break;
    }
  }
  return out;
}
}  // namespace

std::string FormatArgs(std::string_view fmt, const FmtArg* args) {
  return Render(fmt, args, [](const Error&) {});
}

Error ErrorfArgs(std::string_view fmt, const FmtArg* args) {
  std::vector<Error> causes;
  // FmtArg only points at the caller's error, so each cause is copied, in placeholder order.
  std::string msg = Render(fmt, args, [&](const Error& e) { causes.push_back(e); });
  return Error(std::move(msg), std::move(causes));
}

}  // namespace detail
}  // namespace tavrin
