// The secrets audit: every command runs with a known credential against a
// gateway that echoes that credential back in every field and header it
// can, first in good answers and then in error answers. The credential may
// appear on stdout only where a script asked for it (token to a pipe,
// token --show, token --json --show), never on stderr, and on disk only in
// the credentials file and Pi's auth file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/constants.hpp"
#include "hardening/harness.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_tool.hpp"

namespace tavrin::hardening {
namespace {

namespace stdfs = std::filesystem;
using testsupport::FakeGateway;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::RecordedRequest;
using testsupport::Reply;

// Answers every request with the secret it carried, wherever a document has
// room for text, plus in a handful of headers.
Reply EchoReply(const RecordedRequest& req, bool errors) {
  std::string secret = req.header("Authorization").value_or("");
  if (secret.starts_with("Bearer ")) secret = secret.substr(7);
  if (secret.empty()) secret = req.formField("token").value_or("");
  const std::string s = "\"" + secret + "\"";
  Reply r;
  if (errors) {
    r = Reply::Json(req.path.ends_with("/usage") ? 429 : 500,
                    R"({"error":{"code":)" + s + R"(,"message":)" + s + R"(},"error_description":)" + s + "}");
  } else if (req.path.ends_with("/me")) {
    r = Reply::Json(200, R"({"user":{"name":)" + s + R"(,"email":)" + s + R"(},"organization":{"id":)" + s +
                             R"(,"name":)" + s + R"(,"plan":)" + s + R"(},"auth":{"kind":)" + s +
                             R"(,"client_id":)" + s + R"(,"idle_expires_at":)" + s + R"(,"absolute_expires_at":)" +
                             s + "}}");
  } else if (req.path.ends_with("/usage")) {
    r = Reply::Json(200, R"({"member_remaining_inr":)" + s + R"(,"member_cap_inr":)" + s +
                             R"(,"is_admin":true,"amount_inr":)" + s + R"(,"credit_balance":)" + s +
                             R"(,"next_credit_expiry":{"amount_inr":)" + s + R"(,"expires_at":)" + s +
                             R"(},"note":)" + s + "}");
  } else if (req.path.ends_with("/models")) {
    r = Reply::Json(200, R"({"data":[{"id":)" + s + R"(,"endpoints":["/v1/chat/completions"]},)"
                         R"({"id":"tavrin-pro","name":)" + s + R"(,"endpoints":["/v1/chat/completions"]}],"key":)" +
                             s + "}");
  } else {
    r = Reply::Json(200, R"({"revoked":true,"token":)" + s + "}");
  }
  r.headers = {{"X-Echo", secret}, {"WWW-Authenticate", "Bearer realm=" + secret}, {"Set-Cookie", "k=" + secret}};
  return r;
}

// One command of the audit and whether the credential may show on stdout.
struct AuditStep {
  AuditStep(std::vector<std::string> a, bool may = false, std::string in = {})
      : args(std::move(a)), mayPrintCredential(may), stdinData(std::move(in)) {}
  std::vector<std::string> args;
  bool mayPrintCredential;
  std::string stdinData;
};

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

std::vector<AuditStep> KeySteps(const std::string& key, const stdfs::path& keyFile) {
  return {
      {{"login", "--key", key}},
      {{"login", "--key-file", keyFile.string()}},
      {{"login", "--key-stdin"}, false, key + "\n"},
      {{"login"}, false, key + "\n"},  // a key piped on stdin
      {{"status"}},
      {{"status", "--json"}},
      {{"whoami"}},
      {{"token"}, true},
      {{"token", "--show"}, true},
      {{"token", "--json"}},
      {{"token", "--json", "--show"}, true},
      {{"token", "stray"}},
      {{"usage"}},
      {{"usage", "--verbose"}},
      {{"usage", "--json"}},
      {{"agents"}},
      {{"docs"}},
      {{"version"}},
      {{"help"}},
      {{"configure", "pi"}},
      {{"configure", "pi"}},
      {{"configure", "opencode"}},
      {{"opencode", "--setup"}},
      {{"claude", "--", "-p", "hi"}},
      {{"copilot"}},
      {{"opencode"}},
      {{"configure", "pi", "--remove"}},
      {{"opencode", "--remove"}},
      {{"login", "--bogus"}},
      {{"logout"}},
      {{"status"}},
  };
}

std::vector<AuditStep> SessionSteps() {
  return {
      {{"status"}},        {{"status", "--json"}}, {{"whoami"}},         {{"token"}, true},
      {{"token", "--json"}}, {{"usage"}},          {{"usage", "--json"}}, {{"configure", "pi"}},
      {{"claude"}},        {{"opencode"}},         {{"logout"}},
  };
}

// Files below `root` holding `secret`, relative to it.
std::vector<std::string> FilesHolding(const stdfs::path& root, const std::string& secret, int& scanned) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++scanned;
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream buf;
    buf << f.rdbuf();
    if (buf.str().find(secret) != std::string::npos) out.push_back(stdfs::relative(e.path(), root).string());
  }
  return out;
}

// The credentials file, Pi's auth file and the backups made of it.
bool MayHoldSecret(const std::string& rel) {
  return rel == ".config/tavrin/credentials.json" || rel == ".pi/agent/auth.json" ||
         rel.starts_with(".pi/agent/auth.json.bak.");
}

