// The value type and the parser. The grammar is checked by nlohmann/json's
// event parser; alongside it a cursor walks the same text token by token, so
// each value's exact source span is known: number literals come out as
// written, raw member texts are exact, and the end of the first value is
// where the cursor stops.
#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/json_internal.hpp"

namespace tavrin::json {

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kNull: return "null";
    case Type::kBool: return "boolean";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "value";
}


namespace {
// nlohmann quotes the bytes it last read ("; last read: '...'"). Those bytes
// may be part of a secret in a damaged credentials file, or control
// characters, so they never go into a message.
std::string WithoutInputEcho(std::string_view what) {
  constexpr std::string_view kLead = "; last read: '";
  const std::size_t start = what.find(kLead);
  if (start == std::string_view::npos) return std::string(what);
  std::string out(what.substr(0, start));
  constexpr std::string_view kExpected = "'; expected ";
  const std::size_t expected = what.rfind(kExpected);
  if (expected != std::string_view::npos && expected >= start + kLead.size())
    out += what.substr(expected + 1);
  return out;
}
}  // namespace


const Error ErrNoValue("unexpected end of JSON input");
const Error ErrTrailingData("unexpected trailing data");

// ---------------------------------------------------------------------------
// Object

namespace {
bool KeyBelow(const Object::value_type& member, std::string_view key) { return member.first < key; }
}  // namespace

Object::Object(std::initializer_list<value_type> init) {
  m_.reserve(init.size());
  for (const value_type& member : init) try_emplace(member.first, member.second);
}

Object::iterator Object::lower_bound(std::string_view key) { return std::lower_bound(m_.begin(), m_.end(), key, KeyBelow); }

Object::const_iterator Object::lower_bound(std::string_view key) const {
  return std::lower_bound(m_.begin(), m_.end(), key, KeyBelow);
}

Object::iterator Object::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != m_.end() && it->first == key ? it : m_.end();
}

Object::const_iterator Object::find(std::string_view key) const {
  auto it = lower_bound(key);
  return it != m_.end() && it->first == key ? it : m_.end();
}

Value& Object::at(std::string_view key) {
  auto it = find(key);
  if (it == m_.end()) throw std::out_of_range("json::Object::at: no such member");
  return it->second;
}

const Value& Object::at(std::string_view key) const {
  auto it = find(key);
  if (it == m_.end()) throw std::out_of_range("json::Object::at: no such member");
  return it->second;
}

Value& Object::operator[](std::string_view key) { return try_emplace(key).first->second; }

std::pair<Object::iterator, bool> Object::insert(value_type member) {
  auto it = lower_bound(member.first);
  if (it != m_.end() && it->first == member.first) return {it, false};
  return {m_.insert(it, std::move(member)), true};
}

Object::size_type Object::erase(std::string_view key) {
  auto it = find(key);
  if (it == m_.end()) return 0;
  m_.erase(it);
  return 1;
}

Object::iterator Object::placeFor(const_iterator hint, std::string_view key) {
  // Right when the member before the hint is below the key and the one at
  // it is not: members added in order (copies, templates) cost no search.
  const auto at = m_.begin() + (hint - m_.cbegin());
  if ((at == m_.begin() || std::prev(at)->first < key) && (at == m_.end() || !(at->first < key))) return at;
  return lower_bound(key);
}

bool Object::operator==(const Object& other) const {
  if (m_.size() != other.m_.size()) return false;
  for (std::size_t i = 0; i < m_.size(); ++i)
    if (m_[i].first != other.m_[i].first || !(m_[i].second == other.m_[i].second)) return false;
  return true;
}

