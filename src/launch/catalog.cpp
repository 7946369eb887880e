#include "launch/catalog.hpp"

#include <bit>
#include <chrono>
#include <cstdint>
#include <set>

#include "base/format.hpp"
#include "base/swar.hpp"
#include "base/text.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"
#include "launch/commands.hpp"
#include "launch/launch.hpp"

namespace tavrin::launch {

namespace {

constexpr auto kCatalogTimeout = std::chrono::seconds(15);
constexpr std::string_view kChatEndpoint = "/v1/chat/completions";

// The member of `obj` whose key matches `name` regardless of letter case
// (the catalog's producers do not agree on case); null when absent.
const json::Value* memberFold(const json::Object& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &it->second;
  const json::Value* found = nullptr;
  for (const auto& [key, value] : obj)
    if (text::EqualFold(key, name)) found = &value;
  return found;
}

// A JSON string, with null read as "" (as a typed decoder leaves the field
// alone); nullopt for any other type.
std::optional<std::string> stringOrNull(const json::Value& v) {
  if (v.isNull()) return std::string();
  return v.asString();
}

// One entry of "data"; nullopt when a known member has the wrong type.
std::optional<catalogModel> decodeModel(const json::Value& v) {
  catalogModel m;
  if (v.isNull()) return m;
  const json::Object* obj = v.asObject();
  if (obj == nullptr) return std::nullopt;
  if (const json::Value* id = memberFold(*obj, "id")) {
    auto s = stringOrNull(*id);
    if (!s) return std::nullopt;
    m.ID = *s;
  }
  if (const json::Value* eps = memberFold(*obj, "endpoints"); eps != nullptr && !eps->isNull()) {
    const json::Array* list = eps->asArray();
    if (list == nullptr) return std::nullopt;
    for (const json::Value& e : *list) {
      auto s = stringOrNull(e);
      if (!s) return std::nullopt;
      m.Endpoints.push_back(*s);
    }
  }
  if (const json::Value* caps = memberFold(*obj, "capabilities")) {
    auto raw = json::Encode(*caps);
    if (!raw) return std::nullopt;
    m.Capabilities = *raw;
  }
  return m;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// The catalog arrives as one object whose "data" member (matched as the
// whole-document reader matches it: the exact key, else the last one
// equal to it regardless of case) holds the entries. The decoder follows
// only the document's outline: where a member's key, a member's value and
// each entry of a data array begin and end, tracked through strings and
// nesting. Each of those pieces is read by the JSON parser on its own,
// which judges every byte, so the verdict is the one the parser would give
// on the whole text; only the outline around the pieces is checked here.
struct CatalogDecoder::State {
  enum class Stage { kStart, kTop, kDone, kFailed };
  // Inside the top object: what the bytes since `unit` are.
  enum class Phase { kKey, kValue, kDataValue, kEntries, kAfterData };
  struct Candidate {
    std::string key;
    bool exact = false;
    enum class Kind { kNull, kOther, kArray } kind = Kind::kNull;
    bool badEntry = false;
    std::vector<catalogModel> models;
  };

  Stage stage = Stage::kStart;
  Phase phase = Phase::kKey;
  std::string buf;        // bytes not yet consumed
  std::size_t pos = 0;    // next byte of buf to look at
  std::size_t unit = 0;   // where the current key, value or entry starts
  std::size_t leading = 0;  // bytes before the top object
  std::size_t bom = 0;      // of those, byte-order mark bytes
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  bool anyMember = false;
  bool anyEntry = false;
  std::optional<Candidate> current;  // the data-like member being read
  std::optional<Candidate> best;     // the one the reader would pick so far

  void fail() {
    stage = Stage::kFailed;
    buf.clear();
    buf.shrink_to_fit();
    current.reset();
    best.reset();
  }

  std::string_view piece(std::size_t end) const { return std::string_view(buf).substr(unit, end - unit); }

  static bool blank(std::string_view t) {
    for (char c : t)
      if (!isSpace(c)) return false;
    return true;
  }

  // One piece read as a whole document would read it there: a byte-order
  // mark, which the parser skips only at the very start, is an error here.
  static std::optional<json::Value> parsePiece(std::string_view t, json::KeepMember keep = nullptr) {
    if (t.starts_with(kByteOrderMark)) return std::nullopt;
    auto v = json::Parse(t, {.keepMember = keep});
    if (!v) return std::nullopt;
    return std::move(*v);
  }

  void commit() {
    Candidate& c = *current;
    // The exact key wins, a later duplicate over an earlier one; among keys
    // equal regardless of case, the last in byte order.
    if (!best || c.exact || (!best->exact && c.key >= best->key)) best = std::move(c);
    current.reset();
  }

  bool endKey(std::size_t end) {
    auto k = parsePiece(piece(end));
    if (!k || !k->isString()) return false;
    anyMember = true;
    const std::string& key = *k->asStringPtr();
    const bool exact = key == "data";
    if (exact || text::EqualFold(key, "data")) {
      current = Candidate{key, exact, Candidate::Kind::kNull, false, {}};
      phase = Phase::kDataValue;
    } else {
      phase = Phase::kValue;
    }
    return true;
  }

  // The end of a member (at a comma or the closing brace of the top object).
  bool endMember(std::size_t end, bool closing) {
    switch (phase) {
      case Phase::kKey: return closing && !anyMember && blank(piece(end));
      case Phase::kValue: return parsePiece(piece(end)).has_value();
      case Phase::kDataValue: {
        auto v = parsePiece(piece(end));
        if (!v) return false;
        current->kind = v->isNull() ? Candidate::Kind::kNull : Candidate::Kind::kOther;
        commit();
        return true;
      }
      case Phase::kAfterData: return true;
      case Phase::kEntries: return false;
    }
    return false;
  }

  // The end of one entry of a data array (at a comma or its closing bracket).
  bool endEntry(std::size_t end, bool closing) {
    const std::string_view t = piece(end);
    if (blank(t)) return closing && !anyEntry;
    anyEntry = true;
    // Long descriptions and pricing tables are checked but never decoded.
    auto v = parsePiece(t, [](std::string_view key) {
      return text::EqualFold(key, "id") || text::EqualFold(key, "endpoints") || text::EqualFold(key, "capabilities");
    });
    if (!v) return false;
    Candidate& c = *current;
    if (c.badEntry) return true;
    if (auto m = decodeModel(*v)) {
      c.models.push_back(std::move(*m));
    } else {
      c.badEntry = true;
      c.models.clear();
    }
    return true;
  }

  void scan() {
    for (; pos < buf.size() && stage != Stage::kFailed; ++pos) {
      const char c = buf[pos];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        } else {
          // Most of a catalog is the text of strings: skip it a word at a time.
          // The lowest flagged byte of a word is exact, so the scan lands on
          // the quote or backslash itself.
          std::size_t i = pos + 1;
          while (i + 8 <= buf.size()) {
            const std::uint64_t w = swar::load(buf.data() + i);
            if (const std::uint64_t hit = swar::equal(w, '"') | swar::equal(w, '\\')) {
              if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(hit)) / 8;
              break;
            }
            i += 8;
          }
          pos = i - 1;
        }
        continue;
      }
      if (stage == Stage::kStart) {
        unit = pos + 1;
        if (bom == leading && bom < kByteOrderMark.size() && c == kByteOrderMark[bom]) {
          ++bom;
          ++leading;
          continue;
        }
        if (bom > 0 && bom < kByteOrderMark.size()) return fail();
        ++leading;
        if (isSpace(c)) continue;
        if (c != '{') return fail();
        stage = Stage::kTop;
        phase = Phase::kKey;
        depth = 1;
        continue;
      }
      if (stage == Stage::kDone) {
        unit = pos + 1;
        if (!isSpace(c)) return fail();
        continue;
      }
      // After a data array only its member's end may follow.
      if (phase == Phase::kAfterData && !isSpace(c) && c != ',' && c != '}') return fail();
      switch (c) {
        case '"':
          inString = true;
          break;
        case '{':
        case '[':
          if (phase == Phase::kDataValue && depth == 1 && c == '[' && blank(piece(pos))) {
            phase = Phase::kEntries;
            current->kind = Candidate::Kind::kArray;
            anyEntry = false;
            depth = 2;
            unit = pos + 1;
            break;
          }
          if (++depth > json::MaxDepth) return fail();
          break;
        case '}':
        case ']':
          if (depth == 1) {
            if (c != '}' || !endMember(pos, true)) return fail();
            depth = 0;
            stage = Stage::kDone;
            unit = pos + 1;
          } else if (depth == 2 && phase == Phase::kEntries) {
            if (c != ']' || !endEntry(pos, true)) return fail();
            commit();
            phase = Phase::kAfterData;
            depth = 1;
          } else {
            --depth;
          }
          break;
        case ',':
          if (depth == 1) {
            if (!endMember(pos, false)) return fail();
            phase = Phase::kKey;
            unit = pos + 1;
          } else if (depth == 2 && phase == Phase::kEntries) {
            if (!endEntry(pos, false)) return fail();
            unit = pos + 1;
          }
          break;
        case ':':
          if (depth == 1 && phase == Phase::kKey) {
            if (!endKey(pos)) return fail();
            unit = pos + 1;
          }
          break;
        default:
          break;
      }
    }
  }
};

