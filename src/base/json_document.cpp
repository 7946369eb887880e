// The flat document: its reader, its edits and its writer. The reader takes
// plainly valid text as the value parser's direct reader does, with the
// same leaves of the grammar and the same tree, and leaves the rest to the
// event parser; the writer follows Encode's layout byte for byte.
#include "base/json_document.hpp"

#include <algorithm>
#include <limits>

#include "base/json_internal.hpp"

namespace tavrin::json {

// ---------------------------------------------------------------------------
// Reading

class DocumentReader {
 public:
  explicit DocumentReader(Document& doc, std::string_view text) : d_(doc), t_(text) {
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
  }

  // True when run stopped at invalid UTF-8 inside a string.
  bool sawInvalidUTF8() const { return invalid_; }

  bool run() {
    // About one value per 12 bytes in configuration files; a guess that
    // spares most of the copies as the list grows.
    d_.items_.reserve(t_.size() / 12 + 4);
    for (;;) {
      // A value is due.
      skipSpace();
      if (i_ >= t_.size()) return false;
      const char c = t_[i_];
      bool complete = true;
      if (c == '{' || c == '[') {
        if (stack_.size() >= static_cast<std::size_t>(MaxDepth)) return false;
        const bool object = c == '{';
        const auto index = static_cast<std::uint32_t>(d_.items_.size());
        d_.items_.push_back(Document::Item{.kind = static_cast<std::uint8_t>(object ? Type::kObject : Type::kArray)});
        ++i_;
        skipSpace();
        if (i_ < t_.size() && t_[i_] == (object ? '}' : ']')) {
          ++i_;
          d_.items_[index].size = index + 1;
        } else {
          stack_.push_back(Frame{index, object});
          if (object && !memberKey()) return false;
          complete = false;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value is complete: close every container that ends right after it.
      while (complete) {
        if (stack_.empty()) {
          skipSpace();
          return i_ == t_.size();
        }
        const Frame top = stack_.back();
        skipSpace();
        if (i_ >= t_.size()) return false;
        const char next = t_[i_++];
        if (next == ',') {
          if (top.object && !memberKey()) return false;
          break;
        }
        if (next != (top.object ? '}' : ']')) return false;
        d_.items_[top.index].size = static_cast<std::uint32_t>(d_.items_.size());
        stack_.pop_back();
      }
    }
  }

 private:
  struct Frame {
    std::uint32_t index;
    bool object;
  };

  void skipSpace() { i_ = SkipSpace(t_, i_); }

  bool memberKey() {
    skipSpace();
    if (i_ >= t_.size() || t_[i_] != '"' || !string()) return false;
    skipSpace();
    if (i_ >= t_.size() || t_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool scalar() {
    switch (t_[i_]) {
      case '"': return string();
      case 't': return literal("true", Type::kBool, true);
      case 'f': return literal("false", Type::kBool, false);
      case 'n': return literal("null", Type::kNull, false);
      default: return number();
    }
  }

  bool literal(std::string_view word, Type type, bool value) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    d_.items_.push_back(Document::Item{.kind = static_cast<std::uint8_t>(type), .boolean = value});
    return true;
  }

  bool number() {
    const std::size_t start = i_;
    NumberShape shape;
    if (!ReadNumber(t_, i_, shape)) return false;
    d_.items_.push_back(Document::Item{.offset = static_cast<std::uint32_t>(start),
                                       .size = static_cast<std::uint32_t>(i_ - start),
                                       .kind = static_cast<std::uint8_t>(Type::kNumber),
                                       .flags = static_cast<std::uint8_t>(shape.shortest ? Document::kShortest : 0)});
    return true;
  }

  // The string at t_[i_] (an opening quote). One without escapes stays a
  // view of the text, marked verbatim when Encode would write its bytes
  // unchanged (it has neither U+2028 nor U+2029; < > & matter only with
  // escapeHTML, which the writer checks through kHTML).
  bool string() {
    ++i_;
    const std::size_t start = i_;
    bool verbatim = true;
    bool html = false;
    for (;;) {
      i_ = detail::SkipPlainWords(t_, i_, true, true);
      if (i_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        d_.items_.push_back(Document::Item{
            .offset = static_cast<std::uint32_t>(start),
            .size = static_cast<std::uint32_t>(i_ - start),
            .kind = static_cast<std::uint8_t>(Type::kString),
            .flags = static_cast<std::uint8_t>((verbatim ? Document::kVerbatim : 0) | (html ? Document::kHTML : 0))});
        ++i_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = detail::ValidSequenceLength(t_, i_);
        if (n == 0) return invalidUTF8();
        // Of valid characters only the two line separators are written
        // otherwise than read.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(t_[i_ + 1]) == 0x80 &&
            (static_cast<unsigned char>(t_[i_ + 2]) == 0xA8 || static_cast<unsigned char>(t_[i_ + 2]) == 0xA9))
          verbatim = false;
        i_ += n;
        continue;
      }
      html = true;  // < > or &
      ++i_;
    }
    return decode(start);
  }

  // Invalid UTF-8 in a string: the text is read again once it is replaced.
  bool invalidUTF8() {
    invalid_ = true;
    return false;
  }

  // The rest of a string with escapes, from t_[i_] (a backslash), decoded
  // together with its start into the document's own buffer.
  bool decode(std::size_t start) {
    std::string& out = d_.decoded_;
    const std::size_t from = out.size();
    out.append(t_.data() + start, i_ - start);
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        d_.items_.push_back(Document::Item{.offset = static_cast<std::uint32_t>(from),
                                           .size = static_cast<std::uint32_t>(out.size() - from),
                                           .kind = static_cast<std::uint8_t>(Type::kString),
                                           .flags = Document::kDecoded});
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        const std::size_t run = i_;
        while (i_ < t_.size()) {
          i_ = detail::SkipPlainWords(t_, i_, true, false);
          if (i_ >= t_.size()) break;
          const auto b = static_cast<unsigned char>(t_[i_]);
          if (b == '"' || b == '\\' || b < 0x20) break;
          if (b < 0x80) {
            ++i_;
            continue;
          }
          const std::size_t n = detail::ValidSequenceLength(t_, i_);
          if (n == 0) return invalidUTF8();
          i_ += n;
        }
        out.append(t_.data() + run, i_ - run);
        continue;
      }
      if (!ReadEscape(t_, i_, &out)) return false;
    }
    return false;
  }

