#include "launch/opencode.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "configure/backup.hpp"
#include "fsutil/atomic.hpp"
#include "launch/catalog.hpp"

namespace tavrin::launch {

namespace stdfs = std::filesystem;

namespace {

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

const std::string kCommentHint = "(the file may contain comments or trailing commas, which tavrin does not edit)";

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The JSONC variant exists as far as a status lookup can tell.
bool jsoncExists(const stdfs::path& jsonc) {
  std::error_code ec;
  return stdfs::exists(jsonc, ec) && !ec;
}

}  // namespace

namespace {

template <class Var>
Result<stdfs::path> configPath(const Var& var, const fs::HomeDirFunc& home) {
  if (std::string xdg = var("XDG_CONFIG_HOME"); !xdg.empty())
    return (stdfs::path(xdg) / "opencode" / "opencode.json").lexically_normal();
  std::string dir = var("HOME");
  if (dir.empty()) dir = var("USERPROFILE");
  if (dir.empty()) {
    auto h = home ? home() : Result<stdfs::path>(std::unexpected(Error("no home-directory lookup")));
    if (!h) return Fail(Errorf("home dir: %w", h.error()));
    dir = h->string();
  }
  if (dir.empty()) return Fail(Error("home dir: empty"));
  return (stdfs::path(dir) / ".config" / "opencode" / "opencode.json").lexically_normal();
}

}  // namespace

Result<stdfs::path> OpencodeConfigPath(const EnvMap& vars, const fs::HomeDirFunc& home) {
  return configPath([&vars](std::string_view name) { return LookupEnv(&vars, name); }, home);
}

Result<stdfs::path> OpencodeConfigPathE() {
  return configPath(processEnv, [] { return fs::UserHomeDir(); });
}

const char* modelDisplayName(std::string_view id) {
  if (id == "tavrin-select") return "TavrinHQ Select";
  if (id == "tavrin-flash") return "TavrinHQ Flash";
  return nullptr;
}

json::Value opencodeProviderBlock(std::string_view baseURL, const std::vector<std::string>& models,
                                  std::string_view chosen, bool catalogAvailable, std::ostream* warn) {
  json::Object entries;
  for (const std::string& id : models) {
    const char* display = modelDisplayName(id);
    entries[id] = json::Object{{"name", json::Value::String(display ? display : id)}};
  }
  if (!chosen.empty() && !hasExactModelID(entries, chosen)) {
    if (catalogAvailable && !hasModelID(entries, chosen) && warn != nullptr)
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

Result<std::string> opencodeInlineConfig(std::string_view baseURL, const std::vector<std::string>& models,
                                         std::string_view chosen, bool catalogAvailable, std::ostream& warn) {
  json::Value config = json::Object{
      {"model", json::Value::String("tavrin/" + std::string(chosen))},
      {"provider", json::Object{{"tavrin", opencodeProviderBlock(baseURL, models, chosen, catalogAvailable, &warn)}}},
  };
  auto text = json::Encode(config, {.indent = false, .finalNewline = false, .escapeHTML = true});
  if (!text) return Fail(Errorf("marshal opencode config: %w", text.error()));
  return text;
}

namespace {

// What "NAME=value" and its NUL count against the limit: bytes, or on
// Windows the UTF-16 units the text becomes (a 4-byte UTF-8 sequence is a
// surrogate pair; other sequences are one unit).
std::size_t envEntrySize(std::string_view value) {
  std::size_t n = OpencodeConfigVariable.size() + 2;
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

Result<std::string> opencodeInlineConfigWithin(std::string_view baseURL, const std::vector<std::string>& models,
                                               std::string_view chosen, bool catalogAvailable, std::ostream& warn,
                                               std::size_t limit) {
  auto whole = opencodeInlineConfig(baseURL, models, chosen, catalogAvailable, warn);
  if (!whole || envEntrySize(*whole) <= limit) return whole;

  // The gateway's own models lead the list; the catalog's follow in its order.
  std::size_t own = 0;
  while (own < models.size() && own < std::size(GatewayModels) && models[own] == GatewayModels[own]) ++own;
  const std::size_t catalogCount = models.size() - own;
  std::ostringstream quiet;  // the chosen model was judged against the whole list above
  auto withFirst = [&](std::size_t kept) {
    const std::vector<std::string> some(models.begin(), models.begin() + static_cast<std::ptrdiff_t>(own + kept));
    return opencodeInlineConfig(baseURL, some, chosen, catalogAvailable, quiet);
  };
  // The size grows with every model kept: the largest prefix that fits.
  std::size_t lo = 0, hi = catalogCount;  // prefix `lo` is the best known; `hi` does not fit
  auto best = withFirst(0);
  if (!best) return best;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto text = withFirst(mid);
    if (!text) return text;
    if (envEntrySize(*text) <= limit) {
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

Result<std::string> opencodeProviderBlockJSON(std::string_view baseURL, const std::vector<std::string>& models) {
  return json::Encode(opencodeProviderBlock(baseURL, models, "", false, nullptr),
                      {.indent = true, .finalNewline = false, .escapeHTML = true});
}

void printProviderBlock(std::ostream& out, std::string_view baseURL, const std::vector<std::string>& models) {
  auto text = opencodeProviderBlockJSON(baseURL, models);
  if (!text) {
    out << Format("opencode: could not render the tavrin provider block: %s\n", text.error().message());
    return;
  }
  out << "Add this \"provider.tavrin\" block to the \"provider\" object in your OpenCode config:\n"
      << *text << '\n';
}

Result<json::Object> loadOpencodeDocWithPolicy(const stdfs::path& path, TrailingData trailing) {
  auto present = fs::ReadSettingsFileIfPresent(path);
  if (!present) return Fail(present.error());
  if (!*present) return json::Object{};
  const std::string& data = **present;
  if (blank(data)) return json::Object{};

  // Numbers stay as their literal text, so 1.50 and 1e3 are written back so.
  auto first = json::ParseObject(data, {.trailing = json::Trailing::Ignore});
  if (!first) return Fail(Errorf("parse %s: %v %s", fs::DisplayPath(path), first.error(), kCommentHint));
  if (trailing == TrailingData::Refuse) {
    auto whole = json::ParseObject(data, {.trailing = json::Trailing::RefuseAsTrailingData});
    if (!whole) return Fail(Errorf("parse %s: unexpected trailing data %s", fs::DisplayPath(path), kCommentHint));
  }
  return first;
}

Result<json::Object> loadOpencodeDoc(const stdfs::path& path) {
  return loadOpencodeDocWithPolicy(path, TrailingData::Ignore);
}

namespace {
// Never a text that tavrin would refuse to read back.
constexpr json::EncodeOptions kOpencodeLayout{.indent = true,
                                              .finalNewline = true,
                                              .escapeHTML = false,
                                              .maxBytes = static_cast<std::size_t>(fs::MaxSettingsFileBytes)};
}  // namespace

Result<std::string> encodeOpencodeDoc(const json::Object& doc) { return json::Encode(json::Value(doc), kOpencodeLayout); }

Result<std::string> encodeOpencodeDoc(json::Object&& doc) { return encodeOpencodeDoc(std::move(doc), 0); }

Result<std::string> encodeOpencodeDoc(json::Object&& doc, std::size_t sizeHint) {
  json::EncodeOptions layout = kOpencodeLayout;
  layout.sizeHint = sizeHint + sizeHint / 8;
  return json::Encode(json::Value(std::move(doc)), layout);
}

int opencodeSetup(const credentials::Creds& creds, const Options& opts) {
  std::ostream& warn = opts.warnings();
  auto path = OpencodeConfigPathE();
  if (!path) {
    warn << "opencode: the config path could not be determined (no home folder); leaving your OpenCode config "
            "unchanged.\n";
    return 1;
  }
  const catalogResult catalog = CatalogStatus(Context(), creds, opts);
  if (!catalog.Available) {
    warn << "model catalog unavailable; leaving your OpenCode config unchanged. Try again when the gateway is "
            "reachable.\n";
    return 1;
  }
  const stdfs::path jsonc = path->parent_path() / "opencode.jsonc";
  if (jsoncExists(jsonc)) {
    warn << Format("opencode: %s exists and cannot be edited safely. Add the tavrin provider block by hand.\n",
                   fs::DisplayPath(jsonc));
    printProviderBlock(warn, creds.BaseURL, catalog.Models);
    return 1;
  }
  auto doc = loadOpencodeDoc(*path);
  if (!doc) {
    warn << Format("opencode: %s\n", doc.error().message());
    printProviderBlock(warn, creds.BaseURL, catalog.Models);
    return 1;
  }

  json::Object provider;
  if (auto it = doc->find("provider"); it != doc->end() && !it->second.isNull()) {
    json::Object* old = it->second.asObject();
    if (old == nullptr) {
      warn << Format("opencode: provider section in %s is not an object\n", fs::DisplayPath(*path));
      return 1;
    }
    provider = std::move(*old);  // replaced below; no need to copy a large section
  }
  provider["tavrin"] = opencodeProviderBlock(creds.BaseURL, catalog.Models, "", false, nullptr);
  (*doc)["provider"] = std::move(provider);

  // The new text before the backup: one that cannot be written leaves the
  // folder as it was.
  std::error_code sizeErr;
  const auto oldSize = stdfs::file_size(*path, sizeErr);
  auto text = encodeOpencodeDoc(std::move(*doc), sizeErr ? 0 : static_cast<std::size_t>(oldSize));
  if (!text) {
    warn << Format("opencode: marshal config: %s\n", text.error().message());
    return 1;
  }
  if (auto b = configure::Backup(*path); !b) {
    warn << Format("opencode: %s\n", b.error().message());
    return 1;
  }
  if (auto w = fsutil::AtomicWriteFile(*path, *text, 0600); !w) {
    warn << Format("opencode: %s\n", w.error().message());
    return 1;
  }

  std::string joined;
  for (const std::string& m : catalog.Models) {
    if (!joined.empty()) joined += ", ";
    joined += m;
  }
  std::ostream& out = opts.output();
  out << Format("wrote tavrin provider into %s\n", fs::DisplayPath(*path));
  out << Format("models: %s\n", joined);
  out << "Your key is not written into this file; provider.tavrin references TAVRINHQ_API_KEY, so that variable "
         "must be set (start OpenCode with `tavrin opencode`, or export it) or requests fail with 401. `tavrin "
         "status` shows your login.\n";
  return 0;
}

}  // namespace tavrin::launch
