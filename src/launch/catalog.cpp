#include "launch/catalog.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>

#include "base/format.hpp"
#include "base/json_grammar.hpp"
#include "base/swar.hpp"
#include "base/text.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"
#include "launch/commands.hpp"
#include "launch/launch.hpp"

namespace tavrin::launch {

namespace {

constexpr auto kCatalogTimeout = std::chrono::seconds(15);
constexpr std::string_view kChatEndpoint = "/v1/chat/completions";

// The member of `obj` whose key matches `name` regardless of letter case
// (the catalog's producers do not agree on case); null when absent.
const json::Value* MemberFold(const json::Object& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &it->second;
  const json::Value* found = nullptr;
  for (const auto& [key, value] : obj)
    if (text::EqualFold(key, name)) found = &value;
  return found;
}

// A JSON string, with null read as "" (as a typed decoder leaves the field
// alone); nullopt for any other type.
std::optional<std::string> StringOrNull(const json::Value& v) {
  if (v.isNull()) return std::string();
  return v.asString();
}

// One entry of "data"; nullopt when a known member has the wrong type.
std::optional<CatalogModel> DecodeModel(const json::Value& v) {
  CatalogModel m;
  if (v.isNull()) return m;
  const json::Object* obj = v.asObject();
  if (obj == nullptr) return std::nullopt;
  if (const json::Value* id = MemberFold(*obj, "id")) {
    auto s = StringOrNull(*id);
    if (!s) return std::nullopt;
    m.ID = *s;
  }
  if (const json::Value* eps = MemberFold(*obj, "endpoints"); eps != nullptr && !eps->isNull()) {
    const json::Array* list = eps->asArray();
    if (list == nullptr) return std::nullopt;
    for (const json::Value& e : *list) {
      auto s = StringOrNull(e);
      if (!s) return std::nullopt;
      m.Endpoints.push_back(*s);
    }
  }
  if (const json::Value* caps = MemberFold(*obj, "capabilities")) {
    auto raw = json::Encode(*caps);
    if (!raw) return std::nullopt;
    m.Capabilities = *raw;
  }
  return m;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The members of an entry that a model keeps, by the parser's folding of
// their keys.
bool KeptKey(std::string_view key) {
  return text::EqualFold(key, "id") || text::EqualFold(key, "endpoints") || text::EqualFold(key, "capabilities");
}

// A JSON string's text when it needs no decoding: printable ASCII without
// escapes.
std::optional<std::string_view> PlainString(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || u < 0x20 || u >= 0x80) return std::nullopt;
  }
  return v;
}

// An array of plain strings (see PlainString) into `out`; false for any
// other text.
bool PlainStrings(std::string_view v, std::vector<std::string>& out) {
  std::size_t i = 0;
  auto space = [&] {
    while (i < v.size() && json::IsSpace(v[i])) ++i;
  };
  if (v.empty() || v[i++] != '[') return false;
  space();
  if (i < v.size() && v[i] == ']') return i + 1 == v.size();
  for (;;) {
    if (i >= v.size() || v[i] != '"') return false;
    const std::size_t close = v.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    auto s = PlainString(v.substr(i, close + 1 - i));
    if (!s) return false;
    out.emplace_back(*s);
    i = close + 1;
    space();
    if (i >= v.size()) return false;
    if (v[i] == ']') return i + 1 == v.size();
    if (v[i++] != ',') return false;
    space();
  }
}

// The text Encode writes for a capabilities value of the usual shapes, an
// object of booleans and nulls or a list of strings, with plain keys and
// strings that Encode writes as they are; false for any other text.
using PlainItems = std::vector<std::pair<std::string_view, std::string_view>>;

// The members (key, literal) or elements (string, "") of such a value.
bool ReadPlainItems(std::string_view v, bool& object, PlainItems& items) {
  std::size_t i = 0;
  auto space = [&] {
    while (i < v.size() && json::IsSpace(v[i])) ++i;
  };
  auto string = [&]() -> std::optional<std::string_view> {
    if (i >= v.size() || v[i] != '"') return std::nullopt;
    const std::size_t close = v.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto s = PlainString(v.substr(i, close + 1 - i));
    if (!s || s->find_first_of("<>&") != std::string_view::npos) return std::nullopt;
    i = close + 1;
    return s;
  };
  auto word = [&]() -> std::optional<std::string_view> {
    for (std::string_view w : {"true", "false", "null"}) {
      if (v.substr(i, w.size()) == w) {
        i += w.size();
        return w;
      }
    }
    return std::nullopt;
  };
  if (v.empty() || (v[0] != '{' && v[0] != '[')) return false;
  object = v[0] == '{';
  const char close = object ? '}' : ']';
  items.clear();
  ++i;
  space();
  if (i < v.size() && v[i] == close) {
    ++i;
  } else {
    for (;;) {
      auto first = string();
      if (!first) return false;
      std::string_view value;
      if (object) {
        space();
        if (i >= v.size() || v[i] != ':') return false;
        ++i;
        space();
        auto w = word();
        if (!w) return false;
        value = *w;
      }
      items.emplace_back(*first, value);
      space();
      if (i >= v.size()) return false;
      if (v[i] == close) {
        ++i;
        break;
      }
      if (v[i++] != ',') return false;
      space();
    }
  }
  return i == v.size();
}

bool PlainCapabilities(std::string_view v, std::string& out) {
  bool object = false;
  PlainItems items;
  if (!ReadPlainItems(v, object, items)) return false;
  out.clear();
  out += object ? '{' : '[';
  if (object) {
    // Members in byte order of their keys, the last of equal keys winning.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k + 1 < items.size() && items[k + 1].first == items[k].first) continue;
      if (out.size() > 1) out += ',';
      out += '"';
      out += items[k].first;
      out += "\":";
      out += items[k].second;
    }
  } else {
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k > 0) out += ',';
      out += '"';
      out += items[k].first;
      out += '"';
    }
  }
  out += object ? '}' : ']';
  return true;
}

