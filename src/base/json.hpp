// JSON values, parsing and writing.
//
// A `Value` keeps a number as the exact literal text it was read from, so a
// document read and written again keeps 1.50 as 1.50; callers that want the
// floating-point form ask for it when reading (`asDouble`) or when writing
// (`Numbers::Double`). Objects hold unique keys in byte order.
//
// Parsing never throws and never recurses: nesting deeper than `MaxDepth`
// is an error, and values of any depth are copied, compared, written and
// destroyed without deep recursion.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tavrin::json {

class Value;

// Elements of a JSON array, in order.
using Array = std::vector<Value>;

// Members of a JSON object: unique keys, iterated in byte order. The members
// sit side by side in one vector kept sorted by key, with the lookups and
// updates of a std::map: a parsed object costs one allocation instead of a
// node per member, and a lookup is a binary search. Unlike a map, adding or
// removing a member moves the others, so iterators, pointers and references
// into an object are invalidated by any insert or erase on it (those into
// the members' own values, which live elsewhere, stay valid). Keys must not
// be changed through an iterator.
class Object {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using Members = std::vector<value_type>;
  using iterator = Members::iterator;
  using const_iterator = Members::const_iterator;
  using ReverseIterator = std::reverse_iterator<iterator>;
  using ConstReverseIterator = std::reverse_iterator<const_iterator>;
  using size_type = std::size_t;

  Object() = default;
  // As a map would: a key given twice keeps its first value.
  Object(std::initializer_list<value_type> init);

  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept;
  const_iterator cend() const noexcept;
  ReverseIterator rbegin() noexcept;
  ReverseIterator rend() noexcept;
  ConstReverseIterator rbegin() const noexcept;
  ConstReverseIterator rend() const noexcept;

  size_type size() const noexcept;
  bool empty() const noexcept;
  void clear() noexcept;
  void reserve(size_type n);
  void swap(Object& other) noexcept;

  // The first member whose key is not below `key`.
  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  size_type count(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Throws std::out_of_range when there is no member `key`.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The member `key`, added as null when absent.
  Value& operator[](std::string_view key);

  // Adds `key` with a value made of `args` unless the key is there already.
  template <class K, class... A>
  std::pair<iterator, bool> try_emplace(K&& key, A&&... args);
  template <class K, class... A>
  std::pair<iterator, bool> emplace(K&& key, A&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<A>(args)...);
  }
  // The hint only saves the search when it is the right place.
  template <class K, class... A>
  iterator emplace_hint(const_iterator hint, K&& key, A&&... args);
  std::pair<iterator, bool> insert(value_type member);
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

  iterator erase(const_iterator pos);
  iterator erase(const_iterator first, const_iterator last);
  size_type erase(std::string_view key);
  template <class Pred>
  friend size_type EraseIf(Object& o, Pred pred) {
    return std::erase_if(o.m_, pred);
  }

  bool operator==(const Object& other) const;

 private:
  friend class Builder;
  friend class DirectParser;
  // Takes the members of `scratch` from `base` on, in the order they were
  // read, and drops them there: sorted by key, and of a key read twice only
  // the last value stays, as if each had been assigned.
  static Object FromParsed(Members& scratch, std::size_t base);
  iterator placeFor(const_iterator hint, std::string_view key);

  Members m_;
};

// The six kinds of JSON value.
enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "boolean", "number", "string", "array" or "object", for messages
// about a value of the wrong type.
std::string_view TypeName(Type t);

// The deepest nesting of arrays and objects that Parse accepts.
inline constexpr int MaxDepth = 10000;

// A JSON value. Default-constructed it is null. Accessors of the wrong type
// answer "absent" (nullopt or null pointer) rather than failing, so a member
// of unexpected type reads like a missing one.
class Value {
 public:
  Value() = default;
  Value(Array a);   // NOLINT: building arrays inline reads better implicit
  Value(Object o);  // NOLINT: likewise for objects
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value String(std::string s);
  // A number kept as `literal`; it is checked against the JSON number
  // grammar only when written, where a bad literal makes Encode fail.
  static Value NumberLiteral(std::string literal);
  // A number from a double, held as its shortest ECMAScript form
  // (FormatNumber); NaN and infinities make Encode fail.
  static Value Number(double d);
  // A number from an integer, held as its decimal digits.
  static Value Integer(std::int64_t i);

