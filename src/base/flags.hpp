// The command-line flag parser every command uses, configured per command.
//
// Grammar: a flag has one or two dashes ("-json", "--json"); a value follows
// after "=" or as the next argument (even one that begins with "-"); a
// boolean flag never takes the next argument but accepts "=" with 1, 0, t,
// f, T, F, true, false, TRUE, FALSE, True or False. Parsing stops at the
// first argument that is not a flag, at "-" alone, or after "--" (which is
// consumed). A flag given twice: the last one wins. "-h", "-help" and
// "--help" (when no such flag is defined) request help.
//
// Parsing never exits the process: every failure prints its message and the
// usage on the set's output and comes back as an error for the command to
// turn into its exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::flags {

// Returned by Parse for "-h", "-help" and "--help" after the usage has been
// printed; recognise it with `err.is(ErrHelp)`.
extern const Error ErrHelp;

class FlagSet;

// A custom usage printer, called instead of the default listing.
using UsageFunc = std::function<void(const FlagSet&)>;

// A flag that handles each of its values itself; Parse reports a failure
// naming the value and the flag, with the returned error.
using ValueFunc = std::function<Result<void>(std::string_view value)>;

class FlagSet {
 public:
  // An empty set; `name` appears in "Usage of %s:" (normally the command).
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Defines a flag and returns where its value lives (valid as long as the
  // set). Defining a name again replaces the earlier flag.
  bool* Bool(std::string_view name, bool value, std::string_view usage);
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);
  std::int64_t* Int(std::string_view name, std::int64_t value, std::string_view usage);

  // The same, storing into the caller's variable (which is set to `value`
  // now and must outlive the set's parsing).
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view value,
                 std::string_view usage);
  void IntVar(std::int64_t* p, std::string_view name, std::int64_t value, std::string_view usage);

  // A value-taking flag that calls `fn` for every occurrence, in order.
  void Func(std::string_view name, std::string_view usage, ValueFunc fn);
  // A boolean-style flag (no next argument; "=" value optional, "true"
  // when bare) that calls `fn` with the text for every occurrence.
  void BoolFunc(std::string_view name, std::string_view usage, ValueFunc fn);

  // Where messages and the usage go; null means the process standard error.
  void SetOutput(std::ostream* out);
  std::ostream& Output() const;

  // Replaces the default usage listing; an empty function restores it.
  void SetUsage(UsageFunc usage);

  // Prints the usage: the custom one when set, else "Usage of %s:\n" and
  // the flag listing.
  void Usage() const;

  // The flag listing in name order: "  -name" (with a value word for
  // flags that take a value), the help text, and " (default %v)" when the
  // default is not the zero value.
  void PrintDefaults() const;

  // Parses `args` (without the command word). On failure the message and
  // the usage have been printed; the error carries the message, or is
  // ErrHelp. Flags parsed before the failure keep their values.
  Result<void> Parse(const std::vector<std::string>& args);

  // True after Parse was called.
  bool Parsed() const { return parsed_; }

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  std::size_t NArg() const { return args_.size(); }
  // The i-th remaining argument, or "" past the end.
  std::string Arg(std::size_t i) const;

  // True when the flag was given on the command line (even with its
  // default value).
  bool IsSet(std::string_view name) const;
  // How many distinct flags were given.
  std::size_t NFlag() const;

  // True when a flag of that name is defined.
  bool Has(std::string_view name) const;

  const std::string& Name() const { return name_; }

  struct Flag;

 private:
  Result<bool> parseOne();
  Error failf(const Error& err);
  Flag& define(std::string_view name, std::string_view usage);

  std::string name_;
  std::ostream* out_ = nullptr;
  UsageFunc usage_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

// Parses a boolean flag value: 1, t, T, TRUE, true, True and 0, f, F,
// FALSE, false, False; anything else fails.
Result<bool> ParseBool(std::string_view s);

}  // namespace tavrin::flags