// What an entry read quickly decodes to.
struct Decoded {
  std::optional<CatalogModel> model;  // nullopt: a kept member of the wrong type
  bool unsure = false;                // a kept text the parser must read
};

// How far a quick reading of one entry of the data array got.
enum class Quick {
  kRead,      // a well-formed entry, read to its end
  kNeedMore,  // well-formed so far, but the text ends inside it
  kUnsure,    // something the quick reading leaves to the parser
};

// A kept member of an entry: its key (plain text, no escapes) and the text
// of its value.
struct KeptText {
  std::string_view key;
  std::string_view value;
};

// The escape at `q` (a backslash), as the parser accepts it as it stands;
// on kRead `next` is past it. Surrogate escapes are left to the parser.
Quick SkipEscape(const char* q, const char* end, const char*& next) {
  // An escape is two bytes, or six for \u: one cut off by the end of the
  // piece needs more.
  const std::string_view t(q, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - q, 6)));
  if (t.size() < 2 || (t[1] == 'u' && t.size() < 6)) return Quick::kNeedMore;
  std::size_t i = 0;
  if (!json::ReadEscape(t, i, nullptr)) return Quick::kUnsure;
  next = q + i;
  return Quick::kRead;
}

#ifdef TAVRIN_SSE2
// The letters after a backslash that make an escape of two bytes.
constexpr auto kOneLetterEscape = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"\\/bfnrt")) t[c] = true;
  return t;
}();
#endif