  Type type() const;
  bool isNull() const { return type() == Type::kNull; }
  bool isBool() const { return type() == Type::kBool; }
  bool isNumber() const { return type() == Type::kNumber; }
  bool isString() const { return type() == Type::kString; }
  bool isArray() const { return type() == Type::kArray; }
  bool isObject() const { return type() == Type::kObject; }

  // The boolean, or nullopt when this is not a boolean.
  std::optional<bool> asBool() const;
  // The string, or nullopt when this is not a string.
  std::optional<std::string> asString() const;
  // The string, or `fallback` when this is not a string.
  std::string stringOr(std::string_view fallback) const;
  // A number's literal text as written, or nullopt when this is not a number.
  std::optional<std::string> numberLiteral() const;
  // The string / number literal held, without a copy: null when this is not
  // a string / number. Valid while the value stays unchanged.
  const std::string* asStringPtr() const;
  const std::string* numberLiteralPtr() const;
  // A number's value as the nearest double, or nullopt when this is not a
  // number or its literal is out of the double range (1e400).
  std::optional<double> asDouble() const;
  // The elements / members, or null when this is not an array / object.
  const Array* asArray() const;
  Array* asArray();
  const Object* asObject() const;
  Object* asObject();

  // The member `key` of an object, or null when this is not an object or
  // has no such member.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The member `key`, or a null value when absent; chains safely:
  // doc.get("budget").get("member").get("cap").
  const Value& get(std::string_view key) const;

  // Sets member `key` (a null value first becomes an empty object). Returns
  // false, changing nothing, when this is neither null nor an object.
  bool set(std::string key, Value v);
  // Removes member `key`; true when there was one.
  bool erase(std::string_view key);

  // The exact source text of this value when it was parsed with
  // `ParseOptions::keepRaw` (and lies at most MaxRawDepth levels deep);
  // empty otherwise or once the value is changed through set/erase.
  const std::string& raw() const;

  // Structural equality; numbers compare by literal text, raw text is
  // ignored.
  bool operator==(const Value& other) const;

 private:
  friend class Builder;
  friend class DirectParser;
  struct NumberText {
    std::string literal;
    bool operator==(const NumberText&) const = default;
  };
  using Storage = std::variant<std::monostate, bool, NumberText, std::string, Array, Object>;
  Storage v_;
  // Kept apart: most values have no raw text, and a value stays small.
  std::unique_ptr<std::string> raw_;
};

// ---------------------------------------------------------------------------
// Object's inline members, now that Value is complete.

inline Object::iterator Object::begin() noexcept { return m_.begin(); }
inline Object::iterator Object::end() noexcept { return m_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return m_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return m_.end(); }
inline Object::const_iterator Object::cbegin() const noexcept { return m_.begin(); }
inline Object::const_iterator Object::cend() const noexcept { return m_.end(); }
inline Object::size_type Object::size() const noexcept { return m_.size(); }
inline bool Object::empty() const noexcept { return m_.empty(); }
inline void Object::clear() noexcept { m_.clear(); }
inline void Object::reserve(size_type n) { m_.reserve(n); }
inline void Object::swap(Object& other) noexcept { m_.swap(other.m_); }
inline Object::size_type Object::count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
inline bool Object::contains(std::string_view key) const { return find(key) != end(); }
inline Object::iterator Object::erase(const_iterator pos) { return m_.erase(pos); }
inline Object::iterator Object::erase(const_iterator first, const_iterator last) { return m_.erase(first, last); }

