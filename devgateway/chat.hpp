// The model endpoints: Anthropic-style /v1/messages and OpenAI-compatible
// /v1/chat/completions. No model runs; every prompt gets the same short
// reply, in the exact wire shapes agent tools parse, so a tool completes a
// turn against the development gateway.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::devgateway {

// The assistant's reply to every prompt.
inline constexpr std::string_view kReplyText =
    "Hello from the TavrinHQ development gateway. This is a fixed reply; no model was called.";

// An answer ready to send. For a stream each part is one server-sent event
// (written as its own chunk); otherwise the one part is the whole body.
struct ApiReply {
  int status = 200;
  std::string content_type = "application/json";
  bool stream = false;
  std::vector<std::string> parts;
};

// The reply split into tokens the way the streams deliver it: words with
// their leading space ("Hello", " from", ...).
std::vector<std::string> ReplyTokens();

// POST /v1/messages. A body that is not a JSON object with a non-empty
// "model" string and a non-empty "messages" array, or with a "stream" that
// is not a boolean or a "max_tokens" that is not a positive integer, gets
// 400 with an invalid_request_error body.
ApiReply AnthropicMessages(std::string_view body);

// POST /v1/messages/count_tokens: a rough estimate from the body size.
// A body that is not a JSON object gets 400.
ApiReply AnthropicCountTokens(std::string_view body);

// POST /v1/chat/completions, with the same validation as AnthropicMessages
// ("max_tokens" or "max_completion_tokens"). A stream ends with
// "data: [DONE]"; "stream_options": {"include_usage": true} adds a usage
// chunk before it.
ApiReply OpenAIChatCompletions(std::string_view body);

}  // namespace tavrin::devgateway