// The string whose opening quote lies just before `p`; on kRead `p` is past
// the closing quote. Only what the parser accepts as it stands is read:
// control characters, bad escapes and surrogate escapes are left to it.
Quick SkipString(const char*& p, const char* end, bool& escaped) {
#ifdef TAVRIN_SSE2
  // 32 bytes at a time, and every stop among them handled from one mask:
  // descriptions hold an escape every few dozen bytes.
  while (end - p >= 32) {
    const char* const base = p;
    std::uint32_t mask = swar::StopMask16(base, false, false) | swar::StopMask16(base + 16, false, false) << 16;
    for (;;) {
      if (mask == 0) {
        p = base + 32;
        break;
      }
      const char* const q = base + std::countr_zero(mask);
      if (*q == '"') {
        p = q + 1;
        return Quick::kRead;
      }
      if (*q != '\\') return Quick::kUnsure;
      escaped = true;
      // The one-letter escapes (\" and \n, mostly) without a call.
      if (end - q >= 2 && kOneLetterEscape[static_cast<unsigned char>(q[1])]) {
        p = q + 2;
      } else if (Quick e = SkipEscape(q, end, p); e != Quick::kRead) {
        return e;
      }
      if (p - base >= 32) break;
      mask &= ~std::uint32_t{0} << (p - base);
    }
  }
#endif
  for (;;) {
    p = swar::FindStringStop(p, end, false, false);
    if (p == end) return Quick::kNeedMore;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return Quick::kRead;
    }
    if (c != '\\') return Quick::kUnsure;
    escaped = true;
    if (Quick e = SkipEscape(p, end, p); e != Quick::kRead) return e;
  }
}

// The number at `p`, by JSON's grammar, with the parser's range check. A
// number may go on in the next piece, so one that meets the end of the
// text needs more.
Quick SkipNumber(const char*& p, const char* end) {
  const std::string_view t(p, static_cast<std::size_t>(end - p));
  std::size_t i = 0;
  json::NumberShape shape;
  const bool read = json::ReadNumber(t, i, shape);
  if (i >= t.size()) return Quick::kNeedMore;
  if (!read) return Quick::kUnsure;
  p += i;
  return Quick::kRead;
}

// Reads the entry object at the start of `text` as the parser would, byte
// by byte, building nothing: only the texts of the members a model keeps
// are noted. On kRead `end` is where the entry ends. Nesting beyond 64
// levels, keys with escapes or other than ASCII bytes at the entry's own
// level, and anything the parser might refuse are kUnsure: the parser
// reads those entries instead.
Quick ReadEntry(std::string_view text, std::size_t& endOut, std::vector<KeptText>& kept) {
  constexpr int kMaxDepth = 64;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  kept.clear();
  if (p == end || *p != '{') return Quick::kUnsure;
  std::uint64_t arrays = 0;  // bit d: the container at level d is an array
  int depth = 0;
  bool keeping = false;      // the member being read is the last of `kept`
  const char* valueStart = nullptr;
  enum class Next { kValue, kKey, kAfter } next = Next::kValue;
  for (;;) {
    if (next == Next::kAfter) {
      if (depth == 1 && keeping) {
        kept.back().value = std::string_view(valueStart, static_cast<std::size_t>(p - valueStart));
        keeping = false;
      }
      if (depth == 0) {
        endOut = static_cast<std::size_t>(p - begin);
        return Quick::kRead;
      }
    }
    while (p < end && json::IsSpace(*p)) ++p;
    if (p == end) return Quick::kNeedMore;
    switch (next) {
      case Next::kValue: {
        const char c = *p;
        if (c == '{' || c == '[') {
          if (depth == kMaxDepth) return Quick::kUnsure;
          const bool array = c == '[';
          arrays = (arrays & ~(std::uint64_t{1} << depth)) | (std::uint64_t{array} << depth);
          ++depth;
          ++p;
          while (p < end && json::IsSpace(*p)) ++p;
          if (p == end) return Quick::kNeedMore;
          if (*p == (array ? ']' : '}')) {
            ++p;
            --depth;
            next = Next::kAfter;
          } else {
            next = array ? Next::kValue : Next::kKey;
          }
          break;
        }
        Quick q = Quick::kUnsure;
        if (c == '"') {
          bool escaped = false;
          ++p;
          q = SkipString(p, end, escaped);
        } else if (c == 't' || c == 'f' || c == 'n') {
          const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          const std::size_t have = std::min(word.size(), static_cast<std::size_t>(end - p));
          if (std::memcmp(p, word.data(), have) != 0) return Quick::kUnsure;
          if (have < word.size()) return Quick::kNeedMore;
          p += word.size();
          q = Quick::kRead;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          q = SkipNumber(p, end);
        }
        if (q != Quick::kRead) return q;
        next = Next::kAfter;
        break;
      }
      case Next::kKey: {
        if (*p != '"') return Quick::kUnsure;
        const char* const key = ++p;
        bool escaped = false;
        if (Quick q = SkipString(p, end, escaped); q != Quick::kRead) return q;
        const std::string_view name(key, static_cast<std::size_t>(p - 1 - key));
        while (p < end && json::IsSpace(*p)) ++p;
        if (p == end) return Quick::kNeedMore;
        if (*p != ':') return Quick::kUnsure;
        ++p;
        if (depth == 1) {
          bool ascii = !escaped;
          for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
          if (!ascii) return Quick::kUnsure;
          // Plain ASCII keys fold as ASCII does.
          if (text::AsciiEqualFold(name, "id") || text::AsciiEqualFold(name, "endpoints") ||
              text::AsciiEqualFold(name, "capabilities")) {
            while (p < end && json::IsSpace(*p)) ++p;
            if (p == end) return Quick::kNeedMore;
            kept.push_back({name, {}});
            keeping = true;
            valueStart = p;
          }
        }
        next = Next::kValue;
        break;
      }
      case Next::kAfter: {
        const char c = *p++;
        const bool array = (arrays >> (depth - 1) & 1) != 0;
        if (c == ',') {
          next = array ? Next::kValue : Next::kKey;
        } else if (c == (array ? ']' : '}')) {
          --depth;
        } else {
          return Quick::kUnsure;
        }
        break;
      }
    }
  }
}