  Document& d_;
  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
  bool invalid_ = false;
};

std::optional<Document> Document::Read(std::string_view text) {
  // Offsets are 32 bits; tavrin reads no file near that size.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Document doc;
  doc.source_ = text;
  // UTF-8 is checked inside strings as they are read (outside them any
  // byte above ASCII is an error anyway); text with invalid bytes is read
  // again with each replaced by U+FFFD, as the value parser reads it.
  DocumentReader reader(doc, text);
  if (reader.run()) return doc;
  if (!reader.sawInvalidUTF8()) return std::nullopt;
  Document again;
  again.source_ = text;
  std::string sanitized;
  detail::SanitizeUTF8(text, sanitized);
  again.sanitized_ = std::make_unique<std::string>(std::move(sanitized));
  if (!DocumentReader(again, again.source()).run()) return std::nullopt;
  return again;
}

std::string_view Document::text(const Item& item) const {
  const std::string_view from = (item.flags & kDecoded) ? std::string_view(decoded_) : source();
  return from.substr(item.offset, item.size);
}

std::uint32_t Document::next(std::uint32_t index) const {
  const Item& item = items_[index];
  return item.type() == Type::kObject || item.type() == Type::kArray ? item.size : index + 1;
}

Type Document::Node::type() const { return doc_->items_[index_].type(); }

std::optional<Document::Node> Document::Node::find(std::string_view key) const {
  if (type() != Type::kObject) return std::nullopt;
  std::optional<Node> found;
  // A key read twice counts as its last occurrence, so the scan goes on.
  const std::uint32_t end = doc_->items_[index_].size;
  for (std::uint32_t k = index_ + 1; k < end; k = doc_->next(k + 1))
    if (doc_->text(doc_->items_[k]) == key) found = Node(doc_, k + 1);
  return found;
}

// ---------------------------------------------------------------------------
// Edits

struct Edit::Change {
  enum class Kind { kSet, kErase, kInto };
  std::string key;
  Kind kind = Kind::kSet;
  Value value;
  std::unique_ptr<Edit> inner;
};

Edit::Edit() = default;
Edit::Edit(Edit&&) noexcept = default;
Edit& Edit::operator=(Edit&&) noexcept = default;
Edit::~Edit() = default;

bool Edit::empty() const { return changes_.empty(); }

Edit::Change& Edit::at(std::string_view key) {
  auto it = std::lower_bound(changes_.begin(), changes_.end(), key,
                             [](const Change& c, std::string_view k) { return c.key < k; });
  if (it == changes_.end() || it->key != key) {
    Change added;
    added.key = std::string(key);
    it = changes_.insert(it, std::move(added));
  }
  return *it;
}

void Edit::set(std::string_view key, Value value) {
  Change& c = at(key);
  c.kind = Change::Kind::kSet;
  c.value = std::move(value);
  c.inner.reset();
}

void Edit::erase(std::string_view key) {
  Change& c = at(key);
  c.kind = Change::Kind::kErase;
  c.value = Value();
  c.inner.reset();
}

Edit& Edit::into(std::string_view key) {
  Change& c = at(key);
  if (c.kind != Change::Kind::kInto || !c.inner) {
    c.kind = Change::Kind::kInto;
    c.value = Value();
    c.inner = std::make_unique<Edit>();
  }
  return *c.inner;
}

// ---------------------------------------------------------------------------
// Writing

class DocumentWriter {
 public:
  DocumentWriter(const Document& doc, const EncodeOptions& options, std::string& out)
      : d_(doc), o_(options), out_(out) {}

