#include "launch/opencode.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "launch/catalog.hpp"

namespace tavrin::launch {

const char* ModelDisplayName(std::string_view id) {
  if (id == "tavrin-select") return "TavrinHQ Select";
  if (id == "tavrin-flash") return "TavrinHQ Flash";
  return nullptr;
}

json::Value OpencodeProviderBlock(std::string_view baseURL, const std::vector<std::string>& models,
                                  std::string_view chosen, bool catalogAvailable, std::ostream* warn) {
  // Sorted first, so each entry is appended in place: inserting a catalog
  // of hundreds one by one moved the members behind each new one.
  std::vector<const std::string*> ids;
  ids.reserve(models.size());
  for (const std::string& id : models) ids.push_back(&id);
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  ids.erase(std::unique(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
            ids.end());
  json::Object entries;
  entries.reserve(ids.size() + 1);
  for (const std::string* id : ids) {
    const char* display = ModelDisplayName(*id);
    entries.emplace_hint(entries.end(), *id, json::Object{{"name", json::Value::String(display ? display : *id)}});
  }
  if (!chosen.empty() && !HasExactModelID(entries, chosen)) {
    if (catalogAvailable && !HasModelID(entries, chosen) && warn != nullptr)
      *warn << Format("warning: model %s is not in the live catalog\n", text::SanitizeText(chosen));
    entries[std::string(chosen)] = json::Object{{"name", json::Value::String(std::string(chosen))}};
  }
  return json::Object{
      {"name", json::Value::String("TavrinHQ")},
      {"npm", json::Value::String("@ai-sdk/openai-compatible")},
      {"options", json::Object{{"baseURL", json::Value::String(OpenAIBaseURL(baseURL))},
                               {"apiKey", json::Value::String("{env:TAVRINHQ_API_KEY}")}}},
      {"models", std::move(entries)},
  };
}

Result<std::string> OpencodeInlineConfig(std::string_view baseURL, const std::vector<std::string>& models,
                                         std::string_view chosen, bool catalogAvailable, std::ostream& warn) {
  json::Value config = json::Object{
      {"model", json::Value::String("tavrin/" + std::string(chosen))},
      {"provider", json::Object{{"tavrin", OpencodeProviderBlock(baseURL, models, chosen, catalogAvailable, &warn)}}},
  };
  auto text = json::Encode(config, {.indent = false, .finalNewline = false, .escapeHTML = true});
  if (!text) return Fail(Errorf("marshal opencode config: %w", text.error()));
  return text;
}

namespace {

// What "NAME=value" and its NUL count against the limit: bytes, or on
// Windows the UTF-16 units the text becomes (a 4-byte UTF-8 sequence is a
// surrogate pair; other sequences are one unit).
std::size_t EnvEntrySize(std::string_view value) {
  std::size_t n = kOpencodeConfigVariable.size() + 2;
#ifdef _WIN32
  for (unsigned char c : value) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
#else
  n += value.size();
#endif
  return n;
}

}  // namespace

Result<std::string> OpencodeInlineConfigWithin(std::string_view baseURL, const std::vector<std::string>& models,
                                               std::string_view chosen, bool catalogAvailable, std::ostream& warn,
                                               std::size_t limit) {
  auto whole = OpencodeInlineConfig(baseURL, models, chosen, catalogAvailable, warn);
  if (!whole || EnvEntrySize(*whole) <= limit) return whole;

  // The gateway's own models lead the list; the catalog's follow in its order.
  std::size_t own = 0;
  while (own < models.size() && own < std::size(GatewayModels) && models[own] == GatewayModels[own]) ++own;
  const std::size_t catalogCount = models.size() - own;
  std::ostringstream quiet;  // the chosen model was judged against the whole list above
  auto withFirst = [&](std::size_t kept) {
    const std::vector<std::string> some(models.begin(), models.begin() + static_cast<std::ptrdiff_t>(own + kept));
    return OpencodeInlineConfig(baseURL, some, chosen, catalogAvailable, quiet);
  };
  // The size grows with every model kept: the largest prefix that fits.
  std::size_t lo = 0, hi = catalogCount;  // prefix `lo` is the best known; `hi` does not fit
  auto best = withFirst(0);
  if (!best) return best;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto text = withFirst(mid);
    if (!text) return text;
    if (EnvEntrySize(*text) <= limit) {
      lo = mid;
      best = std::move(text);
    } else {
      hi = mid;
    }
  }
  std::size_t offered = lo;
  if (std::find(models.begin() + static_cast<std::ptrdiff_t>(own + lo), models.end(), chosen) != models.end())
    ++offered;
  warn << Format("note: offering %d of the catalog's %d models to OpenCode; the rest do not fit in its "
                 "configuration variable\n",
                 offered, catalogCount);
  return best;
}

}  // namespace tavrin::launch
