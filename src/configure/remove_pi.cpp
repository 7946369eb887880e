/*
 * Removes the "tavrin" entries from Pi's three JSON files: models, auth and settings. RemovePi
 * works in two phases: it loads and edits all three documents in memory, then encodes, backs up
 * and writes the ones marked changed. An empty path, an unparsable file or a providers section of
 * the wrong shape therefore stops the run before anything is written. A failure in the second
 * phase can leave earlier files already updated.
 */
#include "configure/pi.hpp"

#include <array>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/home.hpp"
#include "configure/backup.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::configure {

// A missing file and one without a JSON value both load as an empty object, so RemovePi finds
// nothing to remove and does not write that file.
Result<json::Object> LoadRemoveJSONMap(const std::filesystem::path& path) {
  auto present = fs::ReadSettingsFileIfPresent(path);
  if (!present) return Fail(present.error());
  if (!*present) return json::Object{};
  const std::string& data = **present;
  // The first value decides what the file is; only then does anything
  // after it count as trailing data.
  auto first = json::ParseObject(data, {.trailing = json::Trailing::Ignore});
  if (!first) {
    if (first.error().is(json::ErrNoValue)) return json::Object{};
    return Fail(Errorf("parse %s: %w", fs::DisplayPath(path), first.error()));
  }
  // This pass only checks what follows the first value: its result is dropped and `first` is
  // returned. Text such as {} {} passes the parse above and fails here, while [] x already fails
  // above because its first value is not an object.
  auto whole = json::Parse(data, {.trailing = json::Trailing::RefuseAsTrailingData});
  if (!whole) {
    if (whole.error().is(json::ErrTrailingData))
      return Fail(Errorf("parse %s: unexpected trailing data", fs::DisplayPath(path)));
    return Fail(Errorf("parse %s: %w", fs::DisplayPath(path), whole.error()));
  }
  return first;
}

Result<std::string> MarshalRemoved(const json::Object& obj) {
  return json::Encode(json::Value(obj), {.indent = true,
                                         .finalNewline = true,
                                         .escapeHTML = false,
                                         .numbers = json::Numbers::Literal,
                                         .maxBytes = static_cast<std::size_t>(fs::MaxSettingsFileBytes)});
}

namespace {

struct PiFile {
  std::filesystem::path path;
  json::Object doc;
  bool changed = false;
};

// Takes the gateway's provider out of the models file.
Result<void> RemoveProvider(PiFile& models) {
  auto it = models.doc.find("providers");
  if (it == models.doc.end() || it->second.isNull()) return {};
  json::Object* providers = it->second.asObject();
  if (!providers)
    return Fail(Errorf("providers section in %s is not an object", fs::DisplayPath(models.path)));
  // A providers object without the entry, even an empty one, is left as found; only one emptied by
  // this removal is dropped below.
  if (providers->erase("tavrin") == 0) return {};
  models.changed = true;
  if (providers->empty()) models.doc.erase(it);
  return {};
}

// Both values are copied out before any erase, so the model test still sees the provider after its
// key is gone. With provider "tavrin" the model goes whatever it holds; otherwise only a model
// starting with "tavrin/" goes, so "tavrin/x" is removed and "other/x" stays.
void RemoveDefaults(PiFile& settings) {
  auto stringMember = [&](std::string_view key) {
    auto it = settings.doc.find(key);
    return it != settings.doc.end() && it->second.isString() ? *it->second.asString() : std::string();
  };
  const std::string provider = stringMember("defaultProvider");
  const std::string model = stringMember("defaultModel");
  if (provider == "tavrin") {
    settings.doc.erase("defaultProvider");
    settings.changed = true;
  }
  if (settings.doc.contains("defaultModel") && (provider == "tavrin" || model.rfind("tavrin/", 0) == 0)) {
    settings.doc.erase("defaultModel");
    settings.changed = true;
  }
}

}  // namespace

RemoveResult RemovePi(const recipes::ConfigureSpec& spec, const fs::HomeDirFunc& home) {
  RemoveResult result;
  std::array<PiFile, 3> files;  // models, auth, settings
  const std::array<const std::string*, 3> paths = {&spec.ModelsPath, &spec.AuthPath, &spec.SettingsPath};
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (paths[i]->empty()) {
      result.error = Error("empty configure path");
      return result;
    }
    auto expanded = fs::ExpandHome(*paths[i], fs::TildeRule::kConfiguration, home);
    if (!expanded) {
      result.error = expanded.error();
      return result;
    }
    files[i].path = *expanded;
    auto doc = LoadRemoveJSONMap(files[i].path);
    if (!doc) {
      result.error = doc.error();
      return result;
    }
    files[i].doc = std::move(*doc);
  }
  PiFile& models = files[0];
  PiFile& auth = files[1];
  PiFile& settings = files[2];

  if (auto ok = RemoveProvider(models); !ok) {
    result.error = ok.error();
    return result;
  }
  if (auth.doc.erase("tavrin") > 0) auth.changed = true;
  RemoveDefaults(settings);

  // Settings first: a Pi left pointing at a provider that is gone is worse
  // than a provider nobody selects.
  for (PiFile* f : {&settings, &models, &auth}) {
    if (!f->changed) continue;
    auto text = MarshalRemoved(f->doc);
    if (!text) {
      result.error = Errorf("marshal %s: %w", fs::DisplayPath(f->path), text.error());
      return result;
    }
    if (auto b = Backup(f->path); !b) {
      result.error = b.error();
      return result;
    }
    if (auto ok = fsutil::AtomicWriteFile(f->path, *text, 0600); !ok) {
      result.error = ok.error();
      return result;
    }
    // Filled after each successful write, so an early return reports the files written so far, in
    // write order.
    result.changed.push_back(f->path);
  }
  // On success the list is rebuilt in the order models, auth, settings.
  result.changed.clear();
  for (const PiFile& f : files)
    if (f.changed) result.changed.push_back(f.path);
  return result;
}

}  // namespace tavrin::configure
