// Provisional: replaced by the full UTF-8 layer.
#include "base/text.hpp"

namespace tavrin::text {

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace tavrin::text
