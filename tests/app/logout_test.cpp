/*
 * Checks what logout prints, returns, sends to the revoke endpoint and leaves of the credentials
 * file. Tests call either logout(), which goes straight to Logout and can run a hook between its
 * two reads of the file, or runLogout(), which runs the command and so also sees the exit status
 * and the closing "logged out" line. The gateway's request record grows through a test, so a later
 * count includes earlier steps. The last test checks the error-text helpers by themselves.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

#include "app/app.hpp"
#include "app/login_support.hpp"
#include "app/logout.hpp"
#include "base/format.hpp"
#include "credentials/credentials.hpp"
#include "support/capture.hpp"

namespace tavrin::app {
namespace {

using logintest::Reply;
using logintest::SessionToken;

class LogoutTest : public logintest::SignInTest {
 protected:
  std::string err;  // what the last logout() wrote to its standard error

  // Revocation succeeds by default. A test that needs a refusal registers another reply for the
  // same route, and the later one takes over.
  void SetUp() override { gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}")); }

  // Logout in a fresh environment, running `betweenReads` between its reads.
  Result<void> logout(const std::function<void()>& betweenReads = {}) {
    auto t = newEnv();
    auto r = Logout(t->env, betweenReads);
    // t is local to this call, so its error text is copied out before returning.
    err = t->err();
    return r;
  }
  // Takes no hook, and on success its error text ends with "logged out", which logout() does not
  // produce.
  testsupport::Captured runLogout() const {
    return run([](CommandEnv& env) { return RunLogout(env, {}); });
  }
  // The constant carries no line break; logout writes it as a full line.
  std::string note() const { return std::string(notConfirmedRevokedNote) + "\n"; }
};

TEST_F(LogoutTest, CommandOutcomes) {
  // Nothing stored: nothing is sent.
  auto r = runLogout();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "logged out\n");
  EXPECT_EQ(gw.Requests().size(), 0u);

  // A stored session is revoked with its own token, then the file goes.
  config.WriteCredentials(sessionFile(SessionToken('o')));
  r = runLogout();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "logged out\n");
  // Comparing the whole list proves two things at once: one revocation was sent, and it carried
  // the stored token.
  EXPECT_EQ(revokedBearers(), std::vector<std::string>{"Bearer " + SessionToken('o')});
  EXPECT_FALSE(config.ReadCredentials().has_value());

  // An API key is never sent anywhere; a damaged file is simply removed.
  for (std::string file : {R"({"api_key":"tvk_live_abc","base_url":")" + gatewayBase() + R"("})",
                           std::string("{\"session\": [")}) {
    SCOPED_TRACE(file);
    config.WriteCredentials(file);
    r = runLogout();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "logged out\n");
    EXPECT_FALSE(config.ReadCredentials().has_value());
  }
  // Still the single revocation of the session step, so neither the key nor the cut-off JSON
  // caused another.
  EXPECT_EQ(revokeCount(), 1u);
}

// Help counts only as the first word after the command, so "x --help" logs out, as do "help"
// without dashes and "---help" with three.
TEST_F(LogoutTest, HelpWordKeepsTheLoginAndOtherWordsAreIgnored) {
  const std::string stored = sessionFile(SessionToken('o'));
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"logout", "-h"}, true},           {{"logout", "-help"}, true},   {{"logout", "--help"}, true},
      {{"logout", "--help", "x"}, true},  {{"logout", "x", "--help"}, false},
      {{"logout", "help"}, false},        {{"logout", "---help"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Written anew for each case, since a case that logs out deletes the file.
    config.WriteCredentials(stored);
    // The count runs on across cases, so each case is measured against its own starting value.
    const std::size_t revokes = revokeCount();
    auto r = run([&](CommandEnv& env) { return app::Run(env, c.args); });
    EXPECT_EQ(r.status, 0);
    if (c.help) {
      EXPECT_EQ(r.out,
                "usage: tavrin logout\n\nForgets the stored credential: revokes a stored device session and deletes "
                "the credentials file.\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(config.ReadCredentials(), stored);
      EXPECT_EQ(revokeCount(), revokes);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "logged out\n");
      EXPECT_FALSE(config.ReadCredentials().has_value());
      EXPECT_EQ(revokeCount(), revokes + 1);
    }
  }
}

TEST_F(LogoutTest, UnconfirmedRevocationStillDeletesWithANote) {
  // No console can be determined for the session.
  config.WriteCredentials(R"({"base_url":"not a url","session":{"token":")" + SessionToken('o') +
                        R"(","client_id":"tavrinhq-cli","device_label":"x"}})");
  ASSERT_TRUE(logout().has_value());
  // Nothing could be sent, and the user learns of it from the note; the local login is removed all
  // the same.
  EXPECT_EQ(err, note());
  EXPECT_FALSE(config.ReadCredentials().has_value());
  EXPECT_EQ(revokeCount(), 0u);

  // The console refuses.
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(401, "{}"));
  config.WriteCredentials(sessionFile(SessionToken('o')));
  auto r = runLogout();
  EXPECT_EQ(r.status, 0);
  // A refused revocation does not fail the command: the note comes first, then the usual line,
  // with status 0.
  EXPECT_EQ(r.err, note() + "logged out\n");
  EXPECT_FALSE(config.ReadCredentials().has_value());
}

// The hook stores another login after the first read. Logout has to notice on its second read that
// the file now holds a different session and leave it alone, whatever the first read found: a
// session, a key, nothing or broken JSON.
TEST_F(LogoutTest, NewerLoginDuringTheRevocationIsKept) {
  const std::string newer = sessionFile(SessionToken('n'));
  struct Case {
    std::string first;  // file before logout ("" for none)
    int revokeStatus;
    std::string notes;
  } cases[] = {
      {sessionFile(SessionToken('o')), 200,
       "note: your previous session was revoked on the server; a newer login was kept.\n"},
      {sessionFile(SessionToken('o')), 500, std::string(notConfirmedRevokedNote) + "\nnote: a newer login was kept.\n"},
      {R"({"api_key":"tvk_live_abc","base_url":"https://x/v1"})", 200, "note: a newer login was kept.\n"},
      {"", 200, "note: a newer login was kept.\n"},
      {"{broken", 200, "note: a newer login was kept.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The previous case ends with the newer login still stored, which would spoil the case that
    // starts with no file.
    std::filesystem::remove(config.credentialsPath());
    if (!c.first.empty()) config.WriteCredentials(c.first);
    gw.On("POST", "/api/ide-auth/revoke", Reply::Json(c.revokeStatus, "{}"));
    ASSERT_TRUE(logout([&] { config.WriteCredentials(newer); }).has_value());
    EXPECT_EQ(err, c.notes);
    EXPECT_EQ(config.ReadCredentials(), newer);
  }

  // The same session written again is no newer login: the file goes.
  config.WriteCredentials(sessionFile(SessionToken('o')));
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));
  // The extra field changes the file's bytes but not its token, so a plain comparison of contents
  // would wrongly keep the file.
  ASSERT_TRUE(logout([&] { config.WriteCredentials(sessionFile(SessionToken('o'), R"("theme":"dark",)")); }).has_value());
  EXPECT_EQ(err, "");
  EXPECT_FALSE(config.ReadCredentials().has_value());
}

TEST_F(LogoutTest, FileThatVanishesOrBreaksDuringTheRevocation) {
  config.WriteCredentials(sessionFile(SessionToken('o')));
  ASSERT_TRUE(logout([&] { std::filesystem::remove(config.credentialsPath()); }).has_value());
  // A file that is already gone is what logout wanted, so there is neither an error nor a note.
  EXPECT_EQ(err, "");

  config.WriteCredentials(sessionFile(SessionToken('o')));
  ASSERT_TRUE(logout([&] { config.WriteCredentials("]"); }).has_value());
  // Text that does not parse is not taken for a newer login, so it is deleted.
  EXPECT_FALSE(config.ReadCredentials().has_value());
  // One for each half of the test: what happens to the file afterwards does not undo or repeat the
  // revocation.
  EXPECT_EQ(revokeCount(), 2u);
}

TEST_F(LogoutTest, UnreadableFileFailsWithTheHintAndRevokesNothing) {
  // A folder where the file should be cannot be read (this also holds for
  // root, who ignores permission bits).
  std::filesystem::create_directories(config.credentialsPath() / "x");
  const std::string path = config.credentialsPath().string();
  auto r = runLogout();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "logout failed: cannot read " + path +
                       ": Is a directory. The file may hold a session that is still valid: fix its permissions and "
                       "run tavrin logout again, or revoke this device in the console (Connected devices) before "
                       "removing the file.\n");
  // Without a readable file there is no token to revoke, so the command stops before contacting
  // the gateway.
  EXPECT_EQ(gw.Requests().size(), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(config.credentialsPath()));

  // Unreadable on the second read, after a revocation that failed.
  std::filesystem::remove_all(config.credentialsPath());
  config.WriteCredentials(sessionFile(SessionToken('o')));
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(500, "{}"));
  auto out = logout([&] {
    // The file has to go first, because a folder cannot be created at a path that a file occupies.
    std::filesystem::remove(config.credentialsPath());
    std::filesystem::create_directories(config.credentialsPath() / "x");
  });
  ASSERT_FALSE(out.has_value());
  // 12 is the length of "cannot read " with its trailing space; the rest of the message is pinned
  // above.
  EXPECT_EQ(out.error().message().substr(0, 12 + path.size()), "cannot read " + path);
  // The note was written before the second read failed, so the user sees both problems.
  EXPECT_EQ(err, note());
}

// The system error sits under two layers of text. DeepErr drops the layers from the message, yet
// is() must still find the original error through the result.
TEST(LogoutHints, DeepErrKeepsOnlyTheSystemReasonAndTheChain) {
  const Error os = Error::FromCode("open /home/u/.config/tavrin/credentials.json",
                                   std::make_error_code(std::errc::permission_denied));
  const Error wrapped = Errorf("read credentials: %w", os);
  const Error deep = DeepErr(wrapped);
  EXPECT_EQ(deep.message(), "Permission denied");
  EXPECT_TRUE(deep.is(os));

  // The escape byte is removed from the path while the harmless "[2J" after it stays, so printing
  // the hint cannot clear the terminal.
  const Error hint = CredentialFileHint("delete", "/p/credentials.json\x1b[2J", wrapped);
  EXPECT_EQ(hint.message(),
            "cannot delete /p/credentials.json[2J: Permission denied. The file may hold a session that is still "
            "valid: fix its permissions and run tavrin logout again, or revoke this device in the console "
            "(Connected devices) before removing the file.");
  EXPECT_TRUE(hint.is(os));
  ASSERT_NE(hint.as<std::error_code>(), nullptr);

  // With no system error in the chain there is nothing to cut down to, and the message stays as it
  // is.
  const Error plain("neither $XDG_CONFIG_HOME nor $HOME are defined");
  EXPECT_EQ(DeepErr(plain).message(), plain.message());
}

}  // namespace
}  // namespace tavrin::app
