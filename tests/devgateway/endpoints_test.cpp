// The gateway endpoints under /v1, exercised over real HTTP.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat.hpp"
#include "harness.hpp"
#include "secrets.hpp"

namespace tavrin::devgateway {
namespace {

using nlohmann::json;
using testing::BodyJSON;
using testing::Bearer;
using testing::GatewayServer;

const std::string kOtherKey = "tvk_live_SomeoneElsesKey_1234";
const std::string kPrompt = R"({"model":"tavrin-select","max_tokens":1024,"messages":[{"role":"user","content":"hi"}]})";

struct SSEEvent {
  std::string event;  // empty for data-only streams
  std::string data;
};

// Splits a server-sent event stream; every event must end with a blank line.
std::vector<SSEEvent> ParseSSE(const std::string& body, bool* well_formed) {
  std::vector<SSEEvent> events;
  *well_formed = body.ends_with("\n\n");
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) end = body.size();
    SSEEvent ev;
    std::string_view block(body.data() + pos, end - pos);
    while (!block.empty()) {
      std::size_t nl = block.find('\n');
      std::string_view line = block.substr(0, nl);
      if (line.starts_with("event: ")) ev.event = line.substr(7);
      else if (line.starts_with("data: ")) ev.data = line.substr(6);
      else *well_formed = false;
      block = nl == std::string_view::npos ? std::string_view{} : block.substr(nl + 1);
    }
    events.push_back(ev);
    pos = end + 2;
  }
  return events;
}

std::string AnthropicPrompt(bool stream, int max_tokens = 1024) {
  json body = json::parse(kPrompt);
  body["stream"] = stream;
  body["max_tokens"] = max_tokens;
  return body.dump();
}