// The kept member `name` as MemberFold picks it from the parsed entry: the
// exact key (its last duplicate), else the greatest key in byte order
// equal to it regardless of case. The keys are plain ASCII here, so ASCII
// folding is the parser's folding.
const KeptText* PickKept(const std::vector<KeptText>& kept, std::string_view name) {
  const KeptText* exact = nullptr;
  const KeptText* folded = nullptr;
  for (const KeptText& k : kept) {
    if (k.key == name) exact = &k;
    else if (text::AsciiEqualFold(k.key, name) && (folded == nullptr || k.key >= folded->key)) folded = &k;
  }
  return exact != nullptr ? exact : folded;
}

// The model of an entry read quickly, as DecodeModel makes it from the
// parsed entry. Plain strings are taken as they stand; any other kept text
// goes through the parser.
Decoded DecodeKept(const std::vector<KeptText>& kept) {
  Decoded out;
  CatalogModel m;
  if (const KeptText* id = PickKept(kept, "id")) {
    if (auto s = PlainString(id->value)) {
      m.ID = *s;
    } else {
      auto v = json::Parse(id->value);
      if (!v) return {std::nullopt, true};
      auto s2 = StringOrNull(*v);
      if (!s2) return out;
      m.ID = std::move(*s2);
    }
  }
  if (const KeptText* eps = PickKept(kept, "endpoints"); eps != nullptr && eps->value != "null") {
    if (!PlainStrings(eps->value, m.Endpoints)) {
      m.Endpoints.clear();
      auto v = json::Parse(eps->value);
      if (!v) return {std::nullopt, true};
      const json::Array* list = v->asArray();
      if (list == nullptr) return out;
      for (const json::Value& e : *list) {
        auto s = StringOrNull(e);
        if (!s) return out;
        m.Endpoints.push_back(std::move(*s));
      }
    }
  }
  if (const KeptText* caps = PickKept(kept, "capabilities")) {
    std::string text;
    if (PlainCapabilities(caps->value, text)) {
      m.Capabilities = std::move(text);
      out.model = std::move(m);
      return out;
    }
    auto v = json::Parse(caps->value);
    if (!v) return {std::nullopt, true};
    auto raw = json::Encode(*v);
    if (!raw) return out;
    m.Capabilities = std::move(*raw);
  }
  out.model = std::move(m);
  return out;
}

}  // namespace