  std::optional<Error> run(const Edit* edit) {
    if (edit && edit->empty()) edit = nullptr;
    if (edit && d_.items_[0].type() != Type::kObject) {
      open(kNoItem, true, edit);
    } else if (auto err = value(0, edit)) {
      return err;
    }
    while (!stack_.empty()) {
      if (o_.maxBytes != 0 && out_.size() > o_.maxBytes) return detail::TextTooLarge(o_.maxBytes);
      if (auto err = step()) return err;
    }
    return std::nullopt;
  }

 private:
  using Change = Edit::Change;
  static constexpr std::uint32_t kNoItem = std::numeric_limits<std::uint32_t>::max();

  // An open container. Objects write their members in key order (`order_`
  // from `base`) merged with their edit's changes.
  struct Frame {
    bool object;
    std::uint32_t pos;    // arrays: the next element; objects: the next entry of order_
    std::uint32_t base;   // objects: where their order begins in order_
    std::uint32_t end;    // objects: where it ends; arrays: the item past the last element
    const Edit* edit;
    std::size_t change;   // the edit's next change
    std::size_t written;  // members or elements written so far
  };

  void string(const Document::Item& item) {
    if ((item.flags & Document::kVerbatim) && !(o_.escapeHTML && (item.flags & Document::kHTML))) {
      // A verbatim string is a view of the source, whose quotes stand right
      // around it: one append takes both.
      out_.append(d_.source().substr(item.offset - 1, item.size + 2));
    } else {
      detail::AppendString(out_, d_.text(item), o_.escapeHTML);
    }
  }

  std::optional<Error> value(std::uint32_t index, const Edit* edit) {
    const Document::Item& item = d_.items_[index];
    switch (item.type()) {
      case Type::kNull: out_ += "null"; break;
      case Type::kBool: out_ += item.boolean ? "true" : "false"; break;
      case Type::kNumber:
        if ((item.flags & Document::kShortest) || o_.numbers == Numbers::Literal) out_ += d_.text(item);
        else return detail::AppendNumber(out_, d_.text(item), o_.numbers);
        break;
      case Type::kString: string(item); break;
      case Type::kArray:
        if (item.size == index + 1) out_ += "[]";
        else open(index, false, nullptr);
        break;
      case Type::kObject:
        if (item.size == index + 1 && !edit) out_ += "{}";
        else open(index, true, edit);
        break;
    }
    return std::nullopt;
  }

  // Opens the container at `index`, or (kNoItem) an object made of `edit`
  // alone.
  void open(std::uint32_t index, bool object, const Edit* edit) {
    out_ += object ? '{' : '[';
    Frame f{.object = object, .pos = index + 1, .base = 0, .end = 0, .edit = edit, .change = 0, .written = 0};
    if (!object) {
      f.end = d_.items_[index].size;
    } else {
      f.base = f.pos = static_cast<std::uint32_t>(order_.size());
      if (index != kNoItem) sortMembers(index);
      f.end = static_cast<std::uint32_t>(order_.size());
    }
    stack_.push_back(f);
  }