struct AuditTally {
  int runs = 0, onStdout = 0, leakedStdout = 0, onStderr = 0, scanned = 0, allowedFiles = 0;
  int tokenRuns = 0, tokenPrinted = 0;
  std::vector<std::string> leakedFiles;
};

void RunSteps(const std::vector<AuditStep>& steps, const std::string& secret, const Sandbox& box,
              const std::vector<std::string>& env, AuditTally& t) {
  for (const AuditStep& st : steps) {
    SCOPED_TRACE(Join(st.args));
    RunSpec spec;
    spec.args = st.args;
    spec.env = env;
    spec.stdinData = st.stdinData;
    spec.timeout = std::chrono::seconds(40);
    RunResult r = RunTavrin(spec);
    ++t.runs;
    EXPECT_FALSE(r.timedOut);
    const bool out = r.out.find(secret) != std::string::npos;
    const bool err = r.err.find(secret) != std::string::npos;
    if (out) ++t.onStdout;
    if (st.mayPrintCredential) {
      ++t.tokenRuns;
      if (out) ++t.tokenPrinted;
      EXPECT_TRUE(out) << "a script asked for the credential and did not get it: " << r.err;
    }
    if (out && !st.mayPrintCredential) {
      ++t.leakedStdout;
      ADD_FAILURE() << "the credential reached stdout:\n" << r.out;
    }
    if (err) {
      ++t.onStderr;
      ADD_FAILURE() << "the credential reached stderr:\n" << r.err;
    }
  }
  int scanned = 0;
  for (const auto& rel : FilesHolding(box.home(), secret, scanned)) {
    if (MayHoldSecret(rel)) {
      ++t.allowedFiles;
    } else {
      t.leakedFiles.push_back(rel);
      ADD_FAILURE() << "the credential was written to " << rel;
    }
  }
  t.scanned += scanned;
}

TEST(SecretsAudit, TheCredentialShowsOnlyWhereAScriptAskedForIt) {
  std::atomic<bool> errors{false};
  FakeGateway gw;
  gw.OnHandler("*", "*", [&errors](const RecordedRequest& r) { return EchoReply(r, errors.load()); });
  const std::string base = gw.baseURL() + "/v1";
  FakeToolOptions quiet;
  quiet.prependToPath = false;
  FakeTool claude("claude", quiet), copilot("copilot", quiet), opencode("opencode", quiet);
  // All three tools live in one folder each; the PATH front holds them all.
  const std::string pathFront = claude.dir().string() + ":" + copilot.dir().string() + ":" + opencode.dir().string();

  AuditTally t;
  for (bool errs : {false, true}) {
    SCOPED_TRACE(errs ? "gateway answers errors" : "gateway answers");
    errors = errs;

    // A stored API key, from each way of signing in.
    {
      Sandbox box;
      const std::string key = NewLiveKey();
      // The user's own key file, outside the home that is scanned.
      testsupport::TempDir outside;
      const stdfs::path keyFile = outside / "key.txt";
      std::ofstream(keyFile) << key << "\n";
      // Against an erroring gateway the logins fail, so the key is stored
      // beforehand for the commands after them.
      if (errs) box.WriteCredentials(R"({"api_key":")" + key + R"(","base_url":")" + base + R"("})");
      auto steps = KeySteps(key, keyFile);
      RunSteps(steps, key, box, box.Env({{"TAVRIN_BASE_URL", base}}, pathFront), t);
    }
    // A key in TAVRINHQ_API_KEY only.
    {
      Sandbox box;
      const std::string key = NewLiveKey();
      auto steps = KeySteps(key, box.home() / "absent");
      steps.erase(steps.begin(), steps.begin() + 4);  // no logins: the key stays in the environment
      RunSteps(steps, key, box, box.Env({{"TAVRIN_BASE_URL", base}, {"TAVRINHQ_API_KEY", key}}, pathFront), t);
    }
    // A stored device session.
    {
      Sandbox box;
      const std::string token =
          std::string(credentials::SessionTokenPrefix) + NewLiveKey().substr(credentials::LiveApiKeyPrefix.size());
      box.WriteCredentials(R"({"base_url":")" + base + R"(","session":{"token":")" + token +
                           R"(","client_id":"tavrinhq-cli","device_label":"audit","console_origin":")" +
                           gw.baseURL() + R"("}})");
      auto steps = SessionSteps();
      RunSteps(steps, token, box, box.Env({}, pathFront), t);
    }
  }
  EXPECT_THAT(t.leakedFiles, ::testing::IsEmpty());
  std::cout << "secrets audit: " << t.runs << " command runs against an echoing gateway; credential on stdout in "
            << t.onStdout << " runs (" << t.tokenPrinted << " of " << t.tokenRuns << " token runs that ask for it, "
            << t.leakedStdout << " others), on stderr in " << t.onStderr << "; " << t.scanned << " files scanned, "
            << t.allowedFiles << " hold it legitimately (credentials.json, Pi auth.json and its backups), "
            << t.leakedFiles.size() << " others do" << std::endl;
}

}  // namespace
}  // namespace tavrin::hardening
