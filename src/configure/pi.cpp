/*
 * Applies one recipe to three JSON files in a fixed order, handing each patch to MergeJSONAt in
 * "deep" mode. The paths are checked up front, but the auth and settings texts are parsed only
 * just before their own merge, so a malformed settings text is noticed after the first two files
 * are written. Nothing is rolled back.
 */
#include "configure/pi.hpp"

#include <utility>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/home.hpp"
#include "configure/backup.hpp"

namespace tavrin::configure {

Result<json::Object> RawToMap(std::string_view raw) {
  // Empty text means no patch; the merge still runs with the empty object and rewrites the file
  // without adding members.
  if (raw.empty()) return json::Object{};
  return json::ParseObject(raw);
}

Result<void> ConfigurePi(const TemplateValues& values, const recipes::ConfigureSpec& spec,
                         const fs::HomeDirFunc& home) {
  if (spec.ModelsPath.empty() || spec.AuthPath.empty() || spec.SettingsPath.empty())
    return Fail(Error("pi_models_auth requires modelsPath, authPath, and settingsPath"));

  // Something no rewrite can read (a FIFO, a folder, a huge file) at any of
  // the three paths is refused before the first of them is written.
  for (const auto& [name, path] : {std::pair{"models.json", &spec.ModelsPath}, std::pair{"auth.json", &spec.AuthPath},
                                   std::pair{"settings.json", &spec.SettingsPath}}) {
    auto target = fs::ExpandHome(*path, fs::TildeRule::kConfiguration, home);
    if (!target) continue;  // the merge reports it
    if (auto ok = fs::CheckSettingsFile(*target); !ok)
      return Fail(Errorf("%s: %w", name, fs::ReadFailure(*target, ok.error())));
  }
  const json::Object* modelsPatch = spec.Patch ? &*spec.Patch : nullptr;
  if (auto ok = MergeJSONAt(spec.ModelsPath, "deep", modelsPatch, spec.Backup, values, home); !ok)
    return Fail(Errorf("models.json: %w", ok.error()));

  auto authPatch = RawToMap(spec.AuthPatch);
  if (!authPatch) return Fail(Errorf("auth patch: %w", authPatch.error()));
  // The structured patch wins on a shared key: {"a":1,"b":2} with {"b":3} over it gives
  // {"a":1,"b":3}. Placeholders are still unfilled here; MergeJSONAt fills them.
  if (spec.Auth && spec.Auth->Patch) *authPatch = DeepMerge(&*authPatch, *spec.Auth->Patch);
  if (auto ok = MergeJSONAt(spec.AuthPath, "deep", &*authPatch, spec.Backup, values, home); !ok)
    return Fail(Errorf("auth.json: %w", ok.error()));

  auto settingsPatch = RawToMap(spec.Settings);
  if (!settingsPatch) return Fail(Errorf("settings patch: %w", settingsPatch.error()));
  if (auto ok = MergeJSONAt(spec.SettingsPath, "deep", &*settingsPatch, spec.Backup, values, home); !ok)
    return Fail(Errorf("settings.json: %w", ok.error()));
  return {};
}

}  // namespace tavrin::configure