CatalogDecoder::CatalogDecoder() : s_(std::make_unique<State>()) {}
CatalogDecoder::~CatalogDecoder() = default;

void CatalogDecoder::feed(std::string_view bytes) {
  State& s = *s_;
  if (s.stage == State::Stage::kFailed) return;
  s.buf.append(bytes);
  s.scan();
  if (s.stage == State::Stage::kFailed) return;
  // Only the piece being read stays.
  s.buf.erase(0, s.unit);
  s.pos -= s.unit;
  s.unit = 0;
}

Result<std::vector<catalogModel>> CatalogDecoder::finish() {
  State& s = *s_;
  if (s.stage != State::Stage::kDone) return Fail(Error("invalid model catalog JSON"));
  if (!s.best || s.best->kind == State::Candidate::Kind::kNull)
    return Fail(Error("model catalog has no data array"));
  if (s.best->kind != State::Candidate::Kind::kArray || s.best->badEntry)
    return Fail(Error("invalid model catalog JSON"));
  return std::move(s.best->models);
}

std::string AnthropicBaseURL(std::string_view baseURL) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  if (baseURL.ends_with("/v1")) baseURL.remove_suffix(3);
  return std::string(baseURL);
}

std::string OpenAIBaseURL(std::string_view baseURL) { return AnthropicBaseURL(baseURL) + "/v1"; }

