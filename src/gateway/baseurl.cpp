/*
 * Turns base URL text into a checked URL and into a form fit to show. ShowBaseURL builds on
 * StrippedBaseURL and that on ParseBaseURL, so a text refused by the first check ends as the fixed
 * placeholder.
 */
#include "gateway/baseurl.hpp"

#include "gateway/redact.hpp"

namespace tavrin::gateway {

std::optional<url::URL> ParseBaseURL(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return std::nullopt;
  auto parsed = url::Parse(text);
  if (!parsed) return std::nullopt;
  if (parsed->Scheme.empty() || !parsed->Opaque.empty() || parsed->Host.empty())
    return std::nullopt;
  if (SanitizeText(parsed->Host) != parsed->Host) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> StrippedBaseURL(std::string_view text) {
  auto parsed = ParseBaseURL(text);
  if (!parsed) return std::nullopt;
  url::URL stripped;
  stripped.Scheme = parsed->Scheme;
  stripped.Host = parsed->Host;
  stripped.Path = parsed->Path;
  stripped.RawPath = parsed->RawPath;
  return stripped.String();
}

credentials::ShownBaseURL ShowBaseURL(std::string_view text) {
  auto stripped = StrippedBaseURL(text);
  if (!stripped) return {std::string(InvalidBaseURLText), false};
  // The flag stays true even when sanitising or the cap has changed the text, so the result is for
  // display and not for requests.
  return {SanitizeTextCapped(*stripped, DisplayBaseURLCap), true};
}

std::string DisplayBaseURL(std::string_view text) { return ShowBaseURL(text).text; }

}  // namespace tavrin::gateway
