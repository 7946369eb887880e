/*
 * Builds the text that starts a batch shim through cmd.exe. Each argument passes through backslash
 * escaping, quoting and caret escaping, in that order, because carets added first would separate a
 * backslash run from its quote.
 */
#include "launch/windows_command.hpp"

#include "base/text.hpp"

namespace tavrin::launch {

namespace {

constexpr std::string_view kCmdMetaChars = "()[]%!^\"`<>&|;, *?";

std::string TrimBlank(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string EscapeCmdMetaChars(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (kCmdMetaChars.find(c) != std::string_view::npos) out += '^';
    out += c;
  }
  return out;
}

// The run is held back because its length in the output depends on what follows: a\"b becomes
// a\\\"b, while the backslash in a\b stays single.
std::string EscapeShimArgBackslashes(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  std::size_t run = 0;  // backslashes seen and not yet written
  for (char c : s) {
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '"') {
      out.append(2 * run, '\\');
      out += "\\\"";
    } else {
      out.append(run, '\\');
      out += c;
    }
    run = 0;
  }
  // A run at the very end would otherwise escape the closing quote added later.
  out.append(2 * run, '\\');
  return out;
}

// For a path outside node_modules\.bin, the argument a b becomes ^"a^ b^"; inside it, the second
// pass gives ^^^"a^^^ b^^^".
std::string WindowsShimCommandLine(std::string_view path, const std::vector<std::string>& args) {
  std::string line = EscapeCmdMetaChars(path);
  const bool twice = InNodeModulesBin(path);
  for (const std::string& a : args) {
    std::string q = EscapeCmdMetaChars("\"" + EscapeShimArgBackslashes(a) + "\"");
    if (twice) q = EscapeCmdMetaChars(q);
    line += ' ';
    line += q;
  }
  // With /s, cmd.exe strips just the outermost quotes, and /v:off keeps exclamation marks from
  // expanding variables.
  return "cmd.exe /d /s /v:off /c \"" + TrimBlank(line) + "\"";
}

bool InNodeModulesBin(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  return text::ToLower(p).find("node_modules\\.bin") != std::string::npos;
}

// A dot in a folder name does not count: C:\a.b\tool yields an empty view. The result points into
// `path`.
std::string_view PathExtension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos && sep > dot) return {};
  return path.substr(dot);
}

bool IsWindowsShim(std::string_view path) {
  const std::string ext = text::AsciiLower(PathExtension(path));
  return ext == ".cmd" || ext == ".bat";
}

std::string ShimInterpreter(std::string_view comspec) {
  return comspec.empty() ? std::string("cmd.exe") : std::string(comspec);
}

}  // namespace tavrin::launch