Result<std::vector<catalogModel>> fetchCatalog(const Context& ctx, const http::Client* client,
                                               const credentials::Creds& creds) {
  const Context reqCtx = ctx.WithTimeout(kCatalogTimeout);
  http::Request req;
  req.method = "GET";
  req.url = OpenAIBaseURL(creds.BaseURL) + "/models";
  req.headers.push_back(gateway::bearerHeader(creds.Credential()));
  // One byte more than allowed, so an oversized catalog is noticed. The
  // body is decoded as it arrives and never held whole.
  req.maxBody = MaxCatalogBody + 1;
  req.maxErrorBody = 0;
  CatalogDecoder decoder;
  std::size_t received = 0;
  req.onBody = [&](std::string_view bytes) {
    received += bytes.size();
    if (received <= MaxCatalogBody) decoder.feed(bytes);
  };

  auto resp = gateway::send(reqCtx, req, client);
  if (!resp) return Fail(resp.error());
  if (gateway::isRedirect(resp->status)) return Fail(gateway::ErrRedirected);
  if (resp->status != 200) return Fail(Errorf("GET /v1/models: HTTP %d", resp->status));
  // The size is ruled on before the text.
  if (resp->truncated || received > MaxCatalogBody) return Fail(Error("model catalog exceeds 4 MiB"));
  return decoder.finish();
}

bool chatCapable(const catalogModel& m) {
  for (const std::string& e : m.Endpoints)
    if (e == kChatEndpoint) return true;
  if (!m.Capabilities) return false;
  auto caps = json::Parse(*m.Capabilities);
  if (!caps) return false;

  if (const json::Array* list = caps->asArray()) {
    bool chat = false;
    for (const json::Value& c : *list) {
      auto s = stringOrNull(c);
      if (!s) return false;  // one element of another type spoils the whole list
      if (*s == "chat") chat = true;
    }
    return chat;
  }
  if (const json::Object* obj = caps->asObject()) {
    bool chat = false;
    for (const auto& [key, value] : *obj) {
      if (!value.isNull() && !value.isBool()) return false;
      if (key == "chat") chat = value.asBool().value_or(false);
    }
    return chat;
  }
  return false;
}

catalogResult CatalogStatus(const Context& ctx, const credentials::Creds& creds, const Options& opts) {
  catalogResult out;
  for (std::string_view m : GatewayModels) out.Models.emplace_back(m);

  auto catalog = fetchCatalog(ctx, gateway::OptionalClient(opts.HTTPClient), creds);
  if (!catalog) {
    opts.warnings() << Format("warning: model catalog unavailable; using tavrin-select and tavrin-flash (%s)\n",
                              safeText(catalog.error().message(), creds.Credential()));
    return out;
  }
  std::set<std::string> seen = {"tavrin-select", "tavrin-flash", "tavrin-free", "free"};
  for (const catalogModel& m : *catalog) {
    const std::string id(text::TrimSpace(m.ID));
    if (id.empty()) continue;
    // IDs are printed, written into OpenCode's files and handed to the tool:
    // one holding control or invisible characters, the user's credential or
    // token-shaped text is no usable model ID, so it is never offered.
    if (gateway::redactCredentials(gateway::SanitizeText(id), creds.Credential()) != id) continue;
    const std::string norm = normalizeModelID(id);
    if (seen.contains(norm)) continue;
    if (!chatCapable(m)) continue;  // a later chat-capable twin may still come
    seen.insert(norm);
    out.Models.push_back(id);
  }
  out.Available = true;
  return out;
}

bool hasExactModelID(const json::Object& models, std::string_view id) { return models.contains(id); }

bool hasModelID(const json::Object& models, std::string_view id) {
  const std::string want = normalizeModelID(id);
  for (const auto& [key, value] : models)
    if (normalizeModelID(key) == want) return true;
  return false;
}

}  // namespace tavrin::launch