TEST(GatewayAuth, EveryEndpointWantsALiveKeyOrIssuedSession) {
  GatewayServer gw;
  ASSERT_TRUE(gw.Started());
  auto client = gw.Client();
  const std::vector<std::pair<std::string, httplib::Headers>> refused = {
      {"no header", {}},
      {"basic", {{"Authorization", "Basic dGF2cmluOnNlY3JldA=="}}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"short live key", Bearer("tvk_live_short")},
      {"test key", Bearer("tvk_test_0123456789abcdefghij")},
      {"x-api-key only", {{"x-api-key", std::string(kDemoKey)}}},
      {"session never issued", Bearer("tvs_" + std::string(40, 'q'))},
  };
  for (const auto& [name, headers] : refused) {
    SCOPED_TRACE(name);
    for (const char* path : {"/v1/me", "/v1/models", "/v1/usage"}) {
      auto res = client->Get(path, headers);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 401) << path;
      json body = BodyJSON(res);
      EXPECT_EQ(body["error"]["code"], "invalid_credential") << res->body;
      EXPECT_TRUE(body["error"]["message"].is_string());
    }
    auto res = client->Post("/v1/messages", headers, kPrompt, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    res = client->Post("/v1/chat/completions", headers, kPrompt, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  for (const std::string& key : {std::string(kDemoKey), kOtherKey}) {
    SCOPED_TRACE(key);
    for (const char* path : {"/v1/me", "/v1/models", "/v1/usage"}) {
      auto res = client->Get(path, Bearer(key));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200) << path << " " << res->body;
      EXPECT_TRUE(BodyJSON(res).is_object()) << path;
    }
  }
}

TEST(GatewayDocuments, ProfileAndCatalogShapes) {
  GatewayServer gw;
  auto client = gw.Client();
  json me = BodyJSON(client->Get("/v1/me", Bearer(std::string(kDemoKey))));
  for (const char* path : {"/user/name", "/user/email", "/organization/id", "/organization/name",
                           "/organization/plan", "/auth/kind"}) {
    EXPECT_TRUE(me[json::json_pointer(path)].is_string()) << path;
  }
  EXPECT_EQ(me["auth"]["kind"], "api_key");

  json catalog = BodyJSON(client->Get("/v1/models", Bearer(std::string(kDemoKey))));
  ASSERT_TRUE(catalog["data"].is_array());
  ASSERT_GE(catalog["data"].size(), 2u);
  EXPECT_EQ(catalog["data"][0]["id"], "tavrin-select");
  EXPECT_EQ(catalog["data"][1]["id"], "tavrin-flash");
  // Both capability shapes must appear, for chat-capable and other models.
  bool chat_list = false, chat_object = false, other_list = false, other_object = false;
  for (const auto& m : catalog["data"]) {
    ASSERT_TRUE(m["id"].is_string());
    ASSERT_TRUE(m["endpoints"].is_array());
    const json& caps = m["capabilities"];
    bool chat_endpoint = false;
    for (const auto& e : m["endpoints"]) chat_endpoint |= e == "/v1/chat/completions";
    if (caps.is_array()) {
      bool chat = false;
      for (const auto& c : caps) chat |= c == "chat";
      (chat ? chat_list : other_list) = true;
      if (!chat) {
        EXPECT_FALSE(chat_endpoint) << m.dump();
      }
    } else {
      ASSERT_TRUE(caps.is_object()) << m.dump();
      for (const auto& [k, v] : caps.items()) EXPECT_TRUE(v.is_boolean()) << k;
      bool chat = caps.value("chat", false);
      (chat ? chat_object : other_object) = true;
    }
  }
  EXPECT_TRUE(chat_list && chat_object && other_list && other_object) << catalog.dump();
}

TEST(GatewayDocuments, UsageViews) {
  {
    Config config;
    config.usage = UsageView::Member;
    GatewayServer gw(config);
    json doc = BodyJSON(gw.Client()->Get("/v1/usage", Bearer(std::string(kDemoKey))));
    EXPECT_TRUE(doc["member_remaining_inr"].is_number());
    EXPECT_TRUE(doc["member_cap_inr"].is_string() || doc["member_cap_inr"].is_number());
    EXPECT_EQ(doc["is_admin"], true);
    EXPECT_TRUE(doc["amount_inr"].is_number());
    EXPECT_TRUE(doc["credit_balance"].is_number());
    EXPECT_TRUE(doc["next_credit_expiry"]["amount_inr"].is_number());
    const std::string expires = doc["next_credit_expiry"]["expires_at"];
    EXPECT_TRUE(expires.ends_with("T18:30:00+05:30")) << expires;
    EXPECT_TRUE(doc["org_funds_low"].is_boolean());
    EXPECT_NE(doc["billing_mode"], "byok");
  }
  {
    Config config;
    config.usage = UsageView::Byok;
    GatewayServer gw(config);
    json doc = BodyJSON(gw.Client()->Get("/v1/usage", Bearer(std::string(kDemoKey))));
    EXPECT_EQ(doc["billing_mode"], "byok");
    const json& member = doc["budget"]["member"];
    EXPECT_TRUE(member["cap"].is_number_integer());
    EXPECT_TRUE(member["remaining"].is_number_integer());
    EXPECT_LE(member["remaining"].get<long long>(), member["cap"].get<long long>());
    const std::string resets = member["resets_at"];
    ASSERT_GE(resets.size(), 10u);
    EXPECT_EQ(resets[4], '-');
    EXPECT_EQ(resets[7], '-');
    const json& org = doc["budget"]["org"];
    EXPECT_TRUE(org["cap"].is_null());
    EXPECT_TRUE(org["settled"].is_number_integer());
    EXPECT_TRUE(org["held"].is_number_integer());
    for (const auto& [k, v] : doc.items()) EXPECT_FALSE(k.starts_with("member_")) << k;
  }
}

TEST(AnthropicMessages, NonStreamingReply) {
  GatewayServer gw;
  auto res = gw.Client()->Post("/v1/messages?beta=true", Bearer(std::string(kDemoKey)), AnthropicPrompt(false),
                               "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json msg = BodyJSON(res);
  EXPECT_EQ(msg["type"], "message");
  EXPECT_EQ(msg["role"], "assistant");
  EXPECT_EQ(msg["model"], "tavrin-select");
  EXPECT_EQ(msg["content"][0]["type"], "text");
  EXPECT_EQ(msg["content"][0]["text"], kReplyText);
  EXPECT_EQ(msg["stop_reason"], "end_turn");
  EXPECT_TRUE(msg["usage"]["input_tokens"].is_number_integer());
  EXPECT_TRUE(msg["usage"]["output_tokens"].is_number_integer());
}

TEST(AnthropicMessages, StreamHasTheEventSequence) {
  GatewayServer gw;
  auto res = gw.Client()->Post("/v1/messages", Bearer(std::string(kDemoKey)), AnthropicPrompt(true),
                               "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/event-stream"));
  bool well_formed = false;
  auto events = ParseSSE(res->body, &well_formed);
  EXPECT_TRUE(well_formed) << res->body;
  ASSERT_GE(events.size(), 6u);

  std::vector<std::string> names;
  std::string text;
  for (const auto& ev : events) {
    json data = json::parse(ev.data, nullptr, false);
    ASSERT_TRUE(data.is_object()) << ev.data;
    EXPECT_EQ(data["type"], ev.event) << "the data's type must repeat the event name";
    if (names.empty() || names.back() != ev.event) names.push_back(ev.event);
    if (ev.event == "content_block_delta") {
      EXPECT_EQ(data["index"], 0);
      EXPECT_EQ(data["delta"]["type"], "text_delta");
      text += data["delta"]["text"].get<std::string>();
    }
    if (ev.event == "message_start") {
      EXPECT_EQ(data["message"]["role"], "assistant");
      EXPECT_TRUE(data["message"]["content"].is_array());
      EXPECT_TRUE(data["message"]["stop_reason"].is_null());
    }
    if (ev.event == "message_delta") {
      EXPECT_EQ(data["delta"]["stop_reason"], "end_turn");
      EXPECT_TRUE(data["usage"]["output_tokens"].is_number_integer());
    }
  }
  const std::vector<std::string> want = {"message_start",      "content_block_start", "content_block_delta",
                                         "content_block_stop", "message_delta",       "message_stop"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(text, kReplyText);
}

TEST(AnthropicMessages, TokenBudgetAndBadRequests) {
  GatewayServer gw;
  auto client = gw.Client();
  auto res = client->Post("/v1/messages", Bearer(std::string(kDemoKey)), AnthropicPrompt(false, 1), "application/json");
  json msg = BodyJSON(res);
  EXPECT_EQ(msg["stop_reason"], "max_tokens");
  EXPECT_EQ(msg["content"][0]["text"], "Hello");

  const char* bad[] = {
      "not json",
      "[1,2]",
      R"({"messages":[{"role":"user","content":"hi"}]})",
      R"({"model":"m","messages":[]})",
      R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":"yes"})",
      R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":0})",
  };
  for (const char* body : bad) {
    for (const char* path : {"/v1/messages", "/v1/chat/completions"}) {
      auto r = client->Post(path, Bearer(std::string(kDemoKey)), body, "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400) << path << " " << body;
      EXPECT_EQ(BodyJSON(r)["error"]["type"], "invalid_request_error") << r->body;
    }
  }
  auto count = client->Post("/v1/messages/count_tokens", Bearer(std::string(kDemoKey)), kPrompt, "application/json");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->status, 200);
  EXPECT_GT(BodyJSON(count)["input_tokens"].get<int>(), 0);
}

TEST(ChatCompletions, NonStreamingReply) {
  GatewayServer gw;
  auto res = gw.Client()->Post("/v1/chat/completions", Bearer(kOtherKey), kPrompt, "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json c = BodyJSON(res);
  EXPECT_EQ(c["object"], "chat.completion");
  EXPECT_EQ(c["choices"][0]["message"]["role"], "assistant");
  EXPECT_EQ(c["choices"][0]["message"]["content"], kReplyText);
  EXPECT_EQ(c["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(c["usage"]["total_tokens"].get<int>(),
            c["usage"]["prompt_tokens"].get<int>() + c["usage"]["completion_tokens"].get<int>());
}

TEST(ChatCompletions, StreamEndsWithDone) {
  GatewayServer gw;
  auto client = gw.Client();
  for (bool include_usage : {false, true}) {
    SCOPED_TRACE(include_usage);
    json body = json::parse(kPrompt);
    body["stream"] = true;
    if (include_usage) body["stream_options"] = {{"include_usage", true}};
    auto res = client->Post("/v1/chat/completions", Bearer(kOtherKey), body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/event-stream"));
    bool well_formed = false;
    auto events = ParseSSE(res->body, &well_formed);
    EXPECT_TRUE(well_formed) << res->body;
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().data, "[DONE]");
    std::string text;
    int finishes = 0;
    bool saw_usage = false;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      EXPECT_TRUE(events[i].event.empty());
      json chunk = json::parse(events[i].data, nullptr, false);
      ASSERT_TRUE(chunk.is_object()) << events[i].data;
      EXPECT_EQ(chunk["object"], "chat.completion.chunk");
      if (chunk.contains("usage")) {
        saw_usage = true;
        EXPECT_TRUE(chunk["choices"].empty());
        continue;
      }
      const json& choice = chunk["choices"][0];
      if (choice["delta"].contains("content")) text += choice["delta"]["content"].get<std::string>();
      if (!choice["finish_reason"].is_null()) {
        ++finishes;
        EXPECT_EQ(choice["finish_reason"], "stop");
      }
    }
    EXPECT_EQ(json::parse(events[0].data)["choices"][0]["delta"]["role"], "assistant");
    EXPECT_EQ(text, kReplyText);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(saw_usage, include_usage);
  }
}

TEST(RequestLog, ShowsMethodPathStatusAndRedactedCredential) {
  GatewayServer gw;
  auto client = gw.Client();
  ASSERT_TRUE(client->Get("/v1/me", Bearer(kOtherKey)));
  ASSERT_TRUE(client->Get("/v1/usage"));
  ASSERT_TRUE(client->Get("/v1/%1b[2Jmodels"));
  EXPECT_TRUE(gw.WaitForLog("GET /v1/me 200 tvk_…34\n")) << gw.LogText();
  EXPECT_TRUE(gw.WaitForLog("GET /v1/usage 401 -\n")) << gw.LogText();
  EXPECT_TRUE(gw.WaitForLog("GET /v1/\\x1b[2Jmodels 404 -\n")) << gw.LogText();
  EXPECT_EQ(gw.LogText().find(kOtherKey), std::string::npos);
}

TEST(GatewayErrors, UnknownRouteGetsAJSONError) {
  GatewayServer gw;
  auto res = gw.Client()->Get("/v1/nothing-here", Bearer(std::string(kDemoKey)));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(BodyJSON(res)["error"]["code"], "not_found");
}

}  // namespace
}  // namespace tavrin::devgateway