inline Object::ReverseIterator Object::rbegin() noexcept { return m_.rbegin(); }
inline Object::ReverseIterator Object::rend() noexcept { return m_.rend(); }
inline Object::ConstReverseIterator Object::rbegin() const noexcept { return m_.rbegin(); }
inline Object::ConstReverseIterator Object::rend() const noexcept { return m_.rend(); }

template <class K, class... A>
std::pair<Object::iterator, bool> Object::try_emplace(K&& key, A&&... args) {
  const std::string_view k(key);
  auto it = lower_bound(k);
  if (it != m_.end() && it->first == k) return {it, false};
  it = m_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                  std::forward_as_tuple(std::forward<A>(args)...));
  return {it, true};
}

template <class K, class... A>
Object::iterator Object::emplace_hint(const_iterator hint, K&& key, A&&... args) {
  const std::string_view k(key);
  auto it = placeFor(hint, k);
  if (it != m_.end() && it->first == k) return it;
  return m_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                    std::forward_as_tuple(std::forward<A>(args)...));
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
  const std::string_view k(key);
  auto it = lower_bound(k);
  if (it != m_.end() && it->first == k) {
    it->second = std::forward<V>(value);
    return {it, false};
  }
  it = m_.emplace(it, std::string(std::forward<K>(key)), Value(std::forward<V>(value)));
  return {it, true};
}

// What Parse does with text after the first value.
enum class Trailing {
  // Exactly one value: anything but white space after it is an error
  // naming the character found (ErrTrailingData as its cause).
  Refuse,
  // The first value is read and whatever follows is ignored, as a reader
  // that takes one value from a stream and stops.
  Ignore,
  // The first value is read; anything but white space after it is
  // `ErrTrailingData`.
  RefuseAsTrailingData,
};

// How deep keepRaw records source text: the root is level 0. Deeper values
// keep none, which bounds the copies a deeply nested document could cost.
inline constexpr int MaxRawDepth = 16;

// Which members of a top-level object Parse keeps (see ParseOptions).
using KeepMember = bool (*)(std::string_view key);

struct ParseOptions {
  Trailing trailing = Trailing::Refuse;
  // Record each value's exact source text (Value::raw), down to
  // MaxRawDepth levels, for callers that keep members they do not
  // understand as they were written.
  bool keepRaw = false;
  // When set and the text is an object, only the members whose key this
  // accepts are kept; the others are checked exactly as ever (the verdict
  // on the text is the same) but neither decoded nor kept; raw texts stay
  // those of the source. For readers that want a few members of large
  // records.
  KeepMember keepMember = nullptr;
};

// Text that holds no value at all (empty or only white space).
extern const Error ErrNoValue;
// Data after the first value under Trailing::RefuseAsTrailingData, and the
// cause of the Trailing::Refuse error.
extern const Error ErrTrailingData;

// Parses `text`. Bytes that are not valid UTF-8 inside strings read as
// U+FFFD; a byte-order mark at the very start is skipped. Fails with a message naming the problem and where it is; never
// throws.
Result<Value> Parse(std::string_view text, const ParseOptions& options = {});

// Parses `text` as an object: the literal null gives an empty object, any
// other non-object value is an error naming its type.
Result<Object> ParseObject(std::string_view text, const ParseOptions& options = {});

// How Encode writes numbers.
enum class Numbers {
  // The literal text as held (after checking it is a JSON number).
  Literal,
  // Converted to a double and written in its shortest ECMAScript form
  // (FormatNumber): 1.0 -> 1, 1e21 -> 1e+21.
  Double,
};

struct EncodeOptions {
  // Two spaces per level, each member and element on its own line, ": "
  // after keys; empty objects and arrays stay {} and [].
  bool indent = false;
  // Append one line feed after the text.
  bool finalNewline = false;
  // Write <, > and & inside strings as \u003c, \u003e and \u0026.
  bool escapeHTML = true;
  Numbers numbers = Numbers::Literal;
  // Bytes to reserve for the text up front (say, the size of the file it
  // replaces), so a large document is not copied as the text grows.
  std::size_t sizeHint = 0;
  // When not 0, the most bytes the text may have: past it Encode stops and
  // fails with ErrTextTooLarge, so indentation that multiplies a deeply
  // nested document's size cannot fill memory.
  std::size_t maxBytes = 0;
};