// The catalog arrives as one object whose "data" member (matched as the
// whole-document reader matches it: the exact key, else the last one
// equal to it regardless of case) holds the entries. The decoder follows
// only the document's outline: where a member's key, a member's value and
// each entry of a data array begin and end, tracked through strings and
// nesting. Each of those pieces is read by the JSON parser on its own,
// which judges every byte, so the verdict is the one the parser would give
// on the whole text; only the outline around the pieces is checked here.
struct CatalogDecoder::State {
  enum class Stage { kStart, kTop, kDone, kFailed };
  // Inside the top object: what the bytes since `unit` are.
  enum class Phase { kKey, kValue, kDataValue, kEntries, kAfterData };
  struct Candidate {
    std::string key;
    bool exact = false;
    enum class Kind { kNull, kOther, kArray } kind = Kind::kNull;
    bool badEntry = false;
    std::vector<CatalogModel> models;
  };

  Stage stage = Stage::kStart;
  Phase phase = Phase::kKey;
  std::string held;       // bytes kept from earlier pieces, from `unit` on
  std::string_view in;    // the bytes being scanned: held, or the new piece
  std::size_t pos = 0;    // next byte of `in` to look at
  std::size_t unit = 0;   // where the current key, value or entry starts
  std::size_t leading = 0;  // bytes before the top object
  std::size_t bom = 0;      // of those, byte-order mark bytes
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  bool anyMember = false;
  bool anyEntry = false;
  std::optional<Candidate> current;  // the data-like member being read
  std::optional<Candidate> best;     // the one the reader would pick so far
  // The entry at `pos` was read quickly (ReadEntry): only white space may
  // follow before its end.
  bool entryRead = false;
  // A quick reading that needed more text waits until there is this much
  // from the entry's start on, so a long entry is not read again for every
  // piece that arrives.
  std::size_t retryAt = 0;
  // Entries tend to be alike: one is not tried before there is as much
  // text as the last one took (up to 64 KiB, so that little is held after
  // an unusually long entry).
  std::size_t lastEntry = 0;
  bool waiting = false;  // the scan stopped at an entry to wait for text
  bool final = false;    // no more text comes
  std::vector<KeptText> kept;

  void fail() {
    stage = Stage::kFailed;
    held.clear();
    held.shrink_to_fit();
    in = {};
    current.reset();
    best.reset();
  }

  std::string_view piece(std::size_t end) const { return in.substr(unit, end - unit); }

  static bool blank(std::string_view t) {
    for (char c : t)
      if (!json::IsSpace(c)) return false;
    return true;
  }

  // One piece read as a whole document would read it there: a byte-order
  // mark, which the parser skips only at the very start, is an error here.
  static std::optional<json::Value> parsePiece(std::string_view t, json::KeepMember keep = nullptr) {
    if (t.starts_with(kByteOrderMark)) return std::nullopt;
    auto v = json::Parse(t, {.keepMember = keep});
    if (!v) return std::nullopt;
    return std::move(*v);
  }

  void commit() {
    Candidate& c = *current;
    // The exact key wins, a later duplicate over an earlier one; among keys
    // equal regardless of case, the last in byte order.
    if (!best || c.exact || (!best->exact && c.key >= best->key)) best = std::move(c);
    current.reset();
  }

  bool endKey(std::size_t end) {
    auto k = parsePiece(piece(end));
    if (!k || !k->isString()) return false;
    anyMember = true;
    const std::string& key = *k->asStringPtr();
    const bool exact = key == "data";
    if (exact || text::EqualFold(key, "data")) {
      current = Candidate{key, exact, Candidate::Kind::kNull, false, {}};
      phase = Phase::kDataValue;
    } else {
      phase = Phase::kValue;
    }
    return true;
  }

  // The end of a member (at a comma or the closing brace of the top object).
  bool endMember(std::size_t end, bool closing) {
    switch (phase) {
      case Phase::kKey: return closing && !anyMember && blank(piece(end));
      case Phase::kValue: return parsePiece(piece(end)).has_value();
      case Phase::kDataValue: {
        auto v = parsePiece(piece(end));
        if (!v) return false;
        current->kind = v->isNull() ? Candidate::Kind::kNull : Candidate::Kind::kOther;
        commit();
        return true;
      }
      case Phase::kAfterData: return true;
      case Phase::kEntries: return false;
    }
    return false;
  }

