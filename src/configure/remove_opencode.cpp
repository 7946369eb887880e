/*
 * Takes the gateway's entries out of two JSON files, the OpenCode configuration and its credential
 * store, in two phases. First both files are loaded and edited in memory, where any failure ends
 * the run with the disk untouched. Then each document marked as changed is encoded, backed up and
 * replaced, configuration first. The list of paths written so far decides how a later failure is
 * worded and what success prints.
 */
#include "configure/opencode.hpp"

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/home.hpp"
#include "configure/backup.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::configure {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kAuthPath = "~/.local/share/opencode/auth.json";

// One file the removal may rewrite.
struct Target {
  stdfs::path path;
  json::Object doc;
  // Set only when a member was really erased; an unmarked file gets neither a backup nor a
  // rewrite.
  bool changed = false;
};

// Decides what to take out of the configuration; an error when "provider" is
// not an object.
std::optional<Error> StripConfig(Target& config) {
  json::Object& doc = config.doc;
  if (auto it = doc.find("provider"); it != doc.end() && !it->second.isNull()) {
    json::Object* provider = it->second.asObject();
    if (provider == nullptr) return Errorf("provider section in %s is not an object", fs::DisplayPath(config.path));
    if (provider->erase("tavrin") > 0) {
      config.changed = true;
      // A section emptied by this erase goes too: {"provider":{"tavrin":{}}} becomes {}. One that
      // was already empty stays, as nothing was erased from it. `provider` points into the member
      // erased here, so it must not be used afterwards.
      if (provider->empty()) doc.erase(it);
    }
  }
  if (auto it = doc.find("model"); it != doc.end()) {
    auto model = it->second.asString();
    // Only a default that points at our provider; another provider's stays.
    if (model && model->starts_with("tavrin/")) {
      // The slash matters: "tavrin/x" is removed, while "tavrin-x/y" or a value that is not a
      // string stays.
      doc.erase(it);
      config.changed = true;
    }
  }
  return std::nullopt;
}

std::string JoinPaths(const std::vector<stdfs::path>& paths) {
  std::string out;
  for (const stdfs::path& p : paths) {
    if (!out.empty()) out += ", ";
    out += fs::DisplayPath(p);
  }
  return out;
}

}  // namespace

int RemoveOpencode(const EnvMap& vars, const fs::HomeDirFunc& home, std::ostream& out, std::ostream& warn) {
  auto unchanged = [&](const Error& err) {
    warn << Format("opencode: %s; leaving your OpenCode config unchanged.\n", err.message());
    return 1;
  };

  auto path = OpencodeConfigPath(vars, home);
  if (!path) return unchanged(path.error());

  const stdfs::path jsonc = path->parent_path() / "opencode.jsonc";
  if (auto st = fs::Stat(jsonc); st) {
    return unchanged(Errorf("%s exists and cannot be edited safely", fs::DisplayPath(jsonc)));
  } else if (!st.error().IsNotExist()) {
    // Only a definite "not found" lets the removal go on; after any other lookup error the .jsonc
    // file might still exist.
    return unchanged(st.error());
  }

  auto authPath = fs::ExpandHome(std::string(kAuthPath), fs::TildeRule::kConfiguration, home);
  if (!authPath) return unchanged(authPath.error());

  Target config{*path, {}, false};
  Target auth{*authPath, {}, false};
  auto configDoc = LoadOpencodeDocWithPolicy(config.path, TrailingData::Refuse);
  if (!configDoc) return unchanged(configDoc.error());
  config.doc = std::move(*configDoc);
  auto authDoc = LoadOpencodeDocWithPolicy(auth.path, TrailingData::Refuse);
  if (!authDoc) return unchanged(authDoc.error());
  auth.doc = std::move(*authDoc);

  if (auto err = StripConfig(config)) return unchanged(*err);
  if (auth.doc.erase("tavrin") > 0) auth.changed = true;

  std::vector<stdfs::path> written;
  for (Target* t : {&config, &auth}) {
    if (!t->changed) continue;
    std::optional<Error> failure;
    auto text = EncodeOpencodeDoc(t->doc);
    if (!text) {
      failure = text.error();
    } else if (auto b = Backup(t->path); !b) {
      failure = b.error();
    } else if (auto w = fsutil::AtomicWriteFile(t->path, *text, 0600); !w) {
      failure = w.error();
    }
    if (failure) {
      // With the configuration already rewritten, a failure on the credential file must not claim
      // that nothing changed, so the finished paths are listed instead.
      if (written.empty()) return unchanged(*failure);
      warn << Format("opencode: %s; files already changed: %s.\n", failure->message(), JoinPaths(written));
      return 1;
    }
    written.push_back(t->path);
  }

  if (written.empty()) {
    out << "nothing to remove\n";
    return 0;
  }
  for (const stdfs::path& p : written) out << Format("removed tavrin entries from %s\n", fs::DisplayPath(p));
  return 0;
}

}  // namespace tavrin::configure
