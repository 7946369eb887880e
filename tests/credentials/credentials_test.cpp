/*
 * Checks how credentials are encoded, stored, chosen and printed. The fixture tests put text in
 * the credentials file of a fresh home, pass it through Store's Load and Save, and compare the
 * resulting bytes exactly. Other tests call Encode and Decode without a file, or build records by
 * hand to see whether the session or the key is in force. The last ones check that printed secrets
 * are shortened.
 */
#include "credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "base/fs.hpp"
#include "support/temp_home.hpp"

namespace tavrin::credentials {
namespace {

namespace stdfs = std::filesystem;
using testsupport::TempHome;

using testsupport::kModeBits;
using testsupport::ModeOf;

// Leaves the console origin and both expiry times empty, so the encoded session holds just token,
// client_id and device_label.
Session SessionWithToken(std::string token) {
  Session s;
  s.Token = std::move(token);
  s.ClientID = "cli";
  s.DeviceLabel = "laptop";
  return s;
}

// Each test gets its own home and the store of its configuration folder.
class CredentialsFile : public ::testing::Test {
 protected:
  TempHome home;
  Store store{home.configDir()};
};

TEST_F(CredentialsFile, LivesInTheTavrinFolderOfTheConfigDir) {
  // The folder is worked out from the temporary home's own variables, which keeps the expected
  // path independent of the user running the test.
  const EnvMap vars = home.env();
  EXPECT_EQ(Store(fs::UserConfigDir(&vars)).Path().value(), home.credentialsPath());
}

// Unknown values keep their raw spelling apart from whitespace: 12.50 does not become 12.5, and b
// stays before a inside zeta. Only the top level is sorted, by byte value, so Aa comes before
// api_key because capitals sort first.
TEST_F(CredentialsFile, RoundTripKeepsUnknownKeysAndWritesAllKeysInByteOrder) {
  home.WriteCredentials(R"({"zeta": {"b": 1, "a": [1, 2]}, "base_url": "https://gw.example/v1",
                            "api_key": "tvk_live_abc", "Aa": 12.50, "b": null})");
  auto loaded = store.Load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->APIKey, "tvk_live_abc");
  EXPECT_EQ(loaded->extra.size(), 3u);
  ASSERT_TRUE(store.Save(*loaded));
  EXPECT_EQ(home.ReadCredentials(),
            R"({"Aa":12.50,"api_key":"tvk_live_abc","b":null,"base_url":"https://gw.example/v1","zeta":{"b":1,"a":[1,2]}})");

  // A known key given again in extra does not appear twice.
  Creds c;
  c.BaseURL = "u";
  // Values in extra are raw JSON text, which is why the string carries its own quotes. For a key
  // present in both places, extra wins over the field, so "u" is not written.
  c.extra["base_url"] = "\"from extra\"";
  c.extra["x"] = "[ 1 ]";
  ASSERT_TRUE(store.Save(c));
  EXPECT_EQ(home.ReadCredentials(), R"({"base_url":"from extra","x":[1]})");
}

TEST(CredentialsEncode, KeyOrderAndOmittedFieldsWithoutExtraKeys) {
  struct Case {
    const char* name;
    Creds creds;
    std::string want;
  };
  // An empty token does not count as a session, so the key must survive encoding beside it.
  Creds keyAndEmptySession;
  keyAndEmptySession.APIKey = "tvk_k";
  keyAndEmptySession.BaseURL = "b";
  keyAndEmptySession.Session = SessionWithToken("");
  Creds full;
  full.BaseURL = "b";
  full.Session = SessionWithToken("tvs_t");
  full.Session->ConsoleOrigin = "https://c";
  full.Session->IdleExpiresAt = "2026-01-01T00:00:00Z";
  full.Session->AbsoluteExpiresAt = "2026-02-01T00:00:00Z";
  Creds baseOnly;
  baseOnly.BaseURL = "https://gw/v1";
  Creds minimalSession;
  minimalSession.Session = SessionWithToken("tvs_t");

  // With no extra keys the order is api_key, base_url, session, and the session's fields follow
  // their own fixed order, not the alphabet. base_url is written even when empty, while an empty
  // api_key, an absent session and empty optional session fields are left out.
  for (const Case& c : std::vector<Case>{
           {"empty", Creds{}, R"({"base_url":""})"},
           {"base only", baseOnly, R"({"base_url":"https://gw/v1"})"},
           {"key and empty-token session",
            keyAndEmptySession,
            R"({"api_key":"tvk_k","base_url":"b","session":{"token":"","client_id":"cli","device_label":"laptop"}})"},
           {"minimal session", minimalSession,
            R"({"base_url":"","session":{"token":"tvs_t","client_id":"cli","device_label":"laptop"}})"},
           {"full session", full,
            R"({"base_url":"b","session":{"token":"tvs_t","client_id":"cli","device_label":"laptop",)"
            R"("console_origin":"https://c","idle_expires_at":"2026-01-01T00:00:00Z","absolute_expires_at":"2026-02-01T00:00:00Z"}})"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.creds).value(), c.want);
    // And back again.
    auto back = Decode(c.want).value();
    EXPECT_EQ(back.APIKey, c.creds.APIKey);
    EXPECT_EQ(back.BaseURL, c.creds.BaseURL);
    EXPECT_EQ(back.Kind(), c.creds.Kind());
    EXPECT_TRUE(back.extra.empty());
  }
}

TEST(CredentialsEncode, BadRawExtraValueFailsToEncode) {
  Creds c;
  // Extra values can be set to any string, so Encode has to reject text that is not JSON or the
  // whole file would become unreadable.
  c.extra["k"] = "{not json";
  EXPECT_FALSE(Encode(c));
}

TEST_F(CredentialsFile, NullFileIsAnEmptyRecord) {
  // A JSON null loads as an empty record, unlike a zero-length file, which is malformed. A null
  // field likewise counts as absent.
  home.WriteCredentials("null");
  auto c = store.Load();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Kind(), CredKind::kNone);
  EXPECT_EQ(c->Credential(), "");
  EXPECT_TRUE(c->extra.empty());
  EXPECT_FALSE(c->Session);

  home.WriteCredentials(R"({"api_key":null,"base_url":null,"session":null})");
  c = store.Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Kind(), CredKind::kNone);
  EXPECT_FALSE(c->Session);
}

TEST_F(CredentialsFile, SaveDropsTheKeyNextToASessionButNotFromTheCallersRecord) {
  Creds c;
  c.APIKey = "tvk_live_secret";
  c.BaseURL = "https://gw/v1";
  c.Session = SessionWithToken("tvs_token");
  ASSERT_TRUE(store.Save(c));
  // Save must not clear the key in the record it was given; only the written text omits it.
  EXPECT_EQ(c.APIKey, "tvk_live_secret");
  EXPECT_EQ(home.ReadCredentials(),
            R"({"base_url":"https://gw/v1","session":{"token":"tvs_token","client_id":"cli","device_label":"laptop"}})");
  if (kModeBits) {
    EXPECT_EQ(ModeOf(home.credentialsPath()), 0600u);
    EXPECT_EQ(ModeOf(home.tavrinDir()), 0700u);
  }
}

// Unknown keys survive at the top level but not inside the session, so "future" is gone after one
// load and save.
TEST_F(CredentialsFile, UnknownSessionKeysAreNotKept) {
  home.WriteCredentials(R"({"base_url":"b","session":{"token":"tvs_x","client_id":"c","device_label":"d","future":1}})");
  auto c = store.Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Kind(), CredKind::kSession);
  EXPECT_EQ(c->Credential(), "tvs_x");
  ASSERT_TRUE(store.Save(*c));
  EXPECT_EQ(home.ReadCredentials(), R"({"base_url":"b","session":{"token":"tvs_x","client_id":"c","device_label":"d"}})");
}

TEST_F(CredentialsFile, DamagedFilesAreMalformed) {
  // Covers text with no value at all, a root that is not an object, a truncated object, trailing
  // text after a complete object, and known fields of the wrong type.
  for (const char* text : {"", "   ", "[1]", "\"text\"", "{", R"({"a":1} x)", R"({"api_key":5})",
                           R"({"base_url":true})", R"({"session":"x"})", R"({"session":{"token":7}})"}) {
    SCOPED_TRACE(text);
    home.WriteCredentials(text);
    auto c = store.Load();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is(ErrMalformed));
    EXPECT_TRUE(c.error().message().starts_with("credentials file is malformed: ")) << c.error().message();
    // The message must be longer than its prefix, so that it also says what was wrong.
    EXPECT_GT(c.error().message().size(), std::string_view("credentials file is malformed: ").size());
  }
}

// Two damaged files met within one second: the second copy must not
// replace the first, whose bytes the user may still need.
TEST_F(CredentialsFile, KeptDamagedCopiesOfOneSecondNeverReplaceEachOther) {
  // 10:21:13.5 gives the stamp 102113Z: the half second is dropped, so every copy made in this
  // test competes for the same name.
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + std::chrono::hours{10} +
                  std::chrono::minutes{21} + std::chrono::seconds{13} + std::chrono::milliseconds{500};
  const stdfs::path base = home.tavrinDir() / "credentials.json.damaged-20261219T102113Z";
  struct Case {
    const char* bytes;
    // The third step repeats the bytes of the first and gets the first path back instead of a new
    // copy. The empty text differs from both kept copies, so it takes the next free suffix, -3.
    stdfs::path want;
  } cases[] = {{"[1]", base}, {"{\"api_key\":5}", stdfs::path(base.string() + "-2")}, {"[1]", base}, {"", stdfs::path(base.string() + "-3")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto kept = store.KeepDamaged(c.bytes, at);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(*kept, c.want);
    if (kModeBits) {
      EXPECT_EQ(ModeOf(*kept), 0600u);
    }
  }
  // Rereads the copies only after all the calls, since a later call could have overwritten an
  // earlier file.
  for (const auto& c : cases) {
    std::ifstream in(c.want, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.want;
  }
}

TEST_F(CredentialsFile, MissingFileIsAReadErrorThatStaysRecognisable) {
  auto c = store.Load();
  ASSERT_FALSE(c);
  // The not-found cause must survive the added "read credentials" prefix, and must not look like
  // damage, so callers can tell an absent file from a broken one.
  EXPECT_TRUE(c.error().IsNotExist());
  EXPECT_FALSE(c.error().is(ErrMalformed));
  EXPECT_TRUE(c.error().message().starts_with("read credentials: open ")) << c.error().message();
}

TEST_F(CredentialsFile, DeleteRemovesTheFileAndAcceptsAMissingOne) {
  // Deleting succeeds before a file exists and again after it is gone, so callers need not check
  // first.
  EXPECT_TRUE(store.Delete());
  home.WriteCredentials(R"({"base_url":""})");
  ASSERT_TRUE(store.Delete());
  EXPECT_FALSE(stdfs::exists(home.credentialsPath()));
  EXPECT_TRUE(store.Delete());
}

TEST_F(CredentialsFile, FolderThatCannotBeCreatedFailsSave) {
  // Clears the folder's path so that a plain file can take its name and make the mkdir inside Save
  // fail.
  stdfs::remove_all(home.tavrinDir());
  home.WriteFile(".config/tavrin", "a file in the way");
  Creds c;
  auto r = store.Save(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("create credentials dir: mkdir ")) << r.error().message();
  EXPECT_EQ(home.ReadFile(".config/tavrin"), "a file in the way");
}

TEST_F(CredentialsFile, SaveWritesThroughASymlinkedFile) {
  home.WriteFile("dotfiles/creds.json", R"({"base_url":"old"})");
  stdfs::create_directories(home.tavrinDir());
  if (!testsupport::CanSymlink()) GTEST_SKIP() << "no symbolic links here";
  // Replacing the path itself would turn the link into a plain file and leave the linked one
  // stale, so both the link and its target are checked.
  stdfs::create_symlink(home / "dotfiles/creds.json", home.credentialsPath());
  Creds c;
  c.BaseURL = "new";
  ASSERT_TRUE(store.Save(c));
  EXPECT_TRUE(stdfs::is_symlink(home.credentialsPath()));
  EXPECT_EQ(home.ReadFile("dotfiles/creds.json"), R"({"base_url":"new"})");
}

TEST(CredentialsConfigDir, ItsErrorComesBackUnchanged) {
  const Error unavailable("no config dir here");
  // A Store can be built from a failed folder lookup; the error surfaces on use. Even Delete
  // reports it, though it accepts a missing file.
  const Store store{Result<std::filesystem::path>(Fail(unavailable))};
  auto path = store.Path();
  auto load = store.Load();
  auto save = store.Save(Creds{});
  auto del = store.Delete();
  for (const Error& e : {path.error(), load.error(), save.error(), del.error()}) {
    EXPECT_TRUE(e.is(unavailable));
    EXPECT_EQ(e.message(), "no config dir here");
  }
}

TEST(CredentialsRecords, KindAndCredential) {
  Creds none;
  EXPECT_EQ(none.Kind(), CredKind::kNone);
  Creds key;
  key.APIKey = "tvk_k";
  EXPECT_EQ(key.Kind(), CredKind::kKey);
  EXPECT_EQ(key.Credential(), "tvk_k");
  // Precedence rests on the token, not on the session being present: with an empty token the key
  // is still used, with a filled one the session wins.
  Creds emptySession = key;
  emptySession.Session = SessionWithToken("");
  EXPECT_EQ(emptySession.Kind(), CredKind::kKey);
  EXPECT_EQ(emptySession.Credential(), "tvk_k");
  Creds both = key;
  both.Session = SessionWithToken("tvs_s");
  EXPECT_EQ(both.Kind(), CredKind::kSession);
  EXPECT_EQ(both.Credential(), "tvs_s");
  // A copy owns its session.
  Creds copy = both;
  copy.Session->Token = "tvs_changed";
  EXPECT_EQ(both.Credential(), "tvs_s");
  EXPECT_EQ(copy.Credential(), "tvs_changed");
}

// Fewer than 16 characters print as a bare ellipsis, because showing the ends would reveal too
// much of a short secret. From 16 on, the first four and last two remain: 1234567890123456 becomes
// 1234…56. Counting bytes would take the 15 accented letters for 30 and could cut a character in
// half.
TEST(CredentialsRedaction, CountsCodePointsNotBytes) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"short", "\u2026"},
           {"123456789012345", "\u2026"},
           {"tvk_live_abcdefgh", "tvk_\u2026gh"},
           {"1234567890123456", "1234\u2026" "56"},
           // 15 two-byte characters: still short.
           {"ééééééééééééééé", "\u2026"},
           // 16 characters, multi-byte at both ends.
           {"éàüö" "12345678" "9012" "日本", "éàüö\u2026日本"},
       }) {
    EXPECT_EQ(RedactSecret(c.in), c.want) << c.in;
    EXPECT_EQ(RedactKey(c.in), c.want);
    EXPECT_EQ(RedactToken(c.in), c.want);
  }
}

TEST(CredentialsRedaction, RecordsPrintWithoutTheirSecrets) {
  Creds c;
  c.APIKey = "tvk_live_0123456789";
  c.BaseURL = "https://gw/v1";
  EXPECT_EQ(c.String(), "Creds{api_key: tvk_\u202689, base_url: https://gw/v1, session: <nil>}");
  // The key is still set, and both secrets are printed in shortened form even though only the
  // session is in force.
  c.Session = SessionWithToken("tvs_abcdefghijklmnop");
  EXPECT_EQ(c.String(),
            "Creds{api_key: tvk_\u202689, base_url: https://gw/v1, session: Session{token: tvs_\u2026op, "
            "client_id: cli, device_label: laptop}}");
  EXPECT_EQ(SessionString(std::nullopt), "<nil>");
}

}  // namespace
}  // namespace tavrin::credentials
