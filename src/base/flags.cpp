/*
 * Parses command-line words against a set of defined flags. Defining a flag registers it by name
 * in formal_; Parse then copies the words into args_, and parseOne takes flags off the front until
 * a word ends them, leaving the rest for Arg. Values are written through the pointers held in each
 * Flag, so a caller's variable must outlive the parsing. A rejected word has its message and the
 * usage text printed before the error is returned.
 */
#include "base/flags.hpp"

#include <cstdint>
#include <iostream>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::flags {

const Error ErrHelp("flag: help requested");

namespace {

const Error ErrParse("parse error");
const Error ErrRange("value out of range");

// Integers as a programmer writes them: an optional sign, then decimal,
// 0x/0X hex, 0o/0O or leading-zero octal, or 0b/0B binary.
Result<std::int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      // A leading zero alone means octal: "010" is 8 and "08" fails. A single "0" never gets here
      // because of the size test.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Catches an empty word, a lone sign and a bare prefix such as "0x".
  if (s.empty()) return Fail(ErrParse);
  std::uint64_t magnitude = 0;
  for (char c : s) {
    // Starting at `base` makes every character that is no digit or a-f letter fail the test below.
    int digit = base;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= base) return Fail(ErrParse);
    // Tested by division before the multiplication, because the unsigned product would wrap
    // without notice.
    if (magnitude > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      return Fail(ErrRange);
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
    // sign. It has its own return because that magnitude does not fit in int64_t and so cannot be
    // cast and then negated.
    if (magnitude > kMaxPositive + 1) return Fail(ErrRange);
    if (magnitude == kMaxPositive + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return Fail(ErrRange);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(ErrParse);
}

// One defined flag. `kind` decides which of b, s, i and fn is used; the pointers lead to the
// caller's variable or to the storage owned below.
struct FlagSet::Flag {
  enum class Kind { Bool, String, Int, Func, BoolFunc };
  Kind kind = Kind::String;
  std::string name;
  std::string usage;
  std::string defValue;  // the default as text, for the listing
  bool* b = nullptr;
  std::string* s = nullptr;
  std::int64_t* i = nullptr;
  ValueFunc fn;
  // Storage for the flags defined without a caller's variable.
  std::unique_ptr<bool> ownBool;
  std::unique_ptr<std::string> ownString;
  std::unique_ptr<std::int64_t> ownInt;

  bool isBool() const { return kind == Kind::Bool || kind == Kind::BoolFunc; }

  // A value that fails to parse as Bool or Int returns before the assignment, so the variable
  // keeps what it had.
  Result<void> set(std::string_view value) const {
    switch (kind) {
      case Kind::Bool: {
        auto v = ParseBool(value);
        if (!v) return Fail(v.error());
        *b = *v;
        return {};
      }
      case Kind::String:
        *s = std::string(value);
        return {};
      case Kind::Int: {
        auto v = ParseInt(value);
        if (!v) return Fail(v.error());
        *i = *v;
        return {};
      }
      case Kind::Func:
      case Kind::BoolFunc:
        return fn(value);
    }
    return {};
  }

  // Lets the listing leave out a default that says nothing. Func flags never set defValue, so they
  // count as zero too.
  bool defaultIsZero() const {
    switch (kind) {
      case Kind::Bool: return defValue == "false";
      case Kind::Int: return defValue == "0";
      default: return defValue.empty();
    }
  }

  // The word shown after the flag name in the listing and the help text:
  // a `quoted` word in the help text names the value, else the kind does.
  std::pair<std::string, std::string> unquoteUsage() const {
    // "write to `file` now" gives the word "file" and the text "write to file now". An unpaired
    // backquote stays in the text and the kind picks the word.
    const std::size_t open = usage.find('`');
    if (open != std::string::npos) {
      const std::size_t close = usage.find('`', open + 1);
      if (close != std::string::npos) {
        std::string word = usage.substr(open + 1, close - open - 1);
        return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
      }
    }
    switch (kind) {
      case Kind::Bool:
      case Kind::BoolFunc: return {"", usage};
      case Kind::String: return {"string", usage};
      case Kind::Int: return {"int", usage};
      case Kind::Func: return {"value", usage};
    }
    return {"value", usage};
  }
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

// Defined here, where Flag is complete, as destroying the owned flags requires.
FlagSet::~FlagSet() = default;

FlagSet::Flag& FlagSet::define(std::string_view name, std::string_view usage) {
  auto flag = std::make_unique<Flag>();
  flag->name = std::string(name);
  flag->usage = std::string(usage);
  Flag& ref = *flag;
  // A second definition of a name destroys the first Flag with its storage, so a pointer that
  // Bool, String or Int returned for it must no longer be used.
  formal_.insert_or_assign(std::string(name), std::move(flag));
  return ref;
}

bool* FlagSet::Bool(std::string_view name, bool value, std::string_view usage) {
  auto storage = std::make_unique<bool>(value);
  bool* p = storage.get();
  BoolVar(p, name, value, usage);
  // Attached only now because BoolVar creates the Flag. Moving the unique_ptr does not move the
  // bool, so `p` stays valid.
  formal_.find(name)->second->ownBool = std::move(storage);
  return p;
}

std::string* FlagSet::String(std::string_view name, std::string_view value,
                             std::string_view usage) {
  auto storage = std::make_unique<std::string>(value);
  std::string* p = storage.get();
  StringVar(p, name, value, usage);
  formal_.find(name)->second->ownString = std::move(storage);
  return p;
}

std::int64_t* FlagSet::Int(std::string_view name, std::int64_t value, std::string_view usage) {
  auto storage = std::make_unique<std::int64_t>(value);
  std::int64_t* p = storage.get();
  IntVar(p, name, value, usage);
  formal_.find(name)->second->ownInt = std::move(storage);
  return p;
}

// Writes the default at once, so the variable is usable even when the flag is never given.
void FlagSet::BoolVar(bool* p, std::string_view name, bool value, std::string_view usage) {
  Flag& f = define(name, usage);
  f.kind = Flag::Kind::Bool;
  f.b = p;
  *p = value;
  f.defValue = value ? "true" : "false";
}

void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view value,
                        std::string_view usage) {
  Flag& f = define(name, usage);
  f.kind = Flag::Kind::String;
  f.s = p;
  *p = std::string(value);
  f.defValue = std::string(value);
}

void FlagSet::IntVar(std::int64_t* p, std::string_view name, std::int64_t value,
                     std::string_view usage) {
  Flag& f = define(name, usage);
  f.kind = Flag::Kind::Int;
  f.i = p;
  *p = value;
  f.defValue = std::to_string(value);
}

void FlagSet::Func(std::string_view name, std::string_view usage, ValueFunc fn) {
  Flag& f = define(name, usage);
  f.kind = Flag::Kind::Func;
  f.fn = std::move(fn);
}

// Without "=value" on the command line, `fn` receives "true".
void FlagSet::BoolFunc(std::string_view name, std::string_view usage, ValueFunc fn) {
  Flag& f = define(name, usage);
  f.kind = Flag::Kind::BoolFunc;
  f.fn = std::move(fn);
}

void FlagSet::SetOutput(std::ostream* out) { out_ = out; }

std::ostream& FlagSet::Output() const { return out_ ? *out_ : std::cerr; }

void FlagSet::SetUsage(UsageFunc usage) { usage_ = std::move(usage); }

void FlagSet::Usage() const {
  if (usage_) {
    usage_(*this);
    return;
  }
  if (name_.empty())
    Output() << "Usage:\n";
  else
    Output() << Format("Usage of %s:\n", name_);
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  std::ostream& out = Output();
  for (const auto& [name, flag] : formal_) {
    std::string line = Format("  -%s", name);
    auto [word, usage] = flag->unquoteUsage();
    if (!word.empty()) {
      line += ' ';
      line += word;
    }
    // A one-letter flag without a value word fits its help on the same
    // line; every other flag gets it on the next, tab-indented.
    if (line.size() <= 4)
      line += '\t';
    else
      line += "\n    \t";
    // Repeats the indent after each line feed, so that help of several lines stays aligned.
    for (char c : usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!flag->defaultIsZero()) line += Format(" (default %v)", flag->defValue);
    line += '\n';
    out << line;
  }
}

Error FlagSet::failf(const Error& err) {
  Output() << err.message() << '\n';
  Usage();
  return err;
}

// True means one flag was consumed and more may follow, false that the flags have ended; an error
// stops Parse.
Result<bool> FlagSet::parseOne() {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  // A lone "-" or a word without a dash ends the flags and stays in args_.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(failf(Errorf("bad flag syntax: %s", text::SanitizeText(s))));
  }
  args_.erase(args_.begin());

  bool hasValue = false;
  std::string value;
  // Splits at the first '=': "-o=a=b" gives "o" and "a=b", and "-o=" gives an empty value that
  // still counts as given.
  if (const std::size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the name is not defined, so a program can define its own help or h flag.
    if (name == "help" || name == "h") {
      Usage();
      return Fail(ErrHelp);
    }
    return Fail(failf(Errorf("flag provided but not defined: -%s", text::SanitizeText(name))));
  }
  const Flag& flag = *it->second;

  // A boolean flag never takes the next word: in "-v false" the "false" ends the flags, and only
  // "-v=false" passes it on.
  if (flag.isBool()) {
    if (hasValue) {
      if (auto ok = flag.set(value); !ok) {
        return Fail(failf(Errorf("invalid boolean value %q for -%s: %v", value, name, ok.error())));
      }
    } else if (auto ok = flag.set("true"); !ok) {
      return Fail(failf(Errorf("invalid boolean flag %s: %v", name, ok.error())));
    }
  } else {
    // The next word is taken whatever it looks like, so "-o -x" gives o the value "-x".
    if (!hasValue && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      hasValue = true;
    }
    if (!hasValue) return Fail(failf(Errorf("flag needs an argument: -%s", name)));
    if (auto ok = flag.set(value); !ok) {
      return Fail(failf(Errorf("invalid value %q for flag -%s: %v", value, name, ok.error())));
    }
  }
  // Recorded only once the value was accepted; a repeated flag still counts once in NFlag.
  actual_[name] = true;
  return true;
}

// Nothing is rolled back on an error: flags ahead of the bad one keep their new values.
Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  args_ = args;
  for (;;) {
    auto seen = parseOne();
    if (!seen) return Fail(seen.error());
    if (!*seen) return {};
  }
}

std::string FlagSet::Arg(std::size_t i) const { return i < args_.size() ? args_[i] : std::string(); }

// Tells a flag given with its default value from one not given, which the variable alone cannot
// show.
bool FlagSet::IsSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

std::size_t FlagSet::NFlag() const { return actual_.size(); }

bool FlagSet::Has(std::string_view name) const { return formal_.find(name) != formal_.end(); }

}  // namespace tavrin::flags
