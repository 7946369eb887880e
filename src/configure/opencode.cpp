#include "configure/opencode.hpp"

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/json_document.hpp"
#include "configure/backup.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::configure {

namespace stdfs = std::filesystem;

namespace {

const std::string kCommentHint = "(the file may contain comments or trailing commas, which tavrin does not edit)";

bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The JSONC variant exists as far as a status lookup can tell.
bool JsoncExists(const stdfs::path& jsonc) {
  std::error_code ec;
  return stdfs::exists(jsonc, ec) && !ec;
}

}  // namespace

Result<stdfs::path> OpencodeConfigPath(const EnvMap& vars, const fs::HomeDirFunc& home) {
  if (std::string xdg = LookupEnv(&vars, "XDG_CONFIG_HOME"); !xdg.empty())
    return (stdfs::path(xdg) / "opencode" / "opencode.json").lexically_normal();
  std::string dir = LookupEnv(&vars, "HOME");
  if (dir.empty()) dir = LookupEnv(&vars, "USERPROFILE");
  if (dir.empty()) {
    auto h = home ? home() : Result<stdfs::path>(std::unexpected(Error("no home-directory lookup")));
    if (!h) return Fail(Errorf("home dir: %w", h.error()));
    dir = h->string();
  }
  if (dir.empty()) return Fail(Error("home dir: empty"));
  return (stdfs::path(dir) / ".config" / "opencode" / "opencode.json").lexically_normal();
}

Result<std::string> ProviderBlockJSON(const json::Value& block) {
  return json::Encode(block, {.indent = true, .finalNewline = false, .escapeHTML = true});
}

void PrintProviderBlock(std::ostream& out, const json::Value& block) {
  auto text = ProviderBlockJSON(block);
  if (!text) {
    out << Format("opencode: could not render the tavrin provider block: %s\n", text.error().message());
    return;
  }
  out << "Add this \"provider.tavrin\" block to the \"provider\" object in your OpenCode config:\n"
      << *text << '\n';
}

namespace {

// The object in `data`, the text of the file at `path`.
Result<json::Object> ParseOpencodeDoc(const stdfs::path& path, std::string_view data, TrailingData trailing) {
  if (Blank(data)) return json::Object{};
  // Numbers stay as their literal text, so 1.50 and 1e3 are written back so.
  auto first = json::ParseObject(data, {.trailing = json::Trailing::Ignore});
  if (!first) return Fail(Errorf("parse %s: %v %s", fs::DisplayPath(path), first.error(), kCommentHint));
  if (trailing == TrailingData::Refuse) {
    auto whole = json::ParseObject(data, {.trailing = json::Trailing::RefuseAsTrailingData});
    if (!whole) return Fail(Errorf("parse %s: unexpected trailing data %s", fs::DisplayPath(path), kCommentHint));
  }
  return first;
}

}  // namespace

Result<json::Object> LoadOpencodeDocWithPolicy(const stdfs::path& path, TrailingData trailing) {
  auto present = fs::ReadSettingsFileIfPresent(path);
  if (!present) return Fail(present.error());
  if (!*present) return json::Object{};
  return ParseOpencodeDoc(path, **present, trailing);
}

namespace {
// Never a text that tavrin would refuse to read back.
constexpr json::EncodeOptions kOpencodeLayout{.indent = true,
                                              .finalNewline = true,
                                              .escapeHTML = false,
                                              .maxBytes = static_cast<std::size_t>(fs::MaxSettingsFileBytes)};
}  // namespace

Result<std::string> EncodeOpencodeDoc(const json::Object& doc) { return json::Encode(json::Value(doc), kOpencodeLayout); }

Result<std::string> EncodeOpencodeDoc(json::Object&& doc) { return EncodeOpencodeDoc(std::move(doc), 0); }

Result<std::string> EncodeOpencodeDoc(json::Object&& doc, std::size_t sizeHint) {
  json::EncodeOptions layout = kOpencodeLayout;
  layout.sizeHint = sizeHint + sizeHint / 8;
  return json::Encode(json::Value(std::move(doc)), layout);
}