  // An entry read quickly, taken as endEntry takes one the parser read.
  // False, changing nothing, when a kept member does not parse on its own
  // (the parser then reads the whole entry).
  bool takeEntry() {
    Candidate& c = *current;
    if (c.badEntry) {
      anyEntry = true;
      return true;
    }
    const Decoded d = DecodeKept(kept);
    if (d.unsure) return false;
    anyEntry = true;
    if (d.model) {
      c.models.push_back(std::move(*d.model));
    } else {
      c.badEntry = true;
      c.models.clear();
    }
    return true;
  }

  // The end of one entry of a data array (at a comma or its closing bracket).
  bool endEntry(std::size_t end, bool closing) {
    if (entryRead) {
      entryRead = false;
      return true;
    }
    const std::string_view t = piece(end);
    if (blank(t)) return closing && !anyEntry;
    anyEntry = true;
    // Long descriptions and pricing tables are checked but never decoded.
    auto v = parsePiece(t, KeptKey);
    if (!v) return false;
    Candidate& c = *current;
    if (c.badEntry) return true;
    if (auto m = DecodeModel(*v)) {
      c.models.push_back(std::move(*m));
    } else {
      c.badEntry = true;
      c.models.clear();
    }
    return true;
  }

  // How many bytes more the scan waits for before it goes on.
  std::size_t wanted() const {
    if (!waiting) return 0;
    const std::size_t want = pos + std::max(retryAt, lastEntry);
    return want > in.size() ? want - in.size() : 0;
  }

  void scan() {
    waiting = false;
    for (; pos < in.size() && stage != Stage::kFailed; ++pos) {
      const char c = in[pos];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        } else {
          // Most of a catalog is the text of strings: skip it a word at a time.
          // The lowest flagged byte of a word is exact, so the scan lands on
          // the quote or backslash itself.
          std::size_t i = pos + 1;
          while (i + 8 <= in.size()) {
            const std::uint64_t w = swar::Load(in.data() + i);
            if (const std::uint64_t hit = swar::Equal(w, '"') | swar::Equal(w, '\\')) {
              if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(hit)) / 8;
              break;
            }
            i += 8;
          }
          pos = i - 1;
        }
        continue;
      }
      if (stage == Stage::kStart) {
        unit = pos + 1;
        if (bom == leading && bom < kByteOrderMark.size() && c == kByteOrderMark[bom]) {
          ++bom;
          ++leading;
          continue;
        }
        if (bom > 0 && bom < kByteOrderMark.size()) return fail();
        ++leading;
        if (json::IsSpace(c)) continue;
        if (c != '{') return fail();
        stage = Stage::kTop;
        phase = Phase::kKey;
        depth = 1;
        continue;
      }
      if (stage == Stage::kDone) {
        unit = pos + 1;
        if (!json::IsSpace(c)) return fail();
        continue;
      }
      // After a data array only its member's end may follow.
      if (phase == Phase::kAfterData && !json::IsSpace(c) && c != ',' && c != '}') return fail();
      if (phase == Phase::kEntries && depth == 2) {
        if (entryRead) {
          if (!json::IsSpace(c) && c != ',' && c != ']') return fail();
        } else if (c == '{' && blank(piece(pos))) {
          // Most entries are read here without the parser; an entry this
          // reading is unsure of goes the parser's way below.
          if (!final && in.size() - pos < std::max(retryAt, lastEntry)) {
            waiting = true;
            return;
          }
          std::size_t len = 0;
          const Quick q = ReadEntry(in.substr(pos), len, kept);
          if (q == Quick::kNeedMore) {
            // Text that ends inside an entry is no catalog.
            if (final) return fail();
            retryAt = 2 * (in.size() - pos);
            waiting = true;
            return;
          }
          retryAt = 0;
          if (q == Quick::kRead && takeEntry()) {
            entryRead = true;
            lastEntry = std::min<std::size_t>(len, 64 * 1024);
            pos += len - 1;
            continue;
          }
        }
      }
      switch (c) {
        case '"':
          inString = true;
          break;
        case '{':
        case '[':
          if (phase == Phase::kDataValue && depth == 1 && c == '[' && blank(piece(pos))) {
            phase = Phase::kEntries;
            current->kind = Candidate::Kind::kArray;
            anyEntry = false;
            depth = 2;
            unit = pos + 1;
            break;
          }
          if (++depth > json::MaxDepth) return fail();
          break;
        case '}':
        case ']':
          if (depth == 1) {
            if (c != '}' || !endMember(pos, true)) return fail();
            depth = 0;
            stage = Stage::kDone;
            unit = pos + 1;
          } else if (depth == 2 && phase == Phase::kEntries) {
            if (c != ']' || !endEntry(pos, true)) return fail();
            commit();
            phase = Phase::kAfterData;
            depth = 1;
          } else {
            --depth;
          }
          break;
        case ',':
          if (depth == 1) {
            if (!endMember(pos, false)) return fail();
            phase = Phase::kKey;
            unit = pos + 1;
          } else if (depth == 2 && phase == Phase::kEntries) {
            if (!endEntry(pos, false)) return fail();
            unit = pos + 1;
          }
          break;
        case ':':
          if (depth == 1 && phase == Phase::kKey) {
            if (!endKey(pos)) return fail();
            unit = pos + 1;
          }
          break;
        default:
          break;
      }
    }
  }
};

