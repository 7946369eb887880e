/*
 * Checks the recipe catalog from JSON text to lookup. CatalogFor parses a document and returns
 * every recipe, LoadFrom leaves out those that can only be printed, and Load and ByID serve the
 * built-in document. Successful parses are cached across calls in the process, so tests that watch
 * the parse counter compare differences, not absolute values.
 */
#include "recipes/recipes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrin::recipes {
namespace {

// Keeps the list's order and any duplicates, so comparing the result checks both as well as the
// membership.
std::vector<std::string> Ids(const std::vector<Recipe>& list) {
  std::vector<std::string> out;
  for (const Recipe& r : list) out.push_back(r.ID);
  return out;
}

// Pins the built-in document field by field, so an edit to that data needs a matching edit here.
// The check on the two IDs comes first because the code below indexes entries 0 and 1 directly.
TEST(EmbeddedCatalog, HoldsOpencodeThenPiWithTheirBlocks) {
  auto list = Load();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(Ids(*list), (std::vector<std::string>{"opencode", "pi"}));

  const Recipe& oc = (*list)[0];
  EXPECT_EQ(oc.DisplayName, "OpenCode");
  EXPECT_TRUE(oc.Capabilities.Configure);
  EXPECT_FALSE(oc.Capabilities.Launch);
  ASSERT_TRUE(oc.Configure);
  EXPECT_EQ(oc.Configure->Strategy, "opencode_setup");
  // This strategy carries no patch, unlike the pi recipe below, so code using Configure must test
  // Patch before reading it.
  EXPECT_FALSE(oc.Configure->Patch);
  ASSERT_EQ(oc.Detect.size(), 2u);
  EXPECT_EQ(oc.Detect[0].Which, (std::vector<std::string>{"opencode"}));
  EXPECT_EQ(oc.Detect[1].PathExists, "~/.config/opencode/opencode.json");
  EXPECT_EQ(oc.Manual.APIKeyPlaceholder, "tvk_live_\u2026");
  EXPECT_EQ(oc.Manual.AuthHeader, "Authorization: Bearer tvk_live_\u2026");
  EXPECT_EQ(oc.Steps.size(), 4u);

  const Recipe& pi = (*list)[1];
  EXPECT_EQ(pi.DisplayName, "Pi");
  EXPECT_EQ(pi.DocsSlug, "pi");
  EXPECT_EQ(pi.Protocols, (std::vector<std::string>{"openai"}));
  ASSERT_TRUE(pi.Configure);
  const ConfigureSpec& c = *pi.Configure;
  EXPECT_EQ(c.Strategy, "pi_models_auth");
  EXPECT_TRUE(c.Backup);
  EXPECT_EQ(c.ModelsPath, "~/.pi/agent/models.json");
  EXPECT_EQ(c.AuthPath, "~/.pi/agent/auth.json");
  EXPECT_EQ(c.SettingsPath, "~/.pi/agent/settings.json");
  EXPECT_FALSE(c.Auth);
  ASSERT_TRUE(c.Patch);
  // Wrapping the object in a Value allows the chained lookups. Placeholders such as {{baseUrl}}
  // are still literal at this point: loading a recipe does not fill them in.
  const json::Value patch(*c.Patch);
  const json::Value& provider = patch.get("providers").get("tavrin");
  EXPECT_EQ(provider.get("baseUrl").stringOr(""), "{{baseUrl}}");
  EXPECT_EQ(provider.get("api").stringOr(""), "openai-completions");
  EXPECT_EQ(provider.get("apiKey").stringOr(""), "$TAVRINHQ_API_KEY");
  ASSERT_TRUE(provider.get("models").asArray());
  EXPECT_EQ(provider.get("models").asArray()->size(), 3u);
  EXPECT_EQ(provider.get("models").asArray()->at(2).get("name").stringOr(""), "Claude Sonnet 5");

  // AuthPatch and Settings hold JSON as text, not as parsed objects, so they have to be parsed
  // before members can be read.
  auto auth = json::ParseObject(c.AuthPatch);
  ASSERT_TRUE(auth) << c.AuthPatch;
  EXPECT_EQ(json::Value(*auth).get("tavrin").get("key").stringOr(""), "{{apiKey}}");
  EXPECT_EQ(json::Value(*auth).get("tavrin").get("type").stringOr(""), "api_key");
  auto settings = json::ParseObject(c.Settings);
  ASSERT_TRUE(settings) << c.Settings;
  EXPECT_EQ(json::Value(*settings).get("defaultModel").stringOr(""), "tavrin-select");
}

// Only an explicit "print_only" strategy removes a recipe. Recipe "b" has no configure block, so
// printOnly() is false and it stays; the result is "b" and "c" in document order.
TEST(Catalog, PrintOnlyRecipesAreDroppedAndBlocklessOnesKept) {
  const std::string doc = R"([
    {"id": "a", "configure": {"strategy": "print_only"}},
    {"id": "b"},
    {"id": "c", "configure": {"strategy": "merge_json", "path": "~/c.json"}}
  ])";
  auto all = CatalogFor(doc);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE((*all)[0].printOnly());
  EXPECT_FALSE((*all)[1].printOnly());
  EXPECT_FALSE((*all)[1].Configure);
  auto usable = LoadFrom(doc);
  ASSERT_TRUE(usable);
  EXPECT_EQ(Ids(*usable), (std::vector<std::string>{"b", "c"}));
}

