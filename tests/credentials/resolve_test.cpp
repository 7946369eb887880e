/*
 * Checks how a credential and its gateway address are chosen from a stored credentials.json and
 * two environment variables. One parameterised test runs a table of rows: it builds a temporary
 * home and an EnvMap from a row, calls Resolve, and compares the outcome with the row's expected
 * columns. Separate tests cover a file that does not parse, variables left out of the map, the
 * environment-only check, and the warning printed when a base URL from the environment is ignored.
 * The environment reaches Resolve as a map, so the table needs no changes to process variables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "credentials/resolve.hpp"
#include "support/temp_home.hpp"

namespace tavrin::credentials {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempHome;

constexpr std::string_view kDefault = "https://api.tavrinhq.com/v1";

const std::string kStoredKeyFile = R"({"api_key":"tvk_stored","base_url":"https://stored.example/v1"})";
const std::string kKeyNoBaseFile = R"({"api_key":"tvk_stored","base_url":""})";
// The test body compares client_id and device_label with the literals "cid" and "laptop", so these
// values must change together with it. The console_origin is stored but not compared.
const std::string kSessionFile =
    R"({"base_url":"https://stored.example/v1","session":{"token":"tvs_stored","client_id":"cid",)"
    R"("device_label":"laptop","console_origin":"https://console.stored.example"}})";
const std::string kSessionNoBaseFile =
    R"({"base_url":"","session":{"token":"tvs_stored","client_id":"cid","device_label":"laptop"}})";

// One case of the table, inputs first and then the expected outcome. The rows fill it by position,
// so a field inserted in the middle shifts the columns of every row; a new one belongs at the end
// with a default, as fullSession has.
struct Row {
  std::string name;
  std::optional<std::string> file;  // credentials.json, or none
  std::string envKey, envBase;      // "" = unset
  // Expected outcome; an empty kind means ErrNoCredentials.
  std::string kind, apiKey, token, baseURL, reason;
  bool fullSession = false;  // the stored session's other fields survive
};

// GoogleTest finds this overload by argument-dependent lookup when it prints the parameter;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Flattens the optional reason into text so that one column of Row can express all outcomes, with
// "" for no reason. Every value other than kStoredSession reads as "environment session", so a new
// enumerator needs its own branch here.
std::string ReasonName(std::optional<IgnoredBaseURLReason> r) {
  if (!r) return "";
  return *r == IgnoredBaseURLReason::kStoredSession ? "stored session" : "environment session";
}

class ResolveTable : public ::testing::TestWithParam<Row> {};

TEST_P(ResolveTable, PicksCredentialAndGateway) {
  const Row& row = GetParam();
  TempHome home;
  if (row.file) home.WriteCredentials(*row.file);
  EnvMap env;
  // An empty column leaves the variable out of the map; it does not insert an empty value.
  if (!row.envKey.empty()) env["TAVRINHQ_API_KEY"] = row.envKey;
  if (!row.envBase.empty()) env["TAVRIN_BASE_URL"] = row.envBase;

  auto creds = Resolve(Store(home.configDir()), env);
  // Rows that expect no credential end here, because the checks further down read the success
  // value.
  if (row.kind.empty()) {
    ASSERT_FALSE(creds.has_value());
    EXPECT_TRUE(creds.error().is(ErrNoCredentials));
    EXPECT_EQ(creds.error().message(), "no credentials configured");
    return;
  }
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  EXPECT_EQ(KindName(creds->Kind()), row.kind);
  EXPECT_EQ(creds->APIKey, row.apiKey);
  if (row.token.empty()) {
    EXPECT_FALSE(creds->Session.has_value());
  } else {
    ASSERT_TRUE(creds->Session.has_value());
    EXPECT_EQ(creds->Session->Token, row.token);
    // The other fields survive when the token is the stored one, even if the environment repeats
    // it: tvs_stored in both places still gives "cid" and "laptop". A different token from the
    // environment, such as tvs_fromenv, gives a session with both fields empty.
    EXPECT_EQ(creds->Session->ClientID, row.fullSession ? "cid" : "");
    EXPECT_EQ(creds->Session->DeviceLabel, row.fullSession ? "laptop" : "");
  }
  EXPECT_EQ(creds->Credential(), row.kind == "session" ? row.token : row.apiKey);
  EXPECT_EQ(creds->BaseURL, row.baseURL);
  EXPECT_EQ(ReasonName(creds->EnvBaseURLIgnored), row.reason);
  // Resolution never writes the file.
  EXPECT_EQ(home.ReadCredentials(), row.file);
}

// Row holds std::string, and a string_view does not convert to that implicitly, hence this second
// form of kDefault.
const std::string kDef(kDefault);
const std::string kStored = "https://stored.example/v1";
const std::string kOther = "https://other.example/v1";

// The rows fix the precedence. An environment value that starts with tvs_ is a session token and
// other text is a key, so "tvs_" gives a session and "tvs" a key. A key takes TAVRIN_BASE_URL
// first, then the stored base, then the default; an environment key over a stored session still
// gets the stored base. A session does not follow the variable: a stored one keeps its own base or
// the default, and a new token from the environment gets the default even when the file names
// another base.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResolveTable,
    ::testing::Values(
        Row{"NothingAnywhere", {}, "", "", "", "", "", "", ""},
        Row{"NothingAnywhereButABase", {}, "", kOther, "", "", "", "", ""},
        Row{"EmptyRecordFile", "null", "", "", "", "", "", "", ""},
        Row{"SessionWithoutToken", R"({"base_url":"x","session":{"token":""}})", "", "", "", "",
            "", "", ""},
        Row{"EnvKeyNoFile", {}, "tvk_env", "", "key", "tvk_env", "", kDef, ""},
        Row{"EnvKeyAndBaseNoFile", {}, "tvk_env", kOther, "key", "tvk_env", "", kOther, ""},
        Row{"StoredKey", kStoredKeyFile, "", "", "key", "tvk_stored", "", kStored, ""},
        Row{"StoredKeyEnvBaseWins", kStoredKeyFile, "", kOther, "key", "tvk_stored", "", kOther, ""},
        Row{"StoredKeyNoBase", kKeyNoBaseFile, "", "", "key", "tvk_stored", "", kDef, ""},
        Row{"StoredSession", kSessionFile, "", "", "session", "", "tvs_stored", kStored, "", true},
        Row{"StoredSessionSameGatewaySpeltDifferently", kSessionFile, "",
            "HTTPS://Stored.Example:443/v1/", "session", "", "tvs_stored", kStored, "", true},
        Row{"StoredSessionOtherGateway", kSessionFile, "", kOther, "session", "", "tvs_stored",
            kStored, "stored session", true},
        Row{"StoredSessionNoBase", kSessionNoBaseFile, "", "", "session", "", "tvs_stored", kDef, "",
            true},
        Row{"StoredSessionNoBaseOtherGateway", kSessionNoBaseFile, "", kOther, "session", "",
            "tvs_stored", kDef, "stored session", true},
        Row{"StoredSessionNoBaseDefaultSpeltDifferently", kSessionNoBaseFile, "",
            "https://API.TAVRINHQ.COM:443/v1/", "session", "", "tvs_stored", kDef, "", true},
        Row{"EnvKeyDropsStoredSession", kSessionFile, "tvk_env", "", "key", "tvk_env", "", kStored,
            ""},
        Row{"EnvKeyOverStoredKeyWithEnvBase", kStoredKeyFile, "tvk_env", kOther, "key", "tvk_env",
            "", kOther, ""},
        Row{"EnvHoldsStoredToken", kSessionFile, "tvs_stored", "", "session", "", "tvs_stored",
            kStored, "", true},
        Row{"EnvHoldsStoredTokenOtherGateway", kSessionFile, "tvs_stored", kOther, "session", "",
            "tvs_stored", kStored, "stored session", true},
        Row{"EnvHoldsStoredTokenNoStoredBase", kSessionNoBaseFile, "tvs_stored", kOther, "session",
            "", "tvs_stored", kDef, "environment session", true},
        Row{"EnvHoldsStoredTokenNoStoredBaseNoEnvBase", kSessionNoBaseFile, "tvs_stored", "",
            "session", "", "tvs_stored", kDef, "", true},
        Row{"EnvSessionTokenReplacesStoredSession", kSessionFile, "tvs_fromenv", kOther, "session",
            "", "tvs_fromenv", kDef, "environment session"},
        Row{"EnvSessionTokenOverStoredKey", kStoredKeyFile, "tvs_fromenv", "", "session", "",
            "tvs_fromenv", kDef, ""},
        Row{"EnvSessionTokenDefaultSpeltDifferently", {}, "tvs_fromenv", "https://api.tavrinhq.com./v1",
            "session", "", "tvs_fromenv", kDef, ""},
        Row{"EnvSessionTokenNoFileOtherGateway", {}, "tvs_fromenv", kOther, "session", "",
            "tvs_fromenv", kDef, "environment session"},
        Row{"BarePrefixIsASessionToken", {}, "tvs_", "", "session", "", "tvs_", kDef, ""},
        Row{"ShortTextIsAKey", {}, "tvs", "", "key", "tvs", "", kDef, ""}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// A usable key in the environment does not hide a broken file: the result must be ErrMalformed,
// not tvk_env.
TEST(Resolve, DamagedFileFailsEvenWithEnvironmentKey) {
  TempHome home;
  home.WriteCredentials("{not json");
  EnvMap env{{"TAVRINHQ_API_KEY", "tvk_env"}};
  auto creds = Resolve(Store(home.configDir()), env);
  ASSERT_FALSE(creds.has_value());
  EXPECT_TRUE(creds.error().is(ErrMalformed));
  // Only the prefix is fixed; the detail after the colon is free to change.
  EXPECT_TRUE(creds.error().message().starts_with("credentials file is malformed: "))
      << creds.error().message();
}

// Both variables are set through ScopedEnv but left out of the map. If Resolve consulted the
// process environment, it would find tvk_process and this test would fail.
TEST(Resolve, OnlyTheGivenVariablesCount) {
  TempHome home;
  ScopedEnv vars("TAVRINHQ_API_KEY", "tvk_process");
  vars.Set("TAVRIN_BASE_URL", "https://process.example/v1");
  EnvMap empty;
  EXPECT_TRUE(Resolve(Store(home.configDir()), empty).error().is(ErrNoCredentials));
  EXPECT_FALSE(HasEnvironmentCredential(empty));
}

// The check looks at presence, not form: "junk" has neither known prefix and still counts, while a
// variable with an empty value counts as unset.
TEST(HasEnvironmentCredential, AnyNonEmptyValueCounts) {
  for (const char* v : {"tvk_x", "tvs_x", "junk"}) {
    EnvMap env{{"TAVRINHQ_API_KEY", v}};
    EXPECT_TRUE(HasEnvironmentCredential(env)) << v;
  }
  EnvMap emptyValue{{"TAVRINHQ_API_KEY", ""}};
  EXPECT_FALSE(HasEnvironmentCredential(emptyValue));
}

TEST(IgnoredBaseURLWarning, Texts) {
  // The angle brackets mark text that went through the display function, so the expected warnings
  // prove that the URL is not inserted directly.
  const auto show = [](std::string_view u) { return ShownBaseURL{"<" + std::string(u) + ">"}; };
  Creds c;
  c.BaseURL = "https://stored.example/v1";
  EXPECT_EQ(IgnoredBaseURLWarning(c, show), "");

  c.EnvBaseURLIgnored = IgnoredBaseURLReason::kStoredSession;
  EXPECT_EQ(IgnoredBaseURLWarning(c, show),
            "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that "
            "minted it (<https://stored.example/v1>)\n");

  c.EnvBaseURLIgnored = IgnoredBaseURLReason::kEnvironmentSession;
  EXPECT_EQ(IgnoredBaseURLWarning(c, show),
            "warning: TAVRIN_BASE_URL is ignored for a session token from TAVRINHQ_API_KEY; "
            "using the default gateway (<https://stored.example/v1>)\n");

  // With false as the second value the text is used as it stands. The warning then ends in
  // "(invalid base URL)" and gains no second pair of parentheses, unlike the "(<...>)" form above.
  const auto invalid = [](std::string_view) { return ShownBaseURL{"(invalid base URL)", false}; };
  c.EnvBaseURLIgnored = IgnoredBaseURLReason::kStoredSession;
  EXPECT_EQ(IgnoredBaseURLWarning(c, invalid),
            "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that "
            "minted it (invalid base URL)\n");

  // Without a display function, control characters still cannot reach the
  // terminal raw.
  c.BaseURL = "https://x\x1b[2J/v1";
  // The hex escape in the URL ends at '[', which is not a hex digit, so the string holds one ESC
  // byte. The test demands only that this byte is gone, not what replaces it.
  EXPECT_EQ(IgnoredBaseURLWarning(c, nullptr).find('\x1b'), std::string::npos);
}

// Joins the two halves: the record goes from Resolve into the warning untouched, so the reason and
// base that Resolve sets must be the ones the warning reads.
TEST(IgnoredBaseURLWarning, FromResolvedRecord) {
  TempHome home;
  home.WriteCredentials(kSessionFile);
  EnvMap env{{"TAVRIN_BASE_URL", kOther}};
  auto creds = Resolve(Store(home.configDir()), env);
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ(IgnoredBaseURLWarning(*creds, [](std::string_view u) { return ShownBaseURL{std::string(u)}; }),
            "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that "
            "minted it (https://stored.example/v1)\n");
}

}  // namespace
}  // namespace tavrin::credentials
