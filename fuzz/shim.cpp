// The command line a Windows ".cmd" shim is started with: undoing the
// command interpreter's caret escapes (twice inside node_modules\.bin,
// where npm's shim expands its arguments once more) and then splitting the
// arguments as the C runtime does gives back exactly the arguments passed,
// and no metacharacter of the interpreter is ever left bare.
//
// Input: the path, then arguments, separated by NUL bytes.
#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "launch/windows_command.hpp"

using namespace tavrin;

namespace {

constexpr std::string_view kPrefix = "cmd.exe /d /s /v:off /c \"";
constexpr std::string_view kMeta = "()[]%!^\"`<>&|;, *?";

// One round of the interpreter's reading: "^x" is a literal x, a bare
// metacharacter other than the blank between words is a fault (it would
// act as an operator). nullopt when one is found.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '^') {
      if (i + 1 == s.size()) return std::nullopt;
      out += s[++i];
      continue;
    }
    if (c != ' ' && kMeta.find(c) != std::string_view::npos) return std::nullopt;
    out += c;
  }
  return out;
}

// Splits a command line tail into arguments by the C runtime's rules:
// 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1
// give n backslashes and a literal quote, blanks and tabs outside quotes
// separate, a doubled quote inside quotes is a literal quote.
std::vector<std::string> SplitArgs(std::string_view s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size()) {
      const char c = s[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts;
  std::string_view rest = fuzz::AsText(data, size);
  while (parts.size() < 16) {
    const auto nul = rest.find('\0');
    parts.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  const std::string path = parts.front();
  const std::vector<std::string> args(parts.begin() + 1, parts.end());

  const std::string line = launch::WindowsShimCommandLine(path, args);
  FUZZ_CHECK(line.starts_with(kPrefix) && line.size() > kPrefix.size() && line.back() == '"', line);

  // Paths that begin or end with blanks other than " " are trimmed by the
  // builder; the arguments are checked for paths that are not.
  constexpr std::string_view ws = " \t\r\n\v\f";
  if (path.empty() || ws.find(path.front()) != std::string_view::npos ||
      ws.find(path.back()) != std::string_view::npos)
    return 0;

  const std::string_view inner = std::string_view(line).substr(kPrefix.size(), line.size() - kPrefix.size() - 1);
  auto once = Unescape(inner);
  FUZZ_CHECK(once.has_value(), line);
  FUZZ_CHECK(once->starts_with(path), line);
  std::string tail = once->substr(path.size());
  if (launch::InNodeModulesBin(path)) {
    auto twice = Unescape(tail);
    FUZZ_CHECK(twice.has_value(), line);
    tail = *twice;
  }
  // Each argument stands in quotes of its own, so even empty ones survive.
  FUZZ_CHECK(SplitArgs(tail) == args, line);
  return 0;
}
