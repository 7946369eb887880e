/*
 * Turns a raw request body into a finished ApiReply for each model endpoint, without running a
 * model. AnthropicMessages and OpenAIChatCompletions share one path: ReadPrompt validates the JSON
 * into a Prompt or a ready 400, Complete cuts the fixed reply to the token budget, and the
 * endpoint then writes the result in its own wire shape. A plain answer is one JSON part; a
 * streamed one is built in full beforehand, as server-sent events in sending order. Nothing is
 * kept between calls.
 */
#include "chat.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "secrets.hpp"
#include "wire.hpp"

namespace tavrin::devgateway {
namespace {

using nlohmann::json;

// What both APIs need from a request, once it has been validated.
struct Prompt {
  std::string model;
  bool stream = false;
  bool include_usage = false;
  // Unset means no limit, so the full reply is sent; ReadPrompt stores only values of 1 or more.
  std::optional<long long> max_tokens;
  long long input_tokens = 1;
};

// The reply cut to the token budget, and whether the budget cut it.
struct Completion {
  std::vector<std::string> tokens;
  bool truncated = false;
  std::string text() const {
    std::string out;
    for (const auto& t : tokens) out += t;
    return out;
  }
};

ApiReply JsonReply(int status, const json& body) {
  ApiReply reply;
  reply.status = status;
  reply.parts.push_back(body.dump());
  return reply;
}

ApiReply BadRequest(std::string_view message) {
  return JsonReply(400, GatewayError("invalid_request_error", "invalid_request", message));
}

// Four bytes count as one token, measured over the whole JSON body and not just the message text.
// A 400-byte body gives 100, and a 3-byte one gives 1 because the result never drops to zero.
long long EstimateTokens(std::string_view body) {
  return std::max<long long>(1, static_cast<long long>(body.size() / 4));
}

// Parses and checks the fields both APIs share; the error is the ready 400.
std::variant<Prompt, ApiReply> ReadPrompt(std::string_view body,
                                          std::initializer_list<const char*> budget_keys) {
  // The false argument turns parse exceptions off, so malformed text comes back as a discarded
  // value.
  json req = json::parse(body, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return BadRequest("request body must be a JSON object");
  Prompt p;
  auto model = req.find("model");
  if (model == req.end() || !model->is_string() || model->get<std::string>().empty()) {
    return BadRequest("model: a non-empty string is required");
  }
  p.model = model->get<std::string>();
  auto messages = req.find("messages");
  if (messages == req.end() || !messages->is_array() || messages->empty()) {
    return BadRequest("messages: a non-empty array is required");
  }
  if (auto s = req.find("stream"); s != req.end() && !s->is_null()) {
    if (!s->is_boolean()) return BadRequest("stream: must be a boolean");
    p.stream = s->get<bool>();
  }
  // Unlike stream, a malformed stream_options or include_usage is not an error; it just leaves the
  // usage chunk off.
  if (auto o = req.find("stream_options"); o != req.end() && o->is_object()) {
    auto u = o->find("include_usage");
    p.include_usage = u != o->end() && u->is_boolean() && u->get<bool>();
  }
  // The keys are tried in the caller's order, and the first one present and not null decides. For
  // OpenAI requests with max_completion_tokens 5 and max_tokens 50 the budget is 5, and max_tokens
  // is not even checked.
  for (const char* key : budget_keys) {
    auto m = req.find(key);
    if (m == req.end() || m->is_null()) continue;
    // A float such as 10.0 fails is_number_integer and is refused. So is an integer above the long
    // long range, which turns negative on conversion or was already parsed as a float.
    if (!m->is_number_integer() || m->get<long long>() < 1) {
      return BadRequest(std::string(key) + ": must be a positive integer");
    }
    p.max_tokens = m->get<long long>();
    break;
  }
  p.input_tokens = EstimateTokens(body);
  return p;
}

Completion Complete(const Prompt& p) {
  Completion c;
  c.tokens = ReplyTokens();
  // The reply has 15 tokens, so a budget of 3 leaves "Hello from the" and marks it truncated,
  // while a budget of exactly 15 is not a cut. Without the comparison, resize with a larger number
  // would append empty tokens.
  if (p.max_tokens && *p.max_tokens < static_cast<long long>(c.tokens.size())) {
    c.tokens.resize(static_cast<std::size_t>(*p.max_tokens));
    c.truncated = true;
  }
  return c;
}

// dump() without an indent escapes line breaks inside strings and prints a single line, so one
// data line is enough; the blank line at the end is what makes a client dispatch the event.
std::string SseEvent(std::string_view name, const json& data) {
  return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

std::string SseData(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

ApiReply StreamReply(std::vector<std::string> parts) {
  ApiReply reply;
  reply.content_type = "text/event-stream";
  reply.stream = true;
  reply.parts = std::move(parts);
  return reply;
}

long long UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json AnthropicUsage(long long input, long long output) {
  return {{"input_tokens", input},
          {"output_tokens", output},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", 0}};
}

}  // namespace

std::vector<std::string> ReplyTokens() {
  std::vector<std::string> tokens;
  std::string_view rest = kReplyText;
  while (!rest.empty()) {
    // The search starts at 1 to step over the leading space that the previous cut left in front.
    // From 0 it would find that same space, cut an empty token and never shorten the rest, looping
    // forever.
    std::size_t next = rest.find(' ', 1);
    tokens.emplace_back(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
  }
  return tokens;
}

ApiReply AnthropicMessages(std::string_view body) {
  auto parsed = ReadPrompt(body, {"max_tokens"});
  // The variant owns the reply, so the error is moved out explicitly; past this line the request
  // is known to be valid.
  if (auto* err = std::get_if<ApiReply>(&parsed)) return std::move(*err);
  const Prompt& p = std::get<Prompt>(parsed);
  const Completion c = Complete(p);
  const std::string id = "msg_dev" + RandomBase64URL(12);
  const std::string stop = c.truncated ? "max_tokens" : "end_turn";
  const auto output = static_cast<long long>(c.tokens.size());

  if (!p.stream) {
    return JsonReply(200, {{"id", id},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"model", p.model},
                           {"content", json::array({{{"type", "text"}, {"text", c.text()}}})},
                           {"stop_reason", stop},
                           {"stop_sequence", nullptr},
                           {"usage", AnthropicUsage(p.input_tokens, output)}});
  }
  std::vector<std::string> events;
  // The opening event carries the message envelope with empty content and no stop reason yet. Its
  // output count of 1 is a placeholder until message_delta brings the real one.
  events.push_back(SseEvent("message_start",
                            {{"type", "message_start"},
                             {"message",
                              {{"id", id},
                               {"type", "message"},
                               {"role", "assistant"},
                               {"model", p.model},
                               {"content", json::array()},
                               {"stop_reason", nullptr},
                               {"stop_sequence", nullptr},
                               {"usage", AnthropicUsage(p.input_tokens, 1)}}}}));
  events.push_back(SseEvent("content_block_start",
                            {{"type", "content_block_start"},
                             {"index", 0},
                             {"content_block", {{"type", "text"}, {"text", ""}}}}));
  // One delta per token: an uncut reply has 15, which with the five framing events makes 20 parts.
  for (const auto& token : c.tokens) {
    events.push_back(SseEvent("content_block_delta",
                              {{"type", "content_block_delta"},
                               {"index", 0},
                               {"delta", {{"type", "text_delta"}, {"text", token}}}}));
  }
  events.push_back(SseEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  events.push_back(SseEvent("message_delta",
                            {{"type", "message_delta"},
                             {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                             {"usage", {{"output_tokens", output}}}}));
  events.push_back(SseEvent("message_stop", {{"type", "message_stop"}}));
  return StreamReply(std::move(events));
}

// Checks only that the body is an object; model and messages are not required, so {} is answered
// with 1.
ApiReply AnthropicCountTokens(std::string_view body) {
  json req = json::parse(body, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return BadRequest("request body must be a JSON object");
  return JsonReply(200, {{"input_tokens", EstimateTokens(body)}});
}

ApiReply OpenAIChatCompletions(std::string_view body) {
  auto parsed = ReadPrompt(body, {"max_completion_tokens", "max_tokens"});
  if (auto* err = std::get_if<ApiReply>(&parsed)) return std::move(*err);
  const Prompt& p = std::get<Prompt>(parsed);
  const Completion c = Complete(p);
  const std::string id = "chatcmpl-dev" + RandomBase64URL(12);
  const std::string finish = c.truncated ? "length" : "stop";
  const long long created = UnixNow();
  const auto output = static_cast<long long>(c.tokens.size());
  const json usage = {{"prompt_tokens", p.input_tokens},
                      {"completion_tokens", output},
                      {"total_tokens", p.input_tokens + output}};

  if (!p.stream) {
    return JsonReply(200, {{"id", id},
                           {"object", "chat.completion"},
                           {"created", created},
                           {"model", p.model},
                           {"choices", json::array({{{"index", 0},
                                                     {"message", {{"role", "assistant"}, {"content", c.text()}}},
                                                     {"logprobs", nullptr},
                                                     {"finish_reason", finish}}})},
                           {"usage", usage}});
  }
  // Builds the envelope common to the chunks that carry a choice; the usage chunk is written out
  // separately because its choices array is empty. A null finish_reason means more is to come.
  auto chunk = [&](json delta, json finish_reason) {
    return json{{"id", id},
                {"object", "chat.completion.chunk"},
                {"created", created},
                {"model", p.model},
                {"choices", json::array({{{"index", 0},
                                          {"delta", std::move(delta)},
                                          {"logprobs", nullptr},
                                          {"finish_reason", std::move(finish_reason)}}})}};
  };
  std::vector<std::string> events;
  events.push_back(SseData(chunk({{"role", "assistant"}, {"content", ""}}, nullptr).dump()));
  for (const auto& token : c.tokens) {
    events.push_back(SseData(chunk({{"content", token}}, nullptr).dump()));
  }
  // The finish reason travels on an empty delta after the last token: length for a cut reply, stop
  // for a whole one.
  events.push_back(SseData(chunk(json::object(), finish).dump()));
  if (p.include_usage) {
    events.push_back(SseData(json{{"id", id},
                                  {"object", "chat.completion.chunk"},
                                  {"created", created},
                                  {"model", p.model},
                                  {"choices", json::array()},
                                  {"usage", usage}}
                                 .dump()));
  }
  events.push_back(SseData("[DONE]"));
  return StreamReply(std::move(events));
}

}  // namespace tavrin::devgateway
