// The credentials file form: whatever decodes is written back into text
// that decodes to the same record (unknown keys included) and is written
// the same way again; the record's printed form never shows its secrets.
//
// Input: the file's content.
#include "base/json.hpp"
#include "credentials/credentials.hpp"
#include "fuzz_support.hpp"

using namespace tavrin;

namespace {

bool SameSession(const std::optional<credentials::Session>& a, const std::optional<credentials::Session>& b) {
  if (!a || !b) return !a == !b;
  return a->Token == b->Token && a->ClientID == b->ClientID && a->DeviceLabel == b->DeviceLabel &&
         a->ConsoleOrigin == b->ConsoleOrigin && a->IdleExpiresAt == b->IdleExpiresAt &&
         a->AbsoluteExpiresAt == b->AbsoluteExpiresAt;
}

// A secret of the shapes the program issues (a prefix and token
// characters), long enough to be shown shortened and found nowhere in the
// printed record's plain fields, is never shown whole.
bool Hidden(std::string_view shown, const std::string& secret, const credentials::Creds& c) {
  const bool tokenShaped =
      (secret.starts_with(credentials::ApiKeyPrefix) || secret.starts_with(credentials::SessionTokenPrefix)) &&
      secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
          std::string::npos;
  if (!tokenShaped || secret.size() < 16) return true;
  std::string plain = c.BaseURL;
  if (c.Session) plain += c.Session->ClientID + c.Session->DeviceLabel;
  if (plain.find(secret) != std::string::npos) return true;
  return shown.find(secret) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto creds = credentials::Decode(fuzz::AsText(data, size));
  if (!creds) {
    FUZZ_CHECK(!creds.error().message().empty(), "a decode error without a message");
    return 0;
  }
  const std::string shown = creds->String();
  FUZZ_CHECK(Hidden(shown, creds->APIKey, *creds), shown);
  if (creds->Session) FUZZ_CHECK(Hidden(shown, creds->Session->Token, *creds), shown);

  auto text = credentials::Encode(*creds);
  FUZZ_CHECK(text.has_value(), "a decoded record could not be written");
  auto back = credentials::Decode(*text);
  FUZZ_CHECK(back.has_value(), *text);
  FUZZ_CHECK(back->APIKey == creds->APIKey, *text);
  FUZZ_CHECK(back->BaseURL == creds->BaseURL, *text);
  FUZZ_CHECK(SameSession(back->Session, creds->Session), *text);
  // Unknown keys keep their values; the writer may spell a string's
  // escapes its own way (\u003c for "<"), which reads back the same.
  FUZZ_CHECK(back->extra.size() == creds->extra.size(), *text);
  for (const auto& [key, raw] : creds->extra) {
    auto it = back->extra.find(key);
    FUZZ_CHECK(it != back->extra.end(), key);
    auto was = json::Parse(raw);
    auto now = json::Parse(it->second);
    FUZZ_CHECK(was && now && *was == *now, it->second);
  }
  auto again = credentials::Encode(*back);
  FUZZ_CHECK(again && *again == *text, *text);
  return 0;
}