// The "auth" key has two readings. An object whose "path" is a non-empty string becomes the Auth
// companion and leaves AuthPatch empty; whatever else is present, even null or a string, is kept
// as text in AuthPatch with Auth unset. At most one of the two is therefore filled, and neither
// when the key is absent.
TEST(Catalog, AuthKeyBecomesCompanionOrRawPatch) {
  struct Case {
    const char* name;
    const char* auth;  // the "auth" value as written; nullptr: no key
    const char* companionPath;  // expected Auth->Path, nullptr: no companion
    const char* rawPatch;       // expected AuthPatch
  };
  const Case cases[] = {
      {"companion", R"({"path": "~/auth.json", "merge": "deep", "patch": {"k": "{{apiKey}}"}})",
       "~/auth.json", ""},
      {"provider object, text kept exactly", R"({ "tavrin" : {"type":"api_key",  "key": 1.50} })", nullptr,
       R"({ "tavrin" : {"type":"api_key",  "key": 1.50} })"},
      {"string", R"("abc")", nullptr, R"("abc")"},
      {"null", "null", nullptr, "null"},
      {"path of the wrong type", R"({"path": 5})", nullptr, R"({"path": 5})"},
      {"empty path", R"({"path": "", "patch": {}})", nullptr, R"({"path": "", "patch": {}})"},
      {"absent", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = R"({"strategy": "merge_json", "path": "~/x.json")";
    if (c.auth) block += std::string(R"(, "auth": )") + c.auth;
    block += "}";
    // The raw source text has to be kept while parsing because AuthPatch is expected to match it
    // character for character, including the odd spacing and the number written as 1.50.
    auto parsed = json::Parse(block, {.keepRaw = true});
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto spec = UnmarshalJSON(*parsed);
    ASSERT_TRUE(spec) << spec.error().message();
    if (c.companionPath) {
      ASSERT_TRUE(spec->Auth);
      EXPECT_EQ(spec->Auth->Path, c.companionPath);
      EXPECT_EQ(spec->Auth->Merge, "deep");
      ASSERT_TRUE(spec->Auth->Patch);
      EXPECT_EQ(json::Value(*spec->Auth->Patch).get("k").stringOr(""), "{{apiKey}}");
    } else {
      EXPECT_FALSE(spec->Auth);
    }
    EXPECT_EQ(spec->AuthPatch, c.rawPatch);
  }
}

// One wrong type anywhere rejects the complete document rather than just the recipe concerned. The
// rows also cover a top-level object, a second value after the array and a truncated text; all of
// them share the same message prefix.
TEST(Catalog, WrongTypesAndBadDocumentsFailToParse) {
  const char* docs[] = {
      R"([{"id": 5}])",
      R"([{"id": "x", "capabilities": {"configure": "yes"}}])",
      R"([{"id": "x", "protocols": "openai"}])",
      R"([{"id": "x", "configure": {"strategy": "merge_json", "patch": [1]}}])",
      R"([{"id": "x", "detect": [{"which": "pi"}]}])",
      R"({"id": "x"})",
      R"([{"id": "x"}] [])",
      "[",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto r = CatalogFor(std::string_view(doc));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("parse recipes: ")) << r.error().message();
  }
}

// A null string reads as empty and a null block as unset, so neither counts as a wrong type.
TEST(Catalog, NullMembersReadAsAbsentAndUnknownKeysAreIgnored) {
  auto r = CatalogFor(std::string_view(
      R"([{"id": "x", "displayName": null, "configure": null, "stub": {"reason": "no"}, "future": [1, 2]}])"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].DisplayName, "");
  EXPECT_FALSE((*r)[0].Configure);
  ASSERT_TRUE((*r)[0].Stub);
  EXPECT_EQ((*r)[0].Stub->Reason, "no");
}

// "Pi" is the display name, not the ID, so it is not found, and the error repeats the name as it
// was asked for.
TEST(ByID, MatchesExactly) {
  auto pi = ByID("pi");
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->DisplayName, "Pi");
  auto upper = ByID("Pi");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message(), "recipe not found: Pi");
}

// The ID is used in no other test here, so the document is not already cached when the threads
// start. All eight calls must succeed while the counter rises by just one.
TEST(Catalog, SameDocumentIsParsedOnceEvenConcurrently) {
  const std::string doc = R"([{"id": "concurrent-once"}])";
  const int before = CatalogParseCount();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // The threads only bump an atomic counter; the expectations run on the main thread after the
      // joins, when the total is final.
      if (auto r = CatalogFor(doc); r && r->size() == 1) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(CatalogParseCount() - before, 1);
}

TEST(Catalog, FailuresAreNotCached) {
  const std::string bad = R"([{"id": 1}])";
  const int before = CatalogParseCount();
  EXPECT_FALSE(CatalogFor(bad));
  EXPECT_FALSE(CatalogFor(bad));
  // Asking twice for the same bad document parses it twice, since the first failure leaves nothing
  // to reuse.
  EXPECT_EQ(CatalogParseCount() - before, 2);
  // A failure does not evict the last good catalog either.
  ASSERT_TRUE(Load());
  const int afterLoad = CatalogParseCount();
  EXPECT_FALSE(CatalogFor(bad));
  ASSERT_TRUE(Load());
  // The single parse counted is the bad document. Had the failure displaced the built-in catalog,
  // the second Load would have parsed again and the difference would be 2.
  EXPECT_EQ(CatalogParseCount() - afterLoad, 1);
}

// Each ByID call returns its own Recipe, but the pointers are equal, so both refer to one
// configure block. A change made through one copy would show in the other, which is why the block
// must be treated as read-only.
TEST(Catalog, CopiesShareTheConfigureBlock) {
  auto a = ByID("pi");
  auto b = ByID("pi");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Configure.get(), b->Configure.get());
}

}  // namespace
}  // namespace tavrin::recipes
