// UTF-8 text: decoding with invalid bytes as U+FFFD, Unicode categories,
// white space and case, and the %q quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::text {

// The number of code points in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

// `s` in double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \",
// other non-printable characters as \xNN, \uNNNN or \UNNNNNNNN, invalid
// UTF-8 bytes as \xNN; printable characters are kept as they are.
std::string Quote(std::string_view s);

}  // namespace tavrin::text