Object Object::FromParsed(Members& scratch, std::size_t base) {
  value_type* const first = scratch.data() + base;
  const std::size_t n = scratch.size() - base;
  bool ordered = true;  // sorted, no key twice
  for (std::size_t i = 1; i < n && ordered; ++i) ordered = first[i - 1].first < first[i].first;
  Object o;
  o.m_.reserve(n);
  if (ordered) {
    for (std::size_t i = 0; i < n; ++i) o.m_.push_back(std::move(first[i]));
  } else {
    // The reading order sorted by key, stable so that a key read twice
    // keeps its occurrences in reading order; each member then moves once.
    // Most objects are small: their order needs no memory of its own.
    std::uint32_t small[32];
    std::vector<std::uint32_t> large;
    std::uint32_t* order = small;
    if (n > std::size(small)) {
      large.resize(n);
      order = large.data();
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    auto below = [first](std::uint32_t a, std::uint32_t b) { return first[a].first < first[b].first; };
    if (n <= std::size(small)) {
      for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && below(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    } else {
      std::stable_sort(order, order + n, below);
    }
    // Of equal keys the last one read wins.
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 1 < n && first[order[k]].first == first[order[k + 1]].first) continue;
      o.m_.push_back(std::move(first[order[k]]));
    }
  }
  scratch.erase(scratch.begin() + static_cast<std::ptrdiff_t>(base), scratch.end());
  return o;
}

// ---------------------------------------------------------------------------
// Value

namespace {

bool HasNestedContainer(const Array& a) {
  for (const Value& v : a) {
    if (const Array* c = v.asArray(); c && !c->empty()) return true;
    if (const Object* o = v.asObject(); o && !o->empty()) return true;
  }
  return false;
}

bool HasNestedContainer(const Object& o) {
  for (const auto& [k, v] : o) {
    if (const Array* c = v.asArray(); c && !c->empty()) return true;
    if (const Object* m = v.asObject(); m && !m->empty()) return true;
  }
  return false;
}

// Moves the non-empty containers among `v`'s children to `out`, so that
// destroying `v` afterwards touches only one level.
void DetachChildren(Value& v, std::vector<Value>& out) {
  auto take = [&out](Value& child) {
    const Array* a = child.asArray();
    const Object* o = child.asObject();
    if ((a && !a->empty()) || (o && !o->empty())) out.push_back(std::move(child));
  };
  if (Array* a = v.asArray()) {
    for (Value& c : *a) take(c);
  } else if (Object* o = v.asObject()) {
    for (auto& [k, c] : *o) take(c);
  }
}

const Value& NullValue() {
  static const Value* const null = new Value();
  return *null;
}

}  // namespace

Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

