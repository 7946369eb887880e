/*
 * Checks how the model catalog is fetched, decoded and reduced to a list of usable model IDs, and
 * what the user is told when that fails. CatalogStatus is run against a fake gateway: credentials
 * go in, a list and an availability flag come out, and a warning goes to a stream that the fixture
 * keeps. The helpers for base URLs, chat support and ID lookup are tested without a network. So is
 * CatalogDecoder, which takes its text in pieces and must give the same answer wherever the pieces
 * are cut.
 */
#include "launch/catalog.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_gateway.hpp"

namespace tavrin::launch {
namespace {

using testsupport::FakeGateway;
using testsupport::Reply;
using Models = std::vector<std::string>;

// The masking test relies on the ending: the key is expected to show as "tvk_", an ellipsis and
// "ef".
const std::string kKey = "tvk_live_0123456789abcdef";

credentials::Creds KeyCreds(const std::string& baseURL) {
  credentials::Creds c;
  c.APIKey = kKey;
  c.BaseURL = baseURL;
  return c;
}

// The rows fix one rule: drop all trailing slashes, then at most one "/v1", matched with its case,
// for the Anthropic form; the OpenAI form is that plus "/v1". So ".../v1/v1" gives ".../v1" and
// ".../v1/v1", while ".../V1" is kept and becomes ".../V1/v1".
TEST(BaseURLTest, Table) {
  struct Case {
    std::string in, anthropic, openai;
  };
  const Case cases[] = {
      {"https://gw.example/v1", "https://gw.example", "https://gw.example/v1"},
      {"https://gw.example/v1/", "https://gw.example", "https://gw.example/v1"},
      {"https://gw.example/v1//", "https://gw.example", "https://gw.example/v1"},
      {"https://gw.example/api/v1", "https://gw.example/api", "https://gw.example/api/v1"},
      {"https://gw.example/v1/v1", "https://gw.example/v1", "https://gw.example/v1/v1"},
      {"https://gw.example/v2/", "https://gw.example/v2", "https://gw.example/v2/v1"},
      {"https://gw.example/V1", "https://gw.example/V1", "https://gw.example/V1/v1"},
      {"https://gw.example", "https://gw.example", "https://gw.example/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AnthropicBaseURL(c.in), c.anthropic);
    EXPECT_EQ(OpenAIBaseURL(c.in), c.openai);
  }
}

// Either source is enough alone: the exact chat endpoint, where a trailing slash already spoils
// the match, or the capabilities. A capabilities list must hold only strings and include "chat".
// An object must hold only booleans with "chat" true, and a repeated key counts with its last
// value. One value of the wrong type rejects the whole, as in ["chat",1].
TEST(ChatCapableTest, Table) {
  struct Case {
    std::vector<std::string> endpoints;
    // Raw JSON text, not a parsed value. An absent member is nullopt, which is distinct from the
    // text "null"; neither means chat.
    std::optional<std::string> caps;
    bool want;
  };
  const Case cases[] = {
      {{"/v1/embeddings", "/v1/chat/completions"}, std::nullopt, true},
      {{"/v1/chat/completions/"}, std::nullopt, false},
      {{}, R"(["embeddings","chat"])", true},
      {{}, R"(["embeddings"])", false},
      {{}, R"(["chat",1])", false},
      {{}, R"("chat")", false},
      {{}, R"({"chat":true,"tools":false})", true},
      {{}, R"({"chat":true,"n":1})", false},
      {{}, R"({"chat":null})", false},
      {{}, R"({"tools":true})", false},
      {{}, R"({"chat":false})", false},
      {{}, R"({"chat":true,"chat":false})", false},
      {{}, "{\"a\x01\":true,\"chat\":true}", false},
      {{}, "null", false},
      {{}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps.value_or("<absent>"));
    CatalogModel m;
    m.ID = "m";
    m.Endpoints = c.endpoints;
    m.Capabilities = c.caps;
    EXPECT_EQ(ChatCapable(m), c.want);
  }
}

class CatalogTest : public ::testing::Test {
 protected:
  // Uses a new context and client for each call, while warnings collect in err_ until a test
  // clears it.
  CatalogResult status(const credentials::Creds& creds) {
    return CatalogStatus(Context(), creds, http::Client(), err_);
  }
  // GoogleTest builds a new fixture for each test, so recorded requests and warnings do not carry
  // over from one test to the next.
  FakeGateway gw_;
  std::ostringstream err_;
};

// The two gateway models lead the result, so TAVRIN-FLASH from the reply is not listed again.
// "free" and " Tavrin-Free " are left out, as are the entry without chat, the blank ID and the
// null. "  gpt-x  " is listed trimmed.
TEST_F(CatalogTest, ListsChatModelsAfterTheGatewayModels) {
  gw_.On("GET", "/v1/models", Reply::Json(200, R"({"object":"list","data":[
    {"id":"tavrin-select","endpoints":["/v1/chat/completions"]},
    {"id":"TAVRIN-FLASH","capabilities":["chat"]},
    {"id":"free","capabilities":["chat"]},
    {"id":" Tavrin-Free ","capabilities":["chat"]},
    {"id":"embed-1","capabilities":["embeddings"]},
    {"id":"  gpt-x  ","endpoints":["/v1/chat/completions"],"extra":{"ignored":true}},
    {"id":"m1","capabilities":["embeddings"]},
    {"id":"M1","capabilities":{"chat":true}},
    {"id":"m1","capabilities":{"chat":true}},
    {"id":"   "},
    null
  ]})"));
  // The trailing slash must not reach the request path: the request is looked up below under
  // exactly /v1/models.
  CatalogResult r = status(KeyCreds(gw_.baseURL() + "/v1/"));
  EXPECT_TRUE(r.Available);
  // m1 without chat does not block the chat-capable M1 after it; the later
  // m1 is then a duplicate.
  EXPECT_EQ(r.Models, (Models{"tavrin-select", "tavrin-flash", "gpt-x", "M1"}));
  EXPECT_EQ(err_.str(), "");
  auto reqs = gw_.Requests("/v1/models");
  // Must stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + kKey);
}

// The reply names only m2, yet both gateway models are expected before it.
TEST_F(CatalogTest, KeysMatchInAnyLetterCase) {
  gw_.On("GET", "/v1/models", Reply::Json(200, R"({"Data":[{"ID":"m2","ENDPOINTS":["/v1/chat/completions"]}]})"));
  CatalogResult r = status(KeyCreds(gw_.baseURL() + "/v1"));
  EXPECT_TRUE(r.Available);
  EXPECT_EQ(r.Models, (Models{"tavrin-select", "tavrin-flash", "m2"}));
}

// Available says that the catalog could be read, not that it listed anything. An empty array
// therefore gives no warning, whereas a missing or null one does in the failure table below.
TEST_F(CatalogTest, EmptyDataIsAvailable) {
  gw_.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  CatalogResult r = status(KeyCreds(gw_.baseURL() + "/v1"));
  EXPECT_TRUE(r.Available);
  EXPECT_EQ(r.Models, (Models{"tavrin-select", "tavrin-flash"}));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CatalogTest, FailuresFallBackWithOneWarning) {
  const std::string warnHead = "warning: model catalog unavailable; using tavrin-select and tavrin-flash (";
  // A body of exactly the cap, padded inside a string member.
  auto padded = [](std::size_t total) {
    // The head is 18 bytes and the tail 2, so a total of 100 gets 80 fill characters. A total
    // below 20 would wrap the unsigned subtraction to a huge count.
    const std::string head = R"({"data":[],"pad":")";
    const std::string tail = "\"}";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::string name;
    Reply reply;
    std::string reason;  // "" = the catalog is available
  };
  // Broken JSON and members of the wrong type share one reason, while a missing or null data
  // member has its own. The two padded rows differ by a single byte and pin the limit as
  // inclusive.
  const Case cases[] = {
      {"404", Reply::Json(404, R"({"error":"nope"})"), "GET /v1/models: HTTP 404"},
      {"500", Reply::Text(500, "boom"), "GET /v1/models: HTTP 500"},
      {"302", Reply::Redirect("http://127.0.0.1:1/elsewhere"),
       "the gateway redirected the request; TavrinHQ does not follow redirects with credentials"},
      {"not json", Reply::Text(200, "<html>"), "invalid model catalog JSON"},
      {"array", Reply::Json(200, "[]"), "invalid model catalog JSON"},
      {"trailing", Reply::Json(200, R"({"data":[]} x)"), "invalid model catalog JSON"},
      {"data string", Reply::Json(200, R"({"data":"x"})"), "invalid model catalog JSON"},
      {"id number", Reply::Json(200, R"({"data":[{"id":5}]})"), "invalid model catalog JSON"},
      {"entry string", Reply::Json(200, R"({"data":["m"]})"), "invalid model catalog JSON"},
      {"endpoints string", Reply::Json(200, R"({"data":[{"id":"m","endpoints":"x"}]})"),
       "invalid model catalog JSON"},
      {"no data", Reply::Json(200, R"({"models":[]})"), "model catalog has no data array"},
      {"data null", Reply::Json(200, R"({"data":null})"), "model catalog has no data array"},
      {"at cap", Reply::Json(200, padded(MaxCatalogBody)), ""},
      {"over cap", Reply::Json(200, padded(MaxCatalogBody + 1)), "model catalog exceeds 4 MiB"},
      // The size is ruled on first, even when the text breaks early.
      {"over cap and broken", Reply::Json(200, "{]" + std::string(MaxCatalogBody, ' ')), "model catalog exceeds 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one stream; without this the text of earlier warnings would break the exact
    // comparison.
    err_.str("");
    gw_.On("GET", "/v1/models", c.reply);
    CatalogResult r = status(KeyCreds(gw_.baseURL() + "/v1"));
    // This list is the same for the readable row, whose data is empty, so only the flag and the
    // warning tell it from a fallback.
    EXPECT_EQ(r.Models, (Models{"tavrin-select", "tavrin-flash"}));
    if (c.reason.empty()) {
      EXPECT_TRUE(r.Available);
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_FALSE(r.Available);
      // Comparing the whole stream also rules out a second warning or a stray line.
      EXPECT_EQ(err_.str(), warnHead + c.reason + ")\n");
    }
  }
  // The redirect target was never contacted by anyone.
  EXPECT_EQ(gw_.Count("/elsewhere"), 0u);
}

TEST_F(CatalogTest, TransportErrorIsMasked) {
  // With nobody listening, the request fails in transport and not with an HTTP status, and such an
  // error can quote the URL.
  gw_.Stop();
  // The key appears in the URL, and so in the transport error's text.
  CatalogResult r = status(KeyCreds(gw_.baseURL() + "/" + kKey + "/v1"));
  EXPECT_FALSE(r.Available);
  const std::string err = err_.str();
  // Calling rfind with position 0 tests for a prefix. The rest of the line is the transport's own
  // wording, so it is only searched.
  EXPECT_EQ(err.rfind("warning: model catalog unavailable; using tavrin-select and tavrin-flash (", 0), 0u) << err;
  EXPECT_EQ(err.find(kKey), std::string::npos) << err;
  EXPECT_NE(err.find("tvk_\u2026ef"), std::string::npos) << err;
  // The error text must not bring line breaks of its own into the warning.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// What the decoder gives for `text` fed in the pieces cut at `cuts`: the
// entries as "id|endpoints|capabilities;" or the error message.
std::string DecodeInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  CatalogDecoder d;
  std::size_t from = 0;
  // Cuts must ascend and stay within the text, since the piece length is an unsigned difference.
  // For "abcdef" and cuts 2 and 5 the pieces are "ab", "cde" and "f"; with no cuts the whole text
  // goes in at once below.
  for (std::size_t cut : cuts) {
    d.feed(text.substr(from, cut - from));
    from = cut;
  }
  d.feed(text.substr(from));
  auto models = d.finish();
  // Errors are read only here, whichever piece caused them, and share the return type so that one
  // expected string covers both outcomes.
  if (!models) return models.error().message();
  std::string out;
  for (const CatalogModel& m : *models) {
    out += m.ID + "|";
    // A comma follows each endpoint, so a null one, read as empty, still shows: the first row
    // expects two commas in a row.
    for (const std::string& e : m.Endpoints) out += e + ",";
    out += "|" + m.Capabilities.value_or("-") + ";";
  }
  return out;
}

TEST(CatalogDecoderTest, ReadsAsTheWholeDocumentWouldAtAnySplit) {
  const std::string invalid = "invalid model catalog JSON";
  const std::string noData = "model catalog has no data array";
  // For depth 2 this is "[[]]". The document object takes one level, so MaxDepth - 1 still fits
  // beside data; inside an entry three levels are already open, so MaxDepth - 3 is the most that
  // fits.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    std::string want;
  };
  // A null entry decodes to an empty model, shown as "||-;", and is not dropped at this stage.
  // "Data" beats "DATA" in either order because 'a' (0x61) sorts after 'A' (0x41). A wrong type in
  // a data member that a later one replaces does no harm, but in the one that counts it is an
  // error. A byte order mark is accepted only whole and as the very first bytes.
  const Case cases[] = {
      {R"( {"object":"list","data":[{"id":"a","endpoints":["/v1/chat/completions",null],"x":{"y":[1,2]}},)"
       R"(null, {"ID":"b","Capabilities":{"z":1.50,"chat":true}}],"more":{"data":[{"id":"inner"}]}} )",
       "a|/v1/chat/completions,,|-;||-;b||{\"chat\":true,\"z\":1.50};"},
      // The exact key wins, later over earlier; otherwise the last key in
      // byte order that matches regardless of case.
      {R"({"data":[{"id":"first"}],"Data":[{"id":"fold"}],"data":[{"id":"last"}]})", "last||-;"},
      {R"({"DATA":[{"id":"upper"}],"Data":[{"id":"mixed"}],"DATA":[{"id":"upper2"}]})", "mixed||-;"},
      {R"({"Data":[{"id":"mixed"}],"DATA":[{"id":"upper"}]})", "mixed||-;"},
      {R"({"d\u0061ta":[{"id":"esc\u00e9 ]}{,:\"\\"}]})", "esc\xC3\xA9 ]}{,:\"\\||-;"},
      {"{\"data\":[{\"id\":\"bad\xFFutf8\"}]}", "bad\xEF\xBF\xBDutf8||-;"},
      {"\xEF\xBB\xBF{\"data\":[]}", ""},
      {R"({"data":[]})", ""},
      {R"({"data":[{"id":5}],"data":[{"id":"later"}]})", "later||-;"},
      {R"({"data":[{"id":"ok"}],"data":[{"id":5}]})", invalid},
      {R"({"data":[{"id":"a"}],"data":null})", noData},
      {R"({"object":"list"})", noData},
      {"{}", noData},
      {" { } ", noData},
      {R"({"data":{"id":"x"}})", invalid},
      {R"({"data":"x"})", invalid},
      {"null", invalid},
      {"", invalid},
      {"[]", invalid},
      {R"({"data":[{"id":"a"},]})", invalid},
      {R"({"data":[,]})", invalid},
      {R"({"data":[ ]  ,})", invalid},
      {"{,}", invalid},
      {R"({"a":1,})", invalid},
      {R"({"a" "b":1,"data":[]})", invalid},
      {R"({"a":1:2,"data":[]})", invalid},
      {R"({"data":[] x})", invalid},
      {R"({"data":[]:1})", invalid},
      {R"({"data":[]} x)", invalid},
      {R"({"data":[}]})", invalid},
      {R"({"data":[{"id":"a"}])", invalid},
      {R"({"data":[{"id":"a"}]]})", invalid},
      {"{\"data\":[\xEF\xBB\xBF{}]}", invalid},
      {" \xEF\xBB\xBF{\"data\":[]}", invalid},
      {"\xEF\xBB{\"data\":[]}", invalid},
      {R"({"x":1e400,"data":[]})", invalid},
      {R"({"data":[{"id":"a","n":1e400}]})", invalid},
      {R"({"data":[{"id":"a\u"}]})", invalid},
      // Entries of every shape of value, and the ones that only the parser
      // may rule on: escaped or non-ASCII keys that fold to a kept one,
      // surrogate escapes, deep nesting, numbers near the double range.
      {R"({"data":[{"id":"q","n":[-0.5e-3,1E+2,0,-1,123456789012345678901234567890],"s":"\ud83d\ude00\n\/",)"
       R"("b":[true,false,null],"e":{},"a":[],"id":"q2"} , {"ID":"u","\u0069d":"esc","capabilitie\u017f":["chat"]},)"
       "{\"capabilitie\xC5\xBF\":{\"chat\":true},\"x\":" + nested(70) + "}]}",
       "q2||-;esc||[\"chat\"];||{\"chat\":true};"},
      // Capabilities as Encode writes them, whichever way they were read.
      {R"({"data":[{"id":"c","capabilities":{ "tools" : false , "chat":true, "chat" : null }},)"
       R"({"id":"d","capabilities":[ "chat", "a/b" ]},{"id":"e","capabilities":{"<":true,"n":[]}}]})",
       "c||{\"chat\":null,\"tools\":false};d||[\"chat\",\"a/b\"];e||{\"\\u003c\":true,\"n\":[]};"},
      {"{\"data\":[{\"id\":\"a\",\"s\":\"tab\there\"}]}", invalid},
      {R"({"data":[{"id":"a","s":"\ud800"}]})", invalid},
      {R"({"data":[{"id":"a","s":"\x"}]})", invalid},
      {R"({"data":[{"id":"a","n":01}]})", invalid},
      {R"({"data":[{"id":"a","n":1.}]})", invalid},
      {R"({"data":[{"id":"a","n":-}]})", invalid},
      {R"({"data":[{"id":"a","n":1e}]})", invalid},
      {R"({"data":[{"id":"a","t":tru}]})", invalid},
      {R"({"data":[{"id":"a","t":nulls}]})", invalid},
      {R"({"data":[{"id":"a"} {"id":"b"}]})", invalid},
      {R"({"data":[{"id":"a"}"x"]})", invalid},
      {R"({"data":[{"id":"a",}]})", invalid},
      {R"({"data":[{"id":"a"]}]})", invalid},
      {R"({"x":)" + nested(json::MaxDepth - 1) + R"(,"data":[]})", ""},
      {R"({"x":)" + nested(json::MaxDepth) + R"(,"data":[]})", invalid},
      {R"({"data":[{"id":"a","x":)" + nested(json::MaxDepth - 3) + "}]}", "a||-;"},
      {R"({"data":[{"id":"a","x":)" + nested(json::MaxDepth - 2) + "}]}", invalid},
  };
  for (const Case& c : cases) {
    // Shortened because the nested rows are long.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(DecodeInPieces(c.text, {}), c.want);
    std::vector<std::size_t> every;
    // Cutting at each inner position also splits escapes, numbers and multi-byte characters. The
    // empty text gets no cuts, as 1 is already past its size.
    for (std::size_t i = 1; i < c.text.size(); ++i) every.push_back(i);
    EXPECT_EQ(DecodeInPieces(c.text, every), c.want) << "byte by byte";
    // The loop below decodes the text once for each position, so its cost grows with the square of
    // the length. Longer rows have only the two readings above.
    if (c.text.size() > 200) continue;
    // The check inside ends the test at the first bad cut, which avoids a failure for each
    // position after it.
    for (std::size_t cut = 1; cut < c.text.size(); ++cut)
      ASSERT_EQ(DecodeInPieces(c.text, {cut}), c.want) << "cut at " << cut;
  }
}

TEST(ModelIDLookupTest, ExactAndNormalised) {
  // Only the member names count as IDs; the values are placeholders.
  json::Object models{{"tavrin-flash", json::Value()}, {"M1", json::Value()}};
  EXPECT_TRUE(HasExactModelID(models, "M1"));
  EXPECT_FALSE(HasExactModelID(models, "m1"));
  // This lookup trims blanks and ignores letter case, so " m1 " finds "M1", which the exact lookup
  // refuses for "m1".
  EXPECT_TRUE(HasModelID(models, " m1 "));
  EXPECT_TRUE(HasModelID(models, "Tavrin-Flash"));
  EXPECT_FALSE(HasModelID(models, "m2"));
}

}  // namespace
}  // namespace tavrin::launch
