// Small pieces of HTTP plumbing the routes share: form bodies, bearer
// headers, HTML escaping, error bodies and log-safe text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::devgateway {

// Decodes an application/x-www-form-urlencoded body ("+" is a space,
// %XX a byte). A repeated key keeps its first value. Returns nothing when a
// percent escape is malformed, so a broken client gets a clear 400.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

// The credential of an "Authorization: Bearer <secret>" header value (the
// scheme compared without regard to case), or nothing for any other form.
std::optional<std::string> BearerCredential(std::string_view header);

// Text safe inside HTML element content and double-quoted attributes.
std::string HtmlEscape(std::string_view text);

// Text safe for one log line: bytes below 0x20, DEL and bytes of 0x80 and
// above are written as \xNN, so a request path cannot move the cursor.
std::string LogSafe(std::string_view text);

// The error body every gateway endpoint answers with. It satisfies the
// three readers that meet it: tavrin's usage errors read error.code and
// error.message, Anthropic clients read type and error.type, OpenAI
// clients read error.message and error.type.
nlohmann::json GatewayError(std::string_view type, std::string_view code,
                            std::string_view message);

// The OAuth error body of the console's device endpoints (RFC 8628).
nlohmann::json OAuthError(std::string_view code, std::string_view description);

}  // namespace tavrin::devgateway
