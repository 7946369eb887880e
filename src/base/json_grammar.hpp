// The leaves of JSON's grammar, for the readers that take text apart
// without the event parser: the value parser's and the document's quick
// readers, and the model catalog's scan. Each reads from t[i] and moves `i`
// past what it read, or to where it stopped; false means broken text or a
// case left to the event parser, which then gives the verdict.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::json {

// What a number literal looks like, beyond being one.
struct NumberShape {
  bool exponent = false;
  // The literal is already its double's shortest form (FormatNumber), so
  // writing the double changes nothing.
  bool shortest = false;
};

// A number literal. Only one with an exponent or of more than 300
// characters can leave the double range; such a one is tried, and one out
// of range is left to the event parser.
bool ReadNumber(std::string_view t, std::size_t& i, NumberShape& shape);

// The escape at t[i] (a backslash), decoded and appended to `out` (checked
// only, when `out` is null). Escaped surrogates are left to the event
// parser.
bool ReadEscape(std::string_view t, std::size_t& i, std::string* out);

}  // namespace tavrin::json