// The cause of Encode's failure past EncodeOptions::maxBytes.
extern const Error ErrTextTooLarge;

// Writes `v` as JSON text, object keys in byte order. Strings escape " and
// \, control characters (\n \r \t, others \u00XX), U+2028 and U+2029, and
// write each invalid UTF-8 byte as \ufffd. Fails on a number that is not
// finite or not a valid literal, and on a text longer than maxBytes (the
// message gives the limit; ErrTextTooLarge).
Result<std::string> Encode(const Value& v, const EncodeOptions& options = {});

// `s` as a quoted JSON string with the escapes of Encode.
std::string EncodeString(std::string_view s, bool escapeHTML = true);

// The shortest text that reads back as `d`, laid out as ECMAScript prints
// numbers: plain decimals for magnitudes in [1e-6, 1e21), exponent form
// (1e+21, 1.5e-7) outside; negative zero is "-0". NaN and infinities give
// "NaN", "+Inf" and "-Inf", which are not JSON.
std::string FormatNumber(double d);

// True when `literal` is a number in JSON's grammar.
bool IsNumberLiteral(std::string_view literal);

// True for an integer literal of at most 15 digits without a leading zero
// ("0" and "-0" included): an exact double whose shortest form is the
// literal itself, so converting it changes nothing.
bool IsShortInteger(std::string_view literal);

// One JSON value's text with insignificant white space removed and
// everything else (member order, number literals, string escapes) kept
// byte for byte. With `escapeHTML`, <, >, & and U+2028/U+2029 inside strings
// are escaped as Encode does. Fails when `raw` is not exactly one value.
Result<std::string> Compact(std::string_view raw, bool escapeHTML = false);

// Writes one compact object whose members appear in the order they are
// added (records with a fixed key order). Strings follow Encode's escapes.
//   ObjectWriter w;
//   w.field("kind", "session").field("expires_at", maybeTime);
//   out << w.str() << "\n";
class ObjectWriter {
 public:
  explicit ObjectWriter(bool escapeHTML = true) : escapeHTML_(escapeHTML) {}

  ObjectWriter& field(std::string_view key, std::string_view value);
  ObjectWriter& field(std::string_view key, const std::string& value);
  ObjectWriter& field(std::string_view key, const char* value);
  // A string, or null when absent.
  ObjectWriter& field(std::string_view key, const std::optional<std::string>& value);
  ObjectWriter& field(std::string_view key, std::nullopt_t);
  ObjectWriter& field(std::string_view key, std::nullptr_t);
  ObjectWriter& field(std::string_view key, bool value);
  // A nested record.
  ObjectWriter& field(std::string_view key, const ObjectWriter& value);
  // An array of records, in order.
  ObjectWriter& field(std::string_view key, const std::vector<ObjectWriter>& values);
  // A value written compactly with this writer's escapes and literal
  // numbers. A value Encode refuses is written as null and makes `finish`
  // fail.
  ObjectWriter& field(std::string_view key, const Value& value);
  // Numbers go through `integer` (or a Value): a plain int would otherwise
  // quietly become a boolean.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  ObjectWriter& field(std::string_view key, T value) = delete;
  ObjectWriter& integer(std::string_view key, std::int64_t value);
  // JSON text inserted as given; the caller vouches that it is one value.
  ObjectWriter& raw(std::string_view key, std::string_view json);

  // The object text, "{}" when no field was added.
  std::string str() const;
  // The object text, or the first error of a Value field that could not be
  // encoded.
  Result<std::string> finish() const;
  bool empty() const { return body_.empty(); }

 private:
  void key(std::string_view k);
  bool escapeHTML_;
  std::string body_;
  std::optional<Error> error_;
};

}  // namespace tavrin::json