namespace {

// The configuration file at `path` with `block` as its provider "tavrin",
// or nullopt once the reason is printed on `warn`. Plainly valid text is
// written back as a document with the block laid over it, without a tree
// of the file; the rest (and a file that cannot be read) goes through the
// tree, which gives the same text or words the error.
std::optional<std::string> ProviderText(const stdfs::path& path, const json::Value& block, std::ostream& warn) {
  auto data = fs::ReadSettingsFileIfPresent(path);
  std::optional<json::Document> quick;
  if (data && *data && !Blank(**data)) quick = json::Document::Read(**data);
  if (quick && quick->root().type() == json::Type::kObject) {
    const std::optional<json::Document::Node> provider = quick->root().find("provider");
    json::Edit edit;
    if (!provider || provider->type() == json::Type::kNull) {
      edit.set("provider", json::Object{{"tavrin", block}});
    } else if (provider->type() == json::Type::kObject) {
      edit.into("provider").set("tavrin", block);
    } else {
      warn << Format("opencode: provider section in %s is not an object\n", fs::DisplayPath(path));
      return std::nullopt;
    }
    json::EncodeOptions layout = kOpencodeLayout;
    layout.sizeHint = (**data).size() + (**data).size() / 8;
    auto text = json::Encode(*quick, edit, layout);
    if (!text) {
      warn << Format("opencode: marshal config: %s\n", text.error().message());
      return std::nullopt;
    }
    return std::move(*text);
  }
  quick.reset();
  // The tree from the text already read; a missing file is an empty one.
  Result<json::Object> doc = json::Object{};
  if (!data) doc = Fail(data.error());
  else if (*data) doc = ParseOpencodeDoc(path, **data, TrailingData::Ignore);
  const std::size_t oldSize = data && *data ? (**data).size() : 0;
  data = std::optional<std::string>();
  if (!doc) {
    warn << Format("opencode: %s\n", doc.error().message());
    PrintProviderBlock(warn, block);
    return std::nullopt;
  }
  json::Object provider;
  if (auto it = doc->find("provider"); it != doc->end() && !it->second.isNull()) {
    json::Object* old = it->second.asObject();
    if (old == nullptr) {
      warn << Format("opencode: provider section in %s is not an object\n", fs::DisplayPath(path));
      return std::nullopt;
    }
    provider = std::move(*old);  // replaced below; no need to copy a large section
  }
  provider["tavrin"] = block;
  (*doc)["provider"] = std::move(provider);
  auto text = EncodeOpencodeDoc(std::move(*doc), oldSize);
  if (!text) {
    warn << Format("opencode: marshal config: %s\n", text.error().message());
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace

int WriteOpencodeProvider(const stdfs::path& path, const json::Value& block,
                          const std::vector<std::string>& models, std::ostream& out, std::ostream& warn) {
  const stdfs::path jsonc = path.parent_path() / "opencode.jsonc";
  if (JsoncExists(jsonc)) {
    warn << Format("opencode: %s exists and cannot be edited safely. Add the tavrin provider block by hand.\n",
                   fs::DisplayPath(jsonc));
    PrintProviderBlock(warn, block);
    return 1;
  }
  // The new text before the backup: one that cannot be written leaves the
  // folder as it was.
  auto text = ProviderText(path, block, warn);
  if (!text) return 1;
  if (auto b = Backup(path); !b) {
    warn << Format("opencode: %s\n", b.error().message());
    return 1;
  }
  if (auto w = fsutil::AtomicWriteFile(path, *text, 0600); !w) {
    warn << Format("opencode: %s\n", w.error().message());
    return 1;
  }

  std::string joined;
  for (const std::string& m : models) {
    if (!joined.empty()) joined += ", ";
    joined += m;
  }
  out << Format("wrote tavrin provider into %s\n", fs::DisplayPath(path));
  out << Format("models: %s\n", joined);
  out << "Your key is not written into this file; provider.tavrin references TAVRINHQ_API_KEY, so that variable "
         "must be set (start OpenCode with `tavrin opencode`, or export it) or requests fail with 401. `tavrin "
         "status` shows your login.\n";
  return 0;
}

}  // namespace tavrin::configure
