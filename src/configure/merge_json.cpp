#include "configure/merge.hpp"

#include <optional>
#include <vector>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/home.hpp"
#include "configure/backup.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::configure {

namespace {

bool Blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Turns every number of `obj` into its double value (written back in the
// shortest form), walking with an explicit stack so deep files cannot
// exhaust the call stack. Fails on a number too large for a double. With
// `convert` false the numbers are only checked: the writer's double mode
// gives the same text, and converting twice costs a megabyte file dearly.
Result<void> NumbersToDoubles(json::Object& obj, bool convert) {
  std::vector<json::Value*> todo;
  for (auto& [key, value] : obj) todo.push_back(&value);
  while (!todo.empty()) {
    json::Value* v = todo.back();
    todo.pop_back();
    if (const std::string* literal = v->numberLiteralPtr()) {
      // A short integer is already in its shortest double form.
      if (json::IsShortInteger(*literal)) continue;
      auto d = v->asDouble();
      if (!d) return Fail(Errorf("number %s is out of range", v->numberLiteral().value_or("")));
      if (convert) *v = json::Value::Number(*d);
    } else if (json::Array* arr = v->asArray()) {
      for (json::Value& e : *arr) todo.push_back(&e);
    } else if (json::Object* o = v->asObject()) {
      for (auto& [key, value] : *o) todo.push_back(&value);
    }
  }
  return {};
}

}  // namespace

namespace {

// The object in `text`, read from `path`, with its numbers checked (and
// with `convertNumbers` turned into doubles).
Result<json::Object> ParsedObject(const std::filesystem::path& path, std::string_view text, bool convertNumbers) {
  auto obj = json::ParseObject(text);
  if (!obj) return Fail(Errorf("parse %s: %w", fs::DisplayPath(path), obj.error()));
  if (auto ok = NumbersToDoubles(*obj, convertNumbers); !ok) return Fail(Errorf("parse %s: %w", fs::DisplayPath(path), ok.error()));
  return obj;
}

}  // namespace

Result<json::Object> LoadJSONMap(const std::filesystem::path& path) {
  auto data = fs::ReadSettingsFileIfPresent(path);
  if (!data) return Fail(data.error());
  if (!*data || Blank(**data)) return json::Object{};
  return ParsedObject(path, **data, true);
}

namespace {
constexpr json::EncodeOptions kMergedLayout{
    .indent = true, .finalNewline = true, .escapeHTML = true, .numbers = json::Numbers::Double};

json::EncodeOptions MergedLayout(std::size_t sizeHint) {
  json::EncodeOptions layout = kMergedLayout;
  // Room for the new text and a little growth, so it is never copied.
  layout.sizeHint = sizeHint + sizeHint / 8;
  // A text tavrin would refuse to read back is never written; indentation
  // alone can make a small, deeply nested file hundreds of times larger.
  layout.maxBytes = static_cast<std::size_t>(fs::MaxSettingsFileBytes);
  return layout;
}
}  // namespace

Result<std::string> MarshalMerged(const json::Object& obj) { return json::Encode(json::Value(obj), kMergedLayout); }

Result<std::string> MarshalMerged(json::Object&& obj) { return MarshalMergedSized(std::move(obj), 0); }

Result<std::string> MarshalMergedSized(json::Object&& obj, std::size_t sizeHint) {
  return json::Encode(json::Value(std::move(obj)), MergedLayout(sizeHint));
}

namespace {

// A file as the merge reads it: its text (none for a missing file), which
// the backup and the size of the new text reuse, and what it holds. Plainly
// valid text is read as a document, over which the patch is laid as the
// new text is written, so no tree of it is built; the rest (blank text,
// null, broken text, or text where the quick reader is unsure) is read
// into a tree, which gives the same new text or words the error.
struct CurrentFile {
  std::optional<std::string> text;
  std::optional<json::Document> doc;  // views into `text`: never moved
  json::Object tree;
};

Result<void> LoadCurrent(const std::filesystem::path& path, CurrentFile& current) {
  auto data = fs::ReadSettingsFileIfPresent(path);
  if (!data) return Fail(data.error());
  current.text = std::move(*data);
  if (!current.text || Blank(*current.text)) return {};
  current.doc = json::Document::Read(*current.text);
  if (current.doc && current.doc->root().type() == json::Type::kObject) return {};
  current.doc.reset();
  // Written in the double form, which converts each number on the way.
  auto tree = ParsedObject(path, *current.text, false);
  if (!tree) return Fail(tree.error());
  current.tree = std::move(*tree);
  return {};
}

}  // namespace

Result<void> MergeJSONAt(const std::string& path, std::string_view mergeMode, const json::Object* patch, bool backup,
                         const TemplateValues& values, const fs::HomeDirFunc& home) {
  if (path.empty()) return Fail(Error("empty configure path"));
  auto target = fs::ExpandHome(path, fs::TildeRule::kConfiguration, home);
  if (!target) return Fail(target.error());
  CurrentFile current;
  if (auto ok = LoadCurrent(*target, current); !ok) return ok;

  json::Value templated = ApplyTemplates(json::Value(patch ? *patch : json::Object{}), values);
  const json::Object* patchObj = templated.asObject();
  if (!patchObj) return Fail(Error("patch must be a JSON object"));
  if (!mergeMode.empty() && mergeMode != "deep")
    return Fail(Errorf("unsupported merge mode %q", mergeMode));

  // The new text first: one that cannot be written (a number out of range,
  // more than tavrin reads back) leaves no backup behind either.
  const std::size_t sizeHint = current.text ? current.text->size() : 0;
  auto text = current.doc ? json::Encode(*current.doc, MergeEdit(current.doc->root(), *patchObj), MergedLayout(sizeHint))
                          : MarshalMergedSized(DeepMerge(std::move(current.tree), *patchObj), sizeHint);
  if (!text && text.error().is(json::ErrTextTooLarge))
    return Fail(Errorf("marshal %s: %w, the most tavrin reads back; the file is left as it was", target->string(),
                       text.error()));
  if (!text) return Fail(Errorf("marshal %s: %w", target->string(), text.error()));
  // The backup is made from the text just read rather than by reading the
  // file a second time; a missing file has nothing to back up.
  if (backup && current.text) {
    if (auto b = BackupData(*target, *current.text); !b) return Fail(b.error());
  }
  current.doc.reset();
  current.text.reset();
  current.tree.clear();
  return fsutil::AtomicWriteFile(*target, *text, 0600);
}

Result<void> ConfigureMergeJSON(const TemplateValues& values, const recipes::ConfigureSpec& spec,
                                const fs::HomeDirFunc& home) {
  const json::Object* patch = spec.Patch ? &*spec.Patch : nullptr;
  if (auto ok = MergeJSONAt(spec.Path, spec.Merge, patch, spec.Backup, values, home); !ok) return ok;
  if (spec.Auth && !spec.Auth->Path.empty()) {
    const json::Object* authPatch = spec.Auth->Patch ? &*spec.Auth->Patch : nullptr;
    if (auto ok = MergeJSONAt(spec.Auth->Path, spec.Auth->Merge, authPatch, spec.Backup, values, home); !ok)
      return Fail(Errorf("auth file: %w", ok.error()));
  }
  return {};
}

}  // namespace tavrin::configure
