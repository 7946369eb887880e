/*
 * Runs `login` through its key sources, its confirmation of a replaced session, its revocation of
 * the old one and the device sign-in, all against a scripted gateway. Most cases go through
 * RunLogin() and compare status, output, the stored file and the recorded requests; others call
 * Login() or the key readers directly to see the error itself. The order the cases pin down is:
 * check the flags, read and check the key, confirm, probe the gateway, store, revoke. The
 * fixture's folder and request log last for a whole test, so loops reset the file or compare
 * counts with an earlier value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/login.hpp"
#include "app/login_fixture.hpp"
#include "app/login_support.hpp"
#include "base/format.hpp"
#include "credentials/credentials.hpp"
#include "support/capture.hpp"

namespace tavrin::app {
namespace {

using namespace logintest;

TEST_F(LoginTest, KeySourcesAreTrimmedTestedAndStored) {
  const std::string key = LiveKey();
  // White space on both sides, so a key that was not trimmed would show up in the probe and in the
  // stored file.
  const std::string file = config.WriteFile("key.txt", "  " + key + "\n\n").string();
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    bool prompts;
  } cases[] = {
      {{"--key", " " + key + "\t"}, "", false},
      {{"--key-file", file}, "", false},
      {{"--key-stdin"}, "  " + key + "\r\nsecond line\n", true},
      {{"-key-stdin", "--key", key}, "tvk_live_fromstdin\n", false},  // --key wins, stdin unread
      {{}, key + "\nsecond line\n", false},                           // piped: the first line only
      {{"extra", "words"}, key + "\n", false},                        // words after the flags are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Removes what the previous case stored; otherwise a case that writes nothing would still find
    // the right file.
    std::filesystem::remove(config.credentialsPath());
    // The log grows over the cases, so each one is held to exactly one more probe than before.
    const std::size_t before = gw.Count("/v1/models");
    auto r = login(c.args, c.stdinText);
    EXPECT_EQ(r.status, 0) << r.err;
    // --key-stdin writes its prompt to standard error even when the input is no terminal; a key
    // that is simply piped in gets none.
    EXPECT_EQ(r.err, std::string(c.prompts ? "API key: " : "") + "login successful\n");
    EXPECT_EQ(config.ReadCredentials(), keyFile(key));
    ASSERT_EQ(gw.Count("/v1/models"), before + 1);
    EXPECT_EQ(probedBearers().back(), "Bearer " + key);
  }
}

// Status 2 marks flags that make no sense and are refused before standard input is read; status 1
// marks a key that is missing or unusable.
TEST_F(LoginTest, BadKeysAndFlagsFailWithoutTouchingTheFile) {
  const std::string blank = config.WriteFile("blank.txt", " \n\t\n").string();
  const std::string missing = (config / "nope.txt").string();
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    int status;
    std::string err;  // exact, or the beginning when it ends with "*"
  } cases[] = {
      {{"--replace"}, LiveKey() + "\n", 2,
       "login failed: --replace only applies with --key, --key-file or --key-stdin\n"},
      {{"--key", "a", "--key-file", "b"}, "", 1, "login failed: use only one of --key or --key-file\n"},
      {{"--key", "tvk_test_abc"}, "", 1, "login failed: API key must start with \"tvk_live_\"\n"},
      {{"--key", "   "}, "", 1, "login failed: API key must start with \"tvk_live_\"\n"},
      {{"--key-file", blank}, "", 1, "login failed: key file is empty\n"},
      {{"--key-file", missing}, "", 1, "login failed: read key file: stat " + missing + ": No such file or directory\n"},
      {{"--key-stdin"}, "\n" + LiveKey() + "\n", 1, "API key: login failed: no API key provided\n"},
      {{"--key-stdin"}, "", 1, "API key: login failed: no API key provided\n"},
      {{}, "", 1, kNoPipedKey},
      {{}, "  \n\t\n", 1, kNoPipedKey},
      {{"--nope"}, "", 2, "flag provided but not defined: -nope\nUsage of login:\n*"},
      {{"--help"}, "", 2, "Usage of login:\n  -key string\n    \tAPI key (must start with tvk_live_)\n*"},
      {{"--key-stdin=maybe"}, "", 2, "invalid boolean value \"maybe\" for -key-stdin: parse error\n*"},
      // Set to empty (an unset variable in --key="$KEY") is not "not given".
      {{"--key="}, LiveKey() + "\n", 2, "login failed: --key is empty\n"},
      {{"-key", ""}, LiveKey() + "\n", 2, "login failed: --key is empty\n"},
      {{"--key-file="}, LiveKey() + "\n", 2, "login failed: --key-file is empty\n"},
      {{"--key-file", "", "--key-stdin"}, LiveKey() + "\n", 2, "login failed: --key-file is empty\n"},
  };
  // Neither a key nor a session, but a setting of the user's, so any rewrite of the file would
  // show.
  const std::string before = R"({"base_url":"https://x/v1","theme":"dark"})";
  config.WriteCredentials(before);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto t = newEnv();
    // Keeps hold of the input stream, which login() would hide, so the position can be checked
    // after the run.
    auto in = t->SetInput(c.stdinText);
    const int status = RunLogin(t->env, c.args);
    const Captured r{status, t->out(), t->err()};
    EXPECT_EQ(r.status, c.status);
    // Usage texts are compared up to the star, with the star itself cut off: an expected text of n
    // characters is matched on its first n - 1.
    if (c.err.back() == '*') {
      EXPECT_EQ(r.err.substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.status == 2) {
      // Most of these rows have a good key waiting in the input, and the position must still be 0:
      // a wrong flag is not made up for by reading a key from elsewhere.
      EXPECT_EQ(in->tellg(), 0) << "stdin is not read";
    }
  }
  EXPECT_EQ(config.ReadCredentials(), before);
  EXPECT_EQ(gw.Requests().size(), 0u) << "no key reaches the gateway before it passes the checks";
}

// The system is an argument here, so each wording is tested on every host, whereas kNoPipedKey
// follows the platform of the build.
TEST(LoginHint, NoPipedKeyAdvicePerSystem) {
  const std::string head =
      "login failed: no API key found on stdin; the device flow needs an interactive terminal. Pass --key, "
      "--key-file or --key-stdin, or run tavrin login ";
  EXPECT_EQ(NoPipedKeyMessage(OS::kWindows), head + "from PowerShell or cmd.\n");
  EXPECT_EQ(NoPipedKeyMessage(OS::kLinux), head + "in a terminal.\n");
  EXPECT_EQ(NoPipedKeyMessage(OS::kMacOS), head + "in a terminal.\n");
}

TEST_F(LoginTest, OneLengthLimitForEveryKeySource) {
  const std::size_t limit = 65536;
  const std::string tooLong = "login failed: the API key is longer than 65536 bytes\n";
  for (std::string source : {"--key", "--key-file", "--key-stdin", "piped"}) {
    for (std::size_t n : {limit, limit + 1}) {
      SCOPED_TRACE(source + " " + std::to_string(n));
      // The prefix takes 9 bytes, so the key is n bytes long in all: 65527 times 'k' at the limit
      // of 65536, one more above it.
      const std::string key = "tvk_live_" + std::string(n - 9, 'k');
      // The white space takes the input past the limit even when the key is exactly at it, so the
      // limit has to apply to the trimmed key.
      const std::string stdinText = " " + key + " \r\n";
      // Stays empty for "piped", which is what makes RunLogin() read the key from standard input.
      std::vector<std::string> args;
      if (source == "--key") args = {"--key", key};
      if (source == "--key-file") args = {"--key-file", config.WriteFile("key.txt", "\n " + key + " \n").string()};
      if (source == "--key-stdin") args = {"--key-stdin"};
      if (n > limit) {
        auto r = login(args, stdinText);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, (source == "--key-stdin" ? "API key: " : "") + tooLong);
        continue;
      }
      // At the limit the key goes on to its test (a probe of our own, which
      // sees the key exactly as it would be sent).
      auto t = newEnv(stdinText);
      // Only the source under test is filled in; the other sources leave the key empty here and
      // set their own field below.
      LoginOptions o = direct(source == "--key" ? key : "");
      if (source == "--key-file") o.KeyFile = args[1];
      if (source == "--key-stdin") o.KeyStdin = true;
      // Login() is handed the finished key for this source, so the pipe is read here first. A
      // failed read turns into an empty key and fails the comparison below.
      if (source == "piped") o.Key = ReadPipedKeyOn(Input(stdinText), OS::kLinux, 10s).value_or("");
      std::string tested;
      // Takes the place of the gateway's test, so a key at the limit is accepted without a
      // request. That is why the count after the loop is 0 for the accepted keys too.
      o.Probe = [&](const Context&, std::string_view, std::string_view k, const http::Client&) {
        // Copied because the view is only known to be valid during the call.
        tested = std::string(k);
        return Result<void>();
      };
      auto r = Login(t->env, o);
      EXPECT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(tested, key);
    }
  }
  EXPECT_EQ(gw.Requests().size(), 0u) << "no key over the limit is sent";

  // Endless input without a line feed (as from /dev/zero): reading stops
  // soon after the limit instead of growing with the input.
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--key-stdin"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto t = newEnv();
    // 16 MiB of zero bytes: no line feed ever comes, and a reader that waited for one would take
    // in all of it.
    auto in = t->SetInput(std::string(16 << 20, '\0'));
    const int status = RunLogin(t->env, args);
    const Captured r{status, t->out(), t->err()};
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (args.empty() ? "" : "API key: ") + tooLong);
    // Allows up to 2 * 65536 + 1 = 131073 bytes, so a reader may work in blocks and overshoot the
    // limit, but not in proportion to the input.
    EXPECT_LE(in->tellg(), std::streamoff(2 * limit + 1));
  }
  const std::string big = config.WriteFile("big.txt", std::string(16 << 20, 'k')).string();
  auto r = login({"--key-file", big});
  EXPECT_EQ(r.err, tooLong);
  EXPECT_EQ(gw.Requests().size(), 0u);
}

TEST_F(LoginTest, GatewayTestDecidesAndOtherKeysSurvive) {
  // A key that is exactly the prefix passes the form check; the gateway
  // refuses it and nothing changes.
  const std::string before = sessionFile(SessionToken('o'), R"("theme":"dark",)");
  config.WriteCredentials(before);
  gw.On("GET", "/v1/models", Reply::Json(401, R"({"error":"bad key tvk_live_"})"));
  // --replace is needed only to get past the stored session; without it the login would be refused
  // before the gateway is asked.
  auto r = login({"--key", "tvk_live_", "--replace"});
  EXPECT_EQ(r.status, 1);
  // The note comes before the probe, so it is printed even though the session is kept in the end.
  EXPECT_EQ(r.err.substr(0, std::string_view(kNote).size()), kNote);
  EXPECT_NE(r.err.find("login failed: gateway probe failed: status 401"), std::string::npos) << r.err;
  EXPECT_EQ(config.ReadCredentials(), before);
  // The old session is revoked only once the new key is accepted. Revoking it earlier would leave
  // the user with no working credentials after a refused key.
  EXPECT_EQ(revokeCount(), 0u);

  // Unknown top-level keys are carried over; a malformed file is replaced.
  gw.On("GET", "/v1/models", Reply::Json(200, "{}"));
  config.WriteCredentials(R"({"api_key":"tvk_live_old","base_url":"https://x/v1","theme":"dark"})");
  // The file holds an API key and no session, so it is replaced without a note, a question or
  // --replace.
  r = login({"--key", LiveKey()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto stored = store().Load();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->APIKey, LiveKey());
  EXPECT_EQ(stored->BaseURL, gatewayBase());
  // Unknown members are kept as raw JSON text, so the quotes belong to the value.
  EXPECT_EQ(stored->extra.at("theme"), R"("dark")");

  config.WriteCredentials("{not json");
  r = login({"--key", LiveKey('m')});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(config.ReadCredentials(), keyFile(LiveKey('m')));
}

TEST_F(LoginTest, ConfirmationAnswers) {
  const std::string before = sessionFile(SessionToken('o'));
  struct Case {
    std::string answer;
    // Case and surrounding white space do not count, but the whole word must match: "yy" is a no.
    // So are an empty line and the end of the input.
    bool proceeds;
  } cases[] = {{"Y \n", true}, {"yes\n", true}, {"no\n", false}, {"\n", false}, {"", false}, {"yy\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    // Written again for each answer, because a yes has replaced the session with a key.
    config.WriteCredentials(before);
    const std::size_t revokes = revokeCount();
    // The key comes through the options, which leaves standard input free for the answer.
    auto t = newEnv(c.answer);
    t->env.inIsTerminal = [] { return true; };
    auto r = Login(t->env, direct(LiveKey()));
    // Only the beginning is compared, so the check is the same for a yes and a no, whatever
    // follows the prompt.
    EXPECT_EQ(t->err().substr(0, std::string_view(kNote).size() + std::string_view(kPrompt).size()),
              std::string(kNote) + kPrompt);
    if (c.proceeds) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(config.ReadCredentials(), keyFile(LiveKey()));
      EXPECT_EQ(revokeCount(), revokes + 1);
      EXPECT_EQ(revokedBearers().back(), "Bearer " + SessionToken('o'));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "aborted: the device session was not replaced");
      EXPECT_EQ(config.ReadCredentials(), before);
      // After a no the session in the file must still work, so it may not have been revoked
      // either.
      EXPECT_EQ(revokeCount(), revokes);
    }
  }
}

TEST_F(LoginTest, StoredSessionNeedsReplaceWhenStdinCannotAnswer) {
  const std::string before = sessionFile(SessionToken('o'));
  config.WriteCredentials(before);

  // --key-stdin: stdin carried the key, so even a terminal gets no prompt.
  auto r = login({"--key-stdin"}, LiveKey() + "\n", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("API key: ") + kNote + "login failed: " + kRefusal + "\n");

  // A piped key: stdin is no terminal and there is no --replace on this path.
  r = login({}, LiveKey() + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNote) + "login failed: " + kRefusal + "\n");
  // --key on a non-terminal is refused the same way.
  r = login({"--key", LiveKey()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNote) + "login failed: " + kRefusal + "\n");
  EXPECT_EQ(config.ReadCredentials(), before);
  // All three refusals come before the probe: no key was sent and the session was not revoked.
  EXPECT_EQ(gw.Requests().size(), 0u);

  // With --replace: the note, no prompt, the key stored, the old session revoked.
  r = login({"--key-stdin", "--replace"}, LiveKey() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, std::string("API key: ") + kNote + "login successful\n");
  EXPECT_EQ(config.ReadCredentials(), keyFile(LiveKey()));
  EXPECT_EQ(revokedBearers(), std::vector<std::string>{"Bearer " + SessionToken('o')});
}

// By the time of the revocation the new key has been accepted, so a revocation that fails changes
// neither the status nor the stored key. The user only gets a note that the old session may still
// be valid.
TEST_F(LoginTest, UnconfirmedRevocationIsANoteNotAFailure) {
  const std::string note = std::string(notConfirmedRevokedNote) + "\n";
  // The console refuses the revocation.
  config.WriteCredentials(sessionFile(SessionToken('o')));
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(500, "{}"));
  auto r = login({"--key", LiveKey(), "--replace"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(kNote) + note + "login successful\n");

  // No console can be found for the old session: nothing is sent.
  config.WriteCredentials(R"({"base_url":"not a url","session":{"token":")" + SessionToken('o') +
                        R"(","client_id":"tavrinhq-cli","device_label":"x"}})");
  // The refused attempt above is in the log too, so the count is compared with this value and not
  // with 0.
  const std::size_t revokes = revokeCount();
  r = login({"--key", LiveKey(), "--replace"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(kNote) + note + "login successful\n");
  EXPECT_EQ(revokeCount(), revokes);
  EXPECT_EQ(config.ReadCredentials(), keyFile(LiveKey()));

  // A console that never answers is given up after the revocation limit.
  config.WriteCredentials(sessionFile(SessionToken('o')));
  gw.On("POST", "/api/ide-auth/revoke", Reply::Hang());
  auto t = newEnv();
  // Shorter than the 5 seconds newEnv() sets, so the bound of 5 seconds below also shows that the
  // environment's own limit is used.
  t->env.timeouts.revoke = 300ms;
  auto o = direct(LiveKey());
  // Skips the question, which this environment could not answer.
  o.Replace = true;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Login(t->env, o).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(t->err(), std::string(kNote) + note);
}

TEST_F(LoginTest, KeyReadersAtTheirLimits) {
  // The line limit of a typed key.
  {
    std::ostringstream prompt;
    // One byte over: 65537 characters before the line feed. The next call, with exactly 65536,
    // succeeds although the text lacks the key prefix, so the reader checks the length and leaves
    // the form to others.
    auto r = ReadKeyFromStdin(Input(std::string(64 * 1024 + 1, 'k') + "\n"), prompt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the API key is longer than 65536 bytes");
    EXPECT_TRUE(ReadKeyFromStdin(Input(std::string(64 * 1024, 'k') + "\n"), prompt).has_value());
  }
  // A piped key without a line feed; after a first byte that is a line feed
  // the rest of the line still follows, and no more than that.
  EXPECT_EQ(ReadPipedKeyOn(Input("tvk_live_x"), OS::kLinux, 10s).value_or(""), "tvk_live_x");
  EXPECT_EQ(ReadPipedKeyOn(Input("\ntvk_live_x\nmore\n"), OS::kLinux, 10s).value_or(""), "tvk_live_x");
  // A single leading line feed is forgiven, a second one is not: the line after the first is then
  // empty and the key on the third line is never used.
  auto empty = ReadPipedKeyOn(Input("\n\ntvk_live_x\n"), OS::kLinux, 10s);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().is(ErrNoAPIKey));

  // On Windows an idle pipe gives up after the wait.
  int fds[2];
  ASSERT_EQ(logintest::MakePipe(fds), 0);
  // The write end stays open and nothing is written, so a plain read would block for good. Only
  // the wait limit can end this call.
  auto idle = std::make_shared<logintest::FdStream>(fds[0]);
  const auto start = std::chrono::steady_clock::now();
  // Naming the system selects its behaviour on any host, so the wait limit is tested outside
  // Windows too.
  auto r = ReadPipedKeyOn(idle, OS::kWindows, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrNoAPIKey));
  // The abandoned read ends once the pipe closes; it holds the stream itself.
  ::close(fds[1]);
  // Drops the test's own reference, so from here on only the abandoned read can keep the stream
  // alive.
  idle.reset();
  // Lets that read see the end of the input before its descriptor is closed. Otherwise the number
  // could be given to the next pipe and the old read could take a byte from it.
  std::this_thread::sleep_for(50ms);
  ::close(fds[0]);

  // Data that comes in time is read in full.
  ASSERT_EQ(logintest::MakePipe(fds), 0);
  // 16 bytes: the key's 10, "more" with 4 and two line feeds. The write end is still open during
  // the read, so the line feed must be enough to finish it.
  ASSERT_EQ(::write(fds[1], "tvk_live_w\nmore\n", 16), 16);
  r = ReadPipedKeyOn(std::make_shared<logintest::FdStream>(fds[0]), OS::kWindows, 200ms);
  EXPECT_EQ(r.value_or(""), "tvk_live_w");
  ::close(fds[1]);
  ::close(fds[0]);
}

TEST_F(LoginTest, TerminalRunsTheDeviceSignInAndAPipeIsReadAsAKey) {
  gw.On("POST", "/api/ide-auth/device",
        Reply::Json(200, R"({"device_code":"d","user_code":"UC","verification_uri":")" + console() +
                             R"(/device","expires_in":600,"interval":5})"));
  // The order matters: the successful sign-in stores its session first, and the denied one must
  // leave it in place, which is checked after the loop.
  struct Case {
    Reply token;
    int status;
    std::string err;
  } cases[] = {
      {Reply::Json(200, R"({"access_token":")" + SessionToken('n') + R"(","token_type":"Bearer","api_base_url":")" +
                            gatewayBase() + R"("})"),
       0, "login successful\n"},
      {Reply::Json(400, R"({"error":"access_denied"})"), 1, "login failed: sign-in was denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    gw.On("POST", "/api/ide-auth/token", c.token);
    // An empty input on a terminal: the device sign-in is chosen because of the terminal and needs
    // nothing typed.
    auto r = login({}, "", true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The address and the code go to standard output in both cases, before the outcome is known;
    // the outcome goes to standard error.
    EXPECT_EQ(r.out, "Open this URL to finish signing in:\n" + console() + "/device\n\nYour code: UC\n");
  }
  EXPECT_EQ(gw.Count("/api/ide-auth/device"), 2u);
  EXPECT_NE(config.ReadCredentials().value_or("").find(SessionToken('n')), std::string::npos);
  EXPECT_EQ(gw.Count("/v1/models"), 0u) << "the device sign-in tests no key";

  // Standard input that is no terminal brings the key: the first line, trimmed.
  std::filesystem::remove(config.credentialsPath());
  // The session was removed just above, so the piped key is stored without a confirmation, which a
  // pipe could not give.
  auto r = login({}, "  tvk_live_p  \nnext\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // No key was probed before this point, so the whole list is this one login.
  EXPECT_EQ(probedBearers(), std::vector<std::string>{"Bearer tvk_live_p"});
  EXPECT_EQ(config.ReadCredentials(), keyFile("tvk_live_p"));
}

}  // namespace
}  // namespace tavrin::app