CatalogDecoder::CatalogDecoder() : s_(std::make_unique<State>()) {}
CatalogDecoder::~CatalogDecoder() = default;

void CatalogDecoder::feed(std::string_view bytes) {
  State& s = *s_;
  if (s.stage == State::Stage::kFailed) return;
  // A piece is scanned where it lies. What is held from earlier pieces
  // (mostly the start of an entry) is first completed from this one a
  // slice at a time, so little more of it is copied than the held piece
  // needs; once nothing held is needed, the rest is scanned in place.
  const std::size_t heldBefore = s.held.size();
  std::size_t taken = 0;
  bool direct = heldBefore == 0;
  while (!direct && taken < bytes.size()) {
    const std::size_t n = std::min(bytes.size() - taken, std::max({s.held.size(), std::size_t{4096}, s.wanted()}));
    s.held.append(bytes.substr(taken, n));
    taken += n;
    s.in = s.held;
    s.scan();
    if (s.stage == State::Stage::kFailed) return;
    if (s.unit >= heldBefore) {
      s.unit -= heldBefore;
      s.pos -= heldBefore;
      s.held.clear();
      direct = true;
    }
  }
  if (direct) {
    s.in = bytes;
    s.scan();
    if (s.stage == State::Stage::kFailed) return;
    s.held.assign(s.in.substr(s.unit));
  } else {
    s.held.erase(0, s.unit);
  }
  s.in = {};
  s.pos -= s.unit;
  s.unit = 0;
}

Result<std::vector<CatalogModel>> CatalogDecoder::finish() {
  State& s = *s_;
  if (s.stage != State::Stage::kFailed) {
    s.final = true;
    s.in = s.held;
    s.scan();
  }
  if (s.stage != State::Stage::kDone) return Fail(Error("invalid model catalog JSON"));
  if (!s.best || s.best->kind == State::Candidate::Kind::kNull)
    return Fail(Error("model catalog has no data array"));
  if (s.best->kind != State::Candidate::Kind::kArray || s.best->badEntry)
    return Fail(Error("invalid model catalog JSON"));
  return std::move(s.best->models);
}

std::string AnthropicBaseURL(std::string_view baseURL) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  if (baseURL.ends_with("/v1")) baseURL.remove_suffix(3);
  return std::string(baseURL);
}

std::string OpenAIBaseURL(std::string_view baseURL) { return AnthropicBaseURL(baseURL) + "/v1"; }