Value::Value(const Value& other) {
  // An explicit work list instead of recursion: documents may be deep.
  std::vector<std::pair<Value*, const Value*>> work{{this, &other}};
  while (!work.empty()) {
    auto [dst, src] = work.back();
    work.pop_back();
    if (src->raw_) dst->raw_ = std::make_unique<std::string>(*src->raw_);
    if (const Array* sa = src->asArray()) {
      Array& da = dst->v_.emplace<Array>(sa->size());
      for (std::size_t i = 0; i < sa->size(); ++i) work.emplace_back(&da[i], &(*sa)[i]);
    } else if (const Object* so = src->asObject()) {
      Object& dobj = dst->v_.emplace<Object>();
      // Reserved whole, so the members' addresses stay put while it fills.
      dobj.reserve(so->size());
      for (const auto& [k, v] : *so) {
        auto it = dobj.emplace_hint(dobj.end(), k, Value());
        work.emplace_back(&it->second, &v);
      }
    } else {
      dst->v_ = src->v_;
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // A scalar or an empty container holds no tree that `other` could live
  // in, so it can take `other` over in place.
  const Array* a = asArray();
  const Object* o = asObject();
  if ((!a || a->empty()) && (!o || o->empty())) {
    v_ = std::move(other.v_);
    raw_ = std::move(other.raw_);
    return *this;
  }
  // Take `other` out first: it may live inside this value's own tree.
  Value taken(std::move(other));
  std::swap(v_, taken.v_);
  std::swap(raw_, taken.raw_);
  return *this;
}

namespace {
// How many destructors are tearing down containers on this thread right now.
thread_local int destroyDepth = 0;
constexpr int kRecursiveDestroyDepth = 64;
}  // namespace

Value::~Value() {
  // Shallow trees are torn down by plain recursion, which touches each node
  // once; only past a modest depth does the explicit work list take over, so
  // deep documents still cannot exhaust the stack.
  if (!asArray() && !asObject()) return;
  if (destroyDepth < kRecursiveDestroyDepth) {
    ++destroyDepth;
    v_ = std::monostate{};
    --destroyDepth;
    return;
  }
  bool deep = false;
  if (const Array* a = asArray()) deep = HasNestedContainer(*a);
  else if (const Object* o = asObject()) deep = HasNestedContainer(*o);
  if (!deep) return;
  std::vector<Value> pending;
  DetachChildren(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    DetachChildren(v, pending);
  }
}

Value Value::Bool(bool b) {
  Value v;
  v.v_ = b;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.v_ = std::move(s);
  return v;
}

Value Value::NumberLiteral(std::string literal) {
  Value v;
  v.v_ = NumberText{std::move(literal)};
  return v;
}

Value Value::Number(double d) { return NumberLiteral(FormatNumber(d)); }

Value Value::Integer(std::int64_t i) { return NumberLiteral(std::to_string(i)); }

Type Value::type() const {
  switch (v_.index()) {
    case 1: return Type::kBool;
    case 2: return Type::kNumber;
    case 3: return Type::kString;
    case 4: return Type::kArray;
    case 5: return Type::kObject;
    default: return Type::kNull;
  }
}

std::optional<bool> Value::asBool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::string> Value::asString() const {
  if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
  return std::nullopt;
}

std::string Value::stringOr(std::string_view fallback) const {
  if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
  return std::string(fallback);
}

std::optional<std::string> Value::numberLiteral() const {
  if (const NumberText* n = std::get_if<NumberText>(&v_)) return n->literal;
  return std::nullopt;
}

const std::string* Value::asStringPtr() const { return std::get_if<std::string>(&v_); }

const std::string* Value::numberLiteralPtr() const {
  const NumberText* n = std::get_if<NumberText>(&v_);
  return n ? &n->literal : nullptr;
}

std::optional<double> Value::asDouble() const {
  const NumberText* n = std::get_if<NumberText>(&v_);
  if (!n) return std::nullopt;
  return detail::LiteralToDouble(n->literal);
}

const Array* Value::asArray() const { return std::get_if<Array>(&v_); }
Array* Value::asArray() { return std::get_if<Array>(&v_); }
const Object* Value::asObject() const { return std::get_if<Object>(&v_); }
Object* Value::asObject() { return std::get_if<Object>(&v_); }

const Value* Value::find(std::string_view key) const {
  const Object* o = asObject();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  Object* o = asObject();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

const Value& Value::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : NullValue();
}

bool Value::set(std::string key, Value v) {
  if (isNull()) v_.emplace<Object>();
  Object* o = asObject();
  if (!o) return false;
  o->insert_or_assign(std::move(key), std::move(v));
  raw_.reset();
  return true;
}

bool Value::erase(std::string_view key) {
  Object* o = asObject();
  if (!o) return false;
  auto it = o->find(key);
  if (it == o->end()) return false;
  o->erase(it);
  raw_.reset();
  return true;
}

const std::string& Value::raw() const {
  static const std::string* const none = new std::string();
  return raw_ ? *raw_ : *none;
}

bool Value::operator==(const Value& other) const {
  std::vector<std::pair<const Value*, const Value*>> work{{this, &other}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a->v_.index() != b->v_.index()) return false;
    if (const Array* aa = a->asArray()) {
      const Array& ba = *b->asArray();
      if (aa->size() != ba.size()) return false;
      for (std::size_t i = 0; i < aa->size(); ++i) work.emplace_back(&(*aa)[i], &ba[i]);
    } else if (const Object* ao = a->asObject()) {
      const Object& bo = *b->asObject();
      if (ao->size() != bo.size()) return false;
      for (auto ia = ao->begin(), ib = bo.begin(); ia != ao->end(); ++ia, ++ib) {
        if (ia->first != ib->first) return false;
        work.emplace_back(&ia->second, &ib->second);
      }
    } else if (a->v_ != b->v_) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parsing

namespace detail {

bool SanitizeUTF8(std::string_view in, std::string& out) {
  std::size_t i = SkipASCIIWords(in, 0);
  // Most text is ASCII: skip runs of it without decoding.
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = ValidSequenceLength(in, i);
    if (n == 0) break;
    i += n;
    i = SkipASCIIWords(in, i);
  }
  if (i == in.size()) return false;
  out.assign(in.substr(0, i));
  while (i < in.size()) {
    const std::size_t n = ValidSequenceLength(in, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(in.substr(i, n));
      i += n;
    }
  }
  return true;
}

std::size_t ScanNumber(std::string_view s, std::size_t i) {
  auto digits = [&] {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') ++i;  // a leading zero stands alone
  else digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    digits();
  }
  return i;
}

std::size_t ScanString(std::string_view s, std::size_t i) {
  ++i;  // opening quote
  while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
  return i < s.size() ? i + 1 : s.size();
}

std::optional<double> LiteralToDouble(std::string_view literal) {
  if (!IsNumberLiteral(literal)) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc() && end == literal.data() + literal.size()) return d;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: a tiny magnitude reads as zero, a huge one has no double.
  // The power of ten of the first significant digit tells which.
  const bool negative = literal.front() == '-';
  std::string_view body = literal.substr(negative ? 1 : 0);
  const std::size_t e = body.find_first_of("eE");
  std::string_view mantissa = body.substr(0, e);
  const std::size_t point = mantissa.find('.');
  std::string_view intPart = mantissa.substr(0, point);
  std::string_view fracPart = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  long long lead = 0;
  const std::size_t firstInt = intPart.find_first_not_of('0');
  if (firstInt != std::string_view::npos) {
    lead = static_cast<long long>(intPart.size() - firstInt) - 1;
  } else {
    const std::size_t firstFrac = fracPart.find_first_not_of('0');
    if (firstFrac == std::string_view::npos) return negative ? -0.0 : 0.0;
    lead = -static_cast<long long>(firstFrac) - 1;
  }
  bool tiny = lead < 0;
  if (e != std::string_view::npos) {
    std::string_view expText = body.substr(e + 1);
    const bool expNegative = expText.starts_with('-');
    if (expText.starts_with('+') || expNegative) expText.remove_prefix(1);
    long long exp = 0;
    auto r = std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    if (r.ec != std::errc()) tiny = expNegative;  // exponent beyond any range
    else tiny = lead + (expNegative ? -exp : exp) < 0;
  }
  if (tiny) return negative ? -0.0 : 0.0;
  return std::nullopt;
}

}  // namespace detail

namespace {
bool Digit(char c) { return c >= '0' && c <= '9'; }

// `cp`, a code point below U+10000 and no surrogate, in UTF-8.
void AppendBMP(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character each one-letter escape stands for.
constexpr auto kEscaped = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();
}  // namespace

bool ReadNumber(std::string_view t, std::size_t& i, NumberShape& shape) {
  const std::size_t start = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && Digit(t[i])) ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t intStart = i;
  if (i < t.size() && t[i] == '0') ++i;  // a leading zero stands alone
  else if (digits() == 0) return false;
  const std::size_t intDigits = i - intStart;
  std::size_t fracDigits = 0;
  std::size_t fracZeros = 0;  // leading zeros of the fraction
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t fracStart = i;
    fracDigits = digits();
    if (fracDigits == 0) return false;
    while (fracZeros < fracDigits && t[fracStart + fracZeros] == '0') ++fracZeros;
  }
  shape.exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
    shape.exponent = true;
  }
  const std::string_view literal = t.substr(start, i - start);
  // Only an exponent or hundreds of digits take a literal beyond a double's
  // reach, and which of those the event parser takes for numbers is its
  // call.
  if (shape.exponent || literal.size() > 300) {
    double d = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), d).ec != std::errc()) return false;
  }
  // At most 15 significant digits name one double and no shorter text names
  // it, so where ECMAScript writes it in plain decimals (no trailing zero of
  // a fraction, 1e-6 and up) such a literal is its own shortest form.
  shape.shortest = false;
  if (!shape.exponent) {
    if (fracDigits == 0) shape.shortest = intDigits <= 15;
    else if (t[i - 1] != '0')
      shape.shortest = t[intStart] == '0' ? fracZeros <= 5 && fracDigits - fracZeros <= 15 : intDigits + fracDigits <= 15;
  }
  return true;
}

