#include "base/process.hpp"

namespace tavrin::process {

namespace {

// One argument as the Microsoft C runtime splits it back: quoted when it is
// empty or holds white space or a quote; backslashes are literal except in
// front of a quote (where each must be doubled and the quote escaped) and
// before the closing quote.
void AppendWindowsArg(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      line.append(slashes * 2 + 1, '\\');
    } else {
      line.append(slashes, '\\');
    }
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    AppendWindowsArg(line, args[i]);
  }
  return line;
}

}  // namespace tavrin::process