  // The keys of the object at `index` appended to order_ in byte order; of
  // a key read twice only the last occurrence, as the value parser keeps.
  void sortMembers(std::uint32_t index) {
    const std::size_t base = order_.size();
    const std::uint32_t end = d_.items_[index].size;
    bool ordered = true;
    keys_.clear();
    for (std::uint32_t k = index + 1; k < end; k = d_.next(k + 1)) {
      const std::string_view key = d_.text(d_.items_[k]);
      if (!keys_.empty() && !detail::KeyBefore(keys_.back().first, key)) ordered = false;
      keys_.emplace_back(key, k);
    }
    if (!ordered) {
      // Stable, so that equal keys stay in reading order; most objects are
      // small enough for an insertion sort.
      auto below = [](const auto& a, const auto& b) { return detail::KeyBefore(a.first, b.first); };
      if (keys_.size() <= 32) {
        for (std::size_t i = 1; i < keys_.size(); ++i)
          for (std::size_t j = i; j > 0 && below(keys_[j], keys_[j - 1]); --j) std::swap(keys_[j], keys_[j - 1]);
      } else {
        std::stable_sort(keys_.begin(), keys_.end(), below);
      }
    }
    order_.reserve(base + keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      // Of equal keys, now side by side, the last one read stays.
      if (!ordered && i + 1 < keys_.size() && keys_[i].first == keys_[i + 1].first) continue;
      order_.push_back(keys_[i].second);
    }
  }

  void separate(Frame& f) {
    detail::Separate(out_, f.written++ > 0, stack_.size(), o_.indent);
  }

  void close(const Frame& f) {
    if (f.written > 0) detail::Separate(out_, false, stack_.size() - 1, o_.indent);
    out_ += f.object ? '}' : ']';
    if (f.object) order_.resize(f.base);
    stack_.pop_back();
  }

  std::optional<Error> step() {
    Frame& f = stack_.back();
    if (!f.object) {
      if (f.pos == f.end) {
        close(f);
        return std::nullopt;
      }
      separate(f);
      const std::uint32_t element = f.pos;
      f.pos = d_.next(element);
      // `f` may be invalidated here: the element can open a frame.
      return value(element, nullptr);
    }
    const bool haveMember = f.pos < f.end;
    const Change* change = f.edit && f.change < f.edit->changes_.size() ? &f.edit->changes_[f.change] : nullptr;
    if (!haveMember && !change) {
      close(f);
      return std::nullopt;
    }
    std::uint32_t key = kNoItem;
    if (haveMember) {
      key = order_[f.pos];
      if (change) {
        const int cmp = d_.text(d_.items_[key]).compare(change->key);
        if (cmp < 0) change = nullptr;
        else if (cmp > 0) key = kNoItem;
      }
    }
    if (key != kNoItem) ++f.pos;
    if (change) ++f.change;

    if (!change) {
      separate(f);
      string(d_.items_[key]);
      out_ += o_.indent ? ": " : ":";
      return value(key + 1, nullptr);
    }
    if (change->kind == Change::Kind::kErase) return std::nullopt;
    separate(f);
    detail::AppendString(out_, change->key, o_.escapeHTML);
    out_ += o_.indent ? ": " : ":";
    if (change->kind == Change::Kind::kSet) return detail::EncodeInto(out_, change->value, stack_.size(), o_);
    const Edit* inner = change->inner->empty() ? nullptr : change->inner.get();
    if (key != kNoItem && d_.items_[key + 1].type() == Type::kObject) return value(key + 1, inner);
    if (inner) open(kNoItem, true, inner);
    else out_ += "{}";
    return std::nullopt;
  }

  const Document& d_;
  const EncodeOptions& o_;
  std::string& out_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> order_;
  std::vector<std::pair<std::string_view, std::uint32_t>> keys_;  // sortMembers' scratch
};

Result<std::string> Encode(const Document& doc, const Edit& edit, const EncodeOptions& options) {
  std::string out;
  out.reserve(options.sizeHint);
  if (auto err = DocumentWriter(doc, options, out).run(&edit)) return Fail(*err);
  if (options.finalNewline) out += '\n';
  if (options.maxBytes != 0 && out.size() > options.maxBytes) return Fail(detail::TextTooLarge(options.maxBytes));
  return out;
}

Result<std::string> Encode(const Document& doc, const EncodeOptions& options) { return Encode(doc, Edit(), options); }

}  // namespace tavrin::json
