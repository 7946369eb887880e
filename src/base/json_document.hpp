// A JSON text read for writing back: the tree of a configuration file that
// tavrin rewrites with a few members changed.
//
// A `Document` is one flat list of nodes over the text it was read from:
// strings and number literals are views into that text (a string with
// escapes is decoded once into a buffer of the document's own), so reading
// a megabyte file costs two allocations rather than one per value, and
// dropping it is one free. It cannot be changed; the changes a rewrite
// makes are an `Edit`, applied as the text is written (`Encode`), which
// gives exactly the bytes json::Encode gives for the same tree with the
// same changes made to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::json {

class Document {
 public:
  // Reads `text`, which must outlive the document. Plainly valid text gives
  // the same tree as json::Parse (keys read twice: the last one counts;
  // invalid UTF-8 read as U+FFFD; a leading byte-order mark skipped).
  // nullopt when the reader is not sure: broken text, nesting deeper than
  // MaxDepth, a surrogate escape, a number that may not fit a double, or
  // data after the value. json::Parse then gives the verdict and its
  // wording.
  static std::optional<Document> Read(std::string_view text);

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  // One value of the document; valid while the document lives where it
  // was when the node was taken.
  class Node {
   public:
    Type type() const;
    // The member `key` of an object, as json::Object::find sees it;
    // nullopt when this is no object or has no such member.
    std::optional<Node> find(std::string_view key) const;

   private:
    friend class Document;
    Node(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    const Document* doc_;
    std::uint32_t index_;
  };
  Node root() const { return Node(this, 0); }

 private:
  friend class DocumentReader;
  friend class DocumentWriter;
  Document() = default;

  enum Flags : std::uint8_t {
    kDecoded = 1,   // the text is in decoded_, not in the source
    kVerbatim = 2,  // a string whose source bytes are its own encoding
    kShortest = 4,  // a number already in its shortest double form (FormatNumber)
    kHTML = 8,      // a string with < > or &
  };
  struct Item {
    // Strings and numbers: where their text lies. Containers: `size` is
    // the index just past their last descendant.
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint8_t kind = 0;  // a Type
    std::uint8_t flags = 0;
    bool boolean = false;
    Type type() const { return static_cast<Type>(kind); }
  };

  // The text read: the source, or its sanitized copy.
  std::string_view source() const { return sanitized_ ? std::string_view(*sanitized_) : source_; }
  std::string_view text(const Item& item) const;
  // The index of the item after `index` and its descendants.
  std::uint32_t next(std::uint32_t index) const;

  std::string_view source_;
  // The text with invalid UTF-8 replaced, when it had some. On the heap:
  // views into it must survive the document being moved.
  std::unique_ptr<std::string> sanitized_;
  std::string decoded_;
  std::vector<Item> items_;
};

// Changes to an object of a Document, made as it is written. A key named
// twice keeps the last change.
class Edit {
 public:
  Edit();
  Edit(Edit&&) noexcept;
  Edit& operator=(Edit&&) noexcept;
  ~Edit();

  // Member `key` becomes `value`, added when absent.
  void set(std::string_view key, Value value);
  // Member `key` goes, when there is one.
  void erase(std::string_view key);
  // Member `key` is changed by the edit returned; one that is absent or no
  // object is written as an empty object changed by it. The reference
  // stays valid while this edit lives.
  Edit& into(std::string_view key);

  bool empty() const;

 private:
  friend class DocumentWriter;
  struct Change;
  Change& at(std::string_view key);
  std::vector<Change> changes_;  // sorted by key
};

// Writes `doc` with `edit` made to its root object, with the layout and the
// failures of json::Encode. A root that is no object is written as it is
// when the edit is empty, and replaced by the edit's object otherwise.
Result<std::string> Encode(const Document& doc, const Edit& edit, const EncodeOptions& options = {});
Result<std::string> Encode(const Document& doc, const EncodeOptions& options = {});

}  // namespace tavrin::json