Result<std::vector<CatalogModel>> FetchCatalog(const Context& ctx, const http::Client& client,
                                               const credentials::Creds& creds) {
  const Context reqCtx = ctx.WithTimeout(kCatalogTimeout);
  http::Request req;
  req.method = "GET";
  req.url = OpenAIBaseURL(creds.BaseURL) + "/models";
  req.headers.push_back(gateway::BearerHeader(creds.Credential()));
  // One byte more than allowed, so an oversized catalog is noticed. The
  // body is decoded as it arrives and never held whole.
  req.maxBody = MaxCatalogBody + 1;
  req.maxErrorBody = 0;
  CatalogDecoder decoder;
  std::size_t received = 0;
  req.onBody = [&](std::string_view bytes) {
    received += bytes.size();
    if (received <= MaxCatalogBody) decoder.feed(bytes);
  };

  auto resp = gateway::Send(reqCtx, req, client);
  if (!resp) return Fail(resp.error());
  if (gateway::IsRedirect(resp->status)) return Fail(gateway::ErrRedirected);
  if (resp->status != 200) return Fail(Errorf("GET /v1/models: HTTP %d", resp->status));
  // The size is ruled on before the text.
  if (resp->truncated || received > MaxCatalogBody) return Fail(Error("model catalog exceeds 4 MiB"));
  return decoder.finish();
}

bool ChatCapable(const CatalogModel& m) {
  for (const std::string& e : m.Endpoints)
    if (e == kChatEndpoint) return true;
  if (!m.Capabilities) return false;
  // The usual shapes are read without the parser.
  bool object = false;
  PlainItems items;
  if (ReadPlainItems(*m.Capabilities, object, items)) {
    bool chat = false;
    for (const auto& [key, value] : items) {
      if (object && key == "chat") chat = value == "true";
      if (!object && key == "chat") chat = true;
    }
    return chat;
  }
  auto caps = json::Parse(*m.Capabilities);
  if (!caps) return false;

  if (const json::Array* list = caps->asArray()) {
    bool chat = false;
    for (const json::Value& c : *list) {
      auto s = StringOrNull(c);
      if (!s) return false;  // one element of another type spoils the whole list
      if (*s == "chat") chat = true;
    }
    return chat;
  }
  if (const json::Object* obj = caps->asObject()) {
    bool chat = false;
    for (const auto& [key, value] : *obj) {
      if (!value.isNull() && !value.isBool()) return false;
      if (key == "chat") chat = value.asBool().value_or(false);
    }
    return chat;
  }
  return false;
}

CatalogResult CatalogStatus(const Context& ctx, const credentials::Creds& creds, const http::Client& client,
                            std::ostream& warn) {
  CatalogResult out;
  for (std::string_view m : GatewayModels) out.Models.emplace_back(m);

  auto catalog = FetchCatalog(ctx, client, creds);
  if (!catalog) {
    warn << Format("warning: model catalog unavailable; using tavrin-select and tavrin-flash (%s)\n",
                   SafeText(catalog.error().message(), creds.Credential()));
    return out;
  }
  std::set<std::string> seen = {"tavrin-select", "tavrin-flash", "tavrin-free", "free"};
  for (const CatalogModel& m : *catalog) {
    const std::string id(text::TrimSpace(m.ID));
    if (id.empty()) continue;
    // Each test only leaves models out, so the cheapest goes first.
    if (!ChatCapable(m)) continue;  // a later chat-capable twin may still come
    // IDs are printed, written into OpenCode's files and handed to the tool:
    // one holding control or invisible characters, the user's credential or
    // token-shaped text is no usable model ID, so it is never offered.
    if (gateway::RedactCredentials(gateway::SanitizeText(id), creds.Credential()) != id) continue;
    const std::string norm = NormalizeModelID(id);
    if (seen.contains(norm)) continue;
    seen.insert(norm);
    out.Models.push_back(id);
  }
  out.Available = true;
  return out;
}

bool HasExactModelID(const json::Object& models, std::string_view id) { return models.contains(id); }

bool HasModelID(const json::Object& models, std::string_view id) {
  const std::string want = NormalizeModelID(id);
  for (const auto& [key, value] : models)
    if (NormalizeModelID(key) == want) return true;
  return false;
}

}  // namespace tavrin::launch