bool ReadEscape(std::string_view t, std::size_t& i, std::string* out) {
  if (++i >= t.size()) return false;
  switch (t[i]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      if (out) *out += kEscaped[static_cast<unsigned char>(t[i])];
      break;
    case 'u': {
      if (t.size() - i < 5) return false;
      unsigned cp = 0;
      for (std::size_t k = 1; k <= 4; ++k) {
        const char h = t[i + k];
        unsigned nibble = 0;
        if (Digit(h)) nibble = static_cast<unsigned>(h - '0');
        else if (h >= 'a' && h <= 'f') nibble = static_cast<unsigned>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') nibble = static_cast<unsigned>(h - 'A' + 10);
        else return false;
        cp = cp << 4 | nibble;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) return false;
      if (out) AppendBMP(*out, cp);
      i += 4;
      break;
    }
    default: return false;
  }
  ++i;
  return true;
}

bool IsNumberLiteral(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

namespace {
// The items of `scratch` from `base` on, moved into a list of their own of
// exactly their number, and dropped from `scratch`.
template <class List>
List TakeTail(List& scratch, std::size_t base) {
  const auto from = scratch.begin() + static_cast<std::ptrdiff_t>(base);
  List out(std::make_move_iterator(from), std::make_move_iterator(scratch.end()));
  scratch.erase(from, scratch.end());
  return out;
}
}  // namespace

// Receives nlohmann's events and builds the Value; its cursor follows the
// text so that every value's source span is known.
class Builder {
 public:
  Builder(std::string_view text, bool keepRaw) : text_(text), keepRaw_(keepRaw) {
    // nlohmann skips a byte-order mark at the very start; so does the cursor.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  using JsonT = nlohmann::json;

  bool null() { return scalar(Value(), 4); }
  bool boolean(bool b) { return scalar(Value::Bool(b), b ? 4 : 5); }
  bool number_integer(JsonT::number_integer_t) { return number(); }
  bool number_unsigned(JsonT::number_unsigned_t) { return number(); }
  bool number_float(JsonT::number_float_t, const std::string&) { return number(); }
  bool string(std::string& s) {
    skipSeparators();
    const std::size_t start = pos_;
    pos_ = detail::ScanString(text_, pos_);
    return finish(Value::String(std::move(s)), start);
  }
  bool binary(JsonT::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& k) {
    skipSeparators();
    pos_ = detail::ScanString(text_, pos_);
    members_.emplace_back().first = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // nlohmann puts "[json.exception.parse_error.101] " in front.
    if (what.starts_with("[json.exception.")) {
      const std::size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = WithoutInputEcho(what);
    return false;
  }

  std::optional<std::string>& error() { return error_; }
  Value& root() { return root_; }
  // Offset just past the first complete value.
  std::size_t end() const { return pos_; }

 private:
  // An open container: where its members or elements begin in the scratch
  // lists below, and where its text begins.
  struct Frame {
    std::size_t base = 0;
    std::size_t start = 0;
    bool object = false;
  };

  void skipSeparators() {
    while (pos_ < text_.size() && (IsSpace(text_[pos_]) || text_[pos_] == ',' || text_[pos_] == ':')) ++pos_;
  }
  bool scalar(Value v, std::size_t width) {
    skipSeparators();
    const std::size_t start = pos_;
    pos_ = std::min(text_.size(), pos_ + width);
    return finish(std::move(v), start);
  }
  bool number() {
    skipSeparators();
    const std::size_t start = pos_;
    pos_ = detail::ScanNumber(text_, pos_);
    return finish(Value::NumberLiteral(std::string(text_.substr(start, pos_ - start))), start);
  }
  bool open(bool object) {
    if (stack_.size() >= static_cast<std::size_t>(MaxDepth)) {
      error_ = "exceeded max depth";
      return false;
    }
    skipSeparators();
    stack_.push_back(Frame{object ? members_.size() : elements_.size(), pos_, object});
    ++pos_;
    return true;
  }
  bool close() {
    skipSeparators();
    ++pos_;
    const Frame f = stack_.back();
    stack_.pop_back();
    Value v;
    if (f.object) v.v_ = Object::FromParsed(members_, f.base);
    else v.v_ = TakeTail(elements_, f.base);
    return finish(std::move(v), f.start);
  }
  bool finish(Value v, std::size_t start) {
    if (keepRaw_ && stack_.size() <= static_cast<std::size_t>(MaxRawDepth))
      v.raw_ = std::make_unique<std::string>(text_.substr(start, pos_ - start));
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    if (stack_.back().object) members_.back().second = std::move(v);
    else elements_.push_back(std::move(v));
    return true;
  }

  std::string_view text_;
  bool keepRaw_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  // The members and elements of every open container, innermost last.
  Object::Members members_;
  Array elements_;
  Value root_;
  std::optional<std::string> error_;
};

// Reads well-formed text in a single pass, straight into Values: several
// times faster than the event parser on the megabyte configuration files
// and model catalogs this program edits. It accepts only what it is sure
// the event parser accepts, with the same result; on anything else it
// gives up and leaves the verdict (and the wording of the error) to that
// parser.
class DirectParser {
 public:
  DirectParser(std::string_view text, bool keepRaw, KeepMember keep)
      : t_(text), keepRaw_(keepRaw), keep_(keep) {
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
  }

  std::optional<Value> run(std::size_t* end) {
    Value v;
    std::size_t start = 0;
    for (;;) {
      // A value is due.
      skipSpace();
      if (i_ >= t_.size()) return std::nullopt;
      start = i_;
      const char c = t_[i_];
      if (c == '{' || c == '[') {
        if (stack_.size() >= static_cast<std::size_t>(MaxDepth)) return std::nullopt;
        const bool object = c == '{';
        ++i_;
        skipSpace();
        if (i_ < t_.size() && t_[i_] == (object ? '}' : ']')) {
          ++i_;
          v.raw_.reset();
          if (object) v.v_.emplace<Object>();
          else v.v_.emplace<Array>();
        } else {
          stack_.push_back(Frame{object ? members_.size() : elements_.size(), start, object});
          if (object && !memberKey()) return std::nullopt;
          continue;
        }
      } else if (!scalar(v)) {
        return std::nullopt;
      }
      // `v` is complete: hand it to its container, closing every container
      // that ends right after it.
      for (;;) {
        if (keepRaw_ && stack_.size() <= static_cast<std::size_t>(MaxRawDepth))
          v.raw_ = std::make_unique<std::string>(t_.data() + start, i_ - start);
        if (stack_.empty()) {
          if (end) *end = i_;
          return v;
        }
        const Frame top = stack_.back();
        if (skipping_) {
          // Everything inside a member left out goes, and so does the member.
          if (stack_.size() == 1) skipping_ = false;
        } else if (top.object) {
          members_.back().second = std::move(v);
        } else {
          elements_.push_back(std::move(v));
        }
        skipSpace();
        if (i_ >= t_.size()) return std::nullopt;
        const char next = t_[i_++];
        if (next == ',') {
          if (top.object && !memberKey()) return std::nullopt;
          break;
        }
        if (next != (top.object ? '}' : ']')) return std::nullopt;
        v.raw_.reset();
        if (top.object) v.v_ = Object::FromParsed(members_, top.base);
        else v.v_ = TakeTail(elements_, top.base);
        start = top.start;
        stack_.pop_back();
      }
    }
  }

 private:
  // An open container: where its members or elements begin in the scratch
  // lists, and where its text begins.
  struct Frame {
    std::size_t base = 0;
    std::size_t start = 0;
    bool object = false;
  };

  void skipSpace() { i_ = SkipSpace(t_, i_); }

  // `"key" :` of the next member, as a new member of the open object
  // (none inside a member left out).
  bool memberKey() {
    skipSpace();
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    if (skipping_) {
      if (!skipString()) return false;
    } else {
      members_.emplace_back();
      if (!string(members_.back().first)) return false;
      if (keep_ && stack_.size() == 1 && !keep_(members_.back().first)) {
        members_.pop_back();
        skipping_ = true;
      }
    }
    skipSpace();
    if (i_ >= t_.size() || t_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool scalar(Value& v) {
    switch (t_[i_]) {
      case '"': {
        v.raw_.reset();
        if (skipping_) {
          v.v_.emplace<std::monostate>();
          return skipString();
        }
        // Decoded straight into the value: no temporary string to move.
        return string(v.v_.emplace<std::string>());
      }
      case 't': return literal("true", Value::Bool(true), v);
      case 'f': return literal("false", Value::Bool(false), v);
      case 'n': return literal("null", Value(), v);
      default: return number(v);
    }
  }

  bool literal(std::string_view word, Value value, Value& v) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    v = std::move(value);
    return true;
  }

  bool number(Value& v) {
    const std::size_t start = i_;
    NumberShape shape;
    if (!ReadNumber(t_, i_, shape)) return false;
    v.raw_.reset();
    v.v_.emplace<Value::NumberText>().literal.assign(t_.data() + start, i_ - start);
    return true;
  }

  // The string at t_[i_] (an opening quote), checked as `string` checks it
  // but not kept: for members the caller leaves out.
  bool skipString() {
    skipped_.clear();
    return string(skipped_);
  }

  // The string at t_[i_] (an opening quote), decoded into `out`.
  bool string(std::string& out) {
    ++i_;
    const std::size_t start = i_;
    // Past the plain text, the byte that ends the run.
    i_ = detail::SkipPlainWords(t_, i_, false, false);
    if (i_ < t_.size() && t_[i_] == '"') {
      out.assign(t_.data() + start, i_ - start);
      ++i_;
      return true;
    }
    // Escapes ahead: the decoded text is no longer than the source up to the
    // closing quote, so one allocation holds it.
    out.reserve(detail::ScanString(t_, start - 1) - start);
    out.assign(t_.data() + start, i_ - start);
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!ReadEscape(t_, i_, &out)) return false;
        continue;
      }
      const std::size_t from = i_;
      i_ = detail::SkipPlainWords(t_, i_ + 1, false, false);
      out.append(t_.data() + from, i_ - from);
    }
    return false;
  }

  std::string_view t_;
  bool keepRaw_;
  KeepMember keep_;
  std::string skipped_;  // skipString's scratch
  bool skipping_ = false;  // inside the value of a top-level member left out
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
  // The members and elements of every open container, innermost last.
  Object::Members members_;
  Array elements_;
};

namespace detail {

std::optional<Value> ParseDirect(std::string_view text, bool keepRaw, std::size_t* end, KeepMember keep) {
  return DirectParser(text, keepRaw, keep).run(end);
}

Result<Value> ParseWithEvents(std::string_view text, bool keepRaw, std::size_t* end) {
  Builder b(text, keepRaw);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  if (!ok) return Fail(Error(b.error().value_or("invalid JSON")));
  if (end) *end = b.end();
  return std::move(b.root());
}

Result<Value> ParseValid(std::string_view text, const ParseOptions& options, std::size_t* endOut) {
  std::size_t first = 0;
  while (first < text.size() && IsSpace(text[first])) ++first;
  if (first == text.size()) return Fail(ErrNoValue);

  std::size_t end = 0;
  std::optional<Value> direct = ParseDirect(text, options.keepRaw, &end, options.keepMember);
  Result<Value> parsed = direct ? Result<Value>(std::move(*direct)) : ParseWithEvents(text, options.keepRaw, &end);
  if (!parsed) return parsed;
  if (options.keepMember && !direct) {
    if (Object* o = parsed->asObject()) {
      EraseIf(*o, [&](const auto& member) { return !options.keepMember(member.first); });
    }
  }

  std::size_t rest = end;
  while (rest < text.size() && IsSpace(text[rest])) ++rest;
  if (rest < text.size() && options.trailing != Trailing::Ignore) {
    if (options.trailing == Trailing::RefuseAsTrailingData) return Fail(ErrTrailingData);
    return Fail(Error(Format("invalid character %s after top-level value", QuoteChar(text[rest])),
                      {ErrTrailingData}));
  }
  if (endOut) *endOut = end;
  return parsed;
}

std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 0xF] + "'";
}

}  // namespace detail

Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  std::string sanitized;
  if (detail::SanitizeUTF8(text, sanitized)) return detail::ParseValid(sanitized, options, nullptr);
  return detail::ParseValid(text, options, nullptr);
}


Result<Object> ParseObject(std::string_view text, const ParseOptions& options) {
  auto v = Parse(text, options);
  if (!v) return Fail(v.error());
  if (v->isNull()) return Object{};
  Object* o = v->asObject();
  if (!o) return Fail(Errorf("cannot decode %s as a JSON object", TypeName(v->type())));
  return std::move(*o);
}

}  // namespace tavrin::json
