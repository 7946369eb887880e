// The flag parser on any command line: it never throws or exits, every
// failure is printed, and what it leaves over is the tail of the arguments.
//
// Input: arguments separated by NUL bytes.
#include <algorithm>
#include <sstream>
#include <vector>

#include "base/flags.hpp"
#include "fuzz_support.hpp"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzz::AsText(data, size);
  while (!rest.empty() && args.size() < 64) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }

  std::ostringstream out;
  flags::FlagSet fs("cmd");
  fs.SetOutput(&out);
  bool* json = fs.Bool("json", false, "print JSON");
  std::string* key = fs.String("key", "", "the API key");
  std::int64_t* count = fs.Int("n", 3, "how many");
  std::vector<std::string> headers;
  fs.Func("header", "a header", [&](std::string_view v) -> Result<void> {
    if (v.find(':') == std::string_view::npos) return Fail(Error("missing colon"));
    headers.emplace_back(v);
    return {};
  });
  int verbose = 0;
  fs.BoolFunc("v", "more output", [&](std::string_view) -> Result<void> {
    ++verbose;
    return {};
  });

  auto parsed = fs.Parse(args);
  FUZZ_CHECK(fs.Parsed(), "Parse did not mark the set parsed");
  if (!parsed) {
    // Every failure, help included, leaves text for the user.
    FUZZ_CHECK(!out.str().empty(), parsed.error().message());
    return 0;
  }
  const auto& left = fs.Args();
  FUZZ_CHECK(left.size() <= args.size(), "more arguments left than given");
  FUZZ_CHECK(std::equal(left.begin(), left.end(), args.end() - static_cast<std::ptrdiff_t>(left.size())),
             "the arguments left are not the tail of the command line");
  FUZZ_CHECK(fs.NFlag() <= args.size() - left.size(), "more flags counted than arguments read");
  FUZZ_CHECK(fs.NArg() == left.size(), "NArg disagrees with Args");
  FUZZ_CHECK(fs.Arg(left.size()).empty(), "an argument past the end");
  // A flag left unset keeps its default.
  if (!fs.IsSet("key")) FUZZ_CHECK(key->empty(), *key);
  if (!fs.IsSet("n")) FUZZ_CHECK(*count == 3, "");
  if (!fs.IsSet("json")) FUZZ_CHECK(!*json, "");
  if (!fs.IsSet("v")) FUZZ_CHECK(verbose == 0, "");
  for (const std::string& h : headers) FUZZ_CHECK(h.find(':') != std::string::npos, h);
  return 0;
}
