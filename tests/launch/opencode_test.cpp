/*
 * Checks the provider JSON handed to opencode. OpencodeProviderBlock turns a base URL, a model
 * catalog and an optional chosen model into a JSON value; OpencodeInlineConfig puts such a block
 * and the selected model into one compact text. Warnings go to a stream supplied by the caller, so
 * the tests can compare them apart from the JSON.
 */
#include "launch/opencode.hpp"

#include <gtest/gtest.h>

#include <sstream>


namespace tavrin::launch {
namespace {

using Models = std::vector<std::string>;

// The trailing slash of the base URL is removed, and the models come out sorted rather than in
// catalog order. An ID without a display name of its own, such as "m1", is named after itself. The
// API key appears only as a reference to an environment variable. The warning stream may be null
// here.
TEST(ProviderBlockTest, Content) {
  auto text = json::Encode(OpencodeProviderBlock("https://gw.example/v1/", {"tavrin-select", "tavrin-flash", "m1"}, "",
                                                false, nullptr),
                          {.indent = true, .finalNewline = false, .escapeHTML = true});
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, R"({
  "models": {
    "m1": {
      "name": "m1"
    },
    "tavrin-flash": {
      "name": "TavrinHQ Flash"
    },
    "tavrin-select": {
      "name": "TavrinHQ Select"
    }
  },
  "name": "TavrinHQ",
  "npm": "@ai-sdk/openai-compatible",
  "options": {
    "apiKey": "{env:TAVRINHQ_API_KEY}",
    "baseURL": "https://gw.example/v1"
  }
})");
}

TEST(ProviderBlockTest, InlineConfigIsCompactSortedEscaped) {
  std::ostringstream warn;
  auto text = OpencodeInlineConfig("http://gw/v1", {"tavrin-select", "tavrin-flash"}, "tavrin-select", false, warn);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"model":"tavrin/tavrin-select","provider":{"tavrin":{"models":{"tavrin-flash":{"name":"TavrinHQ Flash"},)"
            R"("tavrin-select":{"name":"TavrinHQ Select"}},"name":"TavrinHQ","npm":"@ai-sdk/openai-compatible",)"
            R"("options":{"apiKey":"{env:TAVRINHQ_API_KEY}","baseURL":"http://gw/v1"}}}})");
  EXPECT_EQ(warn.str(), "");

  // A catalog in any order, with an id twice, gives each model once, sorted.
  text = OpencodeInlineConfig("http://gw/v1", {"z", "tavrin-flash", "a", "z", "tavrin-flash"}, "", false, warn);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("models":{"a":{"name":"a"},"tavrin-flash":{"name":"TavrinHQ Flash"},"z":{"name":"z"}})"),
            std::string::npos)
      << *text;

  text = OpencodeInlineConfig("http://gw/v1", {"tavrin-select"}, "a<b&c>", false, warn);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("model":"tavrin/a\u003cb\u0026c\u003e")"), std::string::npos) << *text;
  EXPECT_EQ(text->find('<'), std::string::npos);
}

TEST(ProviderBlockTest, ChosenModel) {
  struct Case {
    std::string chosen;
    // Tells whether the catalog can be relied on for a warning. When false, an unlisted model is
    // still added but nothing is printed.
    bool available;
    std::string warning;
    Models keys;  // of "models", in order
  };
  const Models catalog = {"tavrin-select", "tavrin-flash", "m1"};
  const Case cases[] = {
      {"", true, "", {"m1", "tavrin-flash", "tavrin-select"}},
      {"m1", true, "", {"m1", "tavrin-flash", "tavrin-select"}},
      {"other", true, "warning: model other is not in the live catalog\n",
       {"m1", "other", "tavrin-flash", "tavrin-select"}},
      {"other", false, "", {"m1", "other", "tavrin-flash", "tavrin-select"}},
      // The warning shows the flag's text cleaned; the entry keeps it as given.
      {"o\x1b[2Jt\xe2\x80\xaeher", true, "warning: model o[2Jther is not in the live catalog\n",
       {"m1", "o\x1b[2Jt\xe2\x80\xaeher", "tavrin-flash", "tavrin-select"}},
      // Differs only in case: no warning, but an entry of its own.
      {"Tavrin-Flash", true, "", {"Tavrin-Flash", "m1", "tavrin-flash", "tavrin-select"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    std::ostringstream warn;
    json::Value block = OpencodeProviderBlock("http://gw/v1", catalog, c.chosen, c.available, &warn);
    EXPECT_EQ(warn.str(), c.warning);
    const json::Object* models = block.get("models").asObject();
    ASSERT_NE(models, nullptr);
    Models keys;
    // Keys are collected in iteration order and compared as a list, which checks sorting and
    // duplicates together. The order is by byte, so "Tavrin-Flash" comes before "m1".
    for (const auto& [k, v] : *models) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    if (!c.chosen.empty()) {
      // A chosen model outside the catalog is named exactly as typed: "Tavrin-Flash" does not pick
      // up the display name of "tavrin-flash".
      EXPECT_EQ(block.get("models").get(c.chosen).get("name").asString(), c.chosen);
    }
  }
}

}  // namespace
}  // namespace tavrin::launch
