#include "base/tls_trust.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/http.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_home.hpp"
#include "support/tls_server.hpp"

namespace tavrin::http {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TlsServer;
using ::testing::HasSubstr;

using Vars = std::map<std::string, std::string, std::less<>>;

Result<CaTrust> Choose(const Vars& vars, TlsBackend backend = TlsBackend::OpenSSL) {
  return CaTrustFromEnv(
      [&](std::string_view name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
      },
      backend);
}

TEST(CaTrust, VariablesChooseTheBundleAndTheFolderAsCurlDoes) {
  TempDir d;
  const std::string a = d.WriteFile("a.pem", "x").string(), b = d.WriteFile("b.pem", "x").string();
  const std::string dir = d.path().string();
  const struct {
    Vars vars;
    std::string file, folder;
  } cases[] = {
      {{}, "", ""},
      {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}, {"CURL_CA_BUNDLE", ""}}, "", ""},  // empty = unset
      {{{"CURL_CA_BUNDLE", a}}, a, ""},
      {{{"SSL_CERT_FILE", b}}, b, ""},
      {{{"CURL_CA_BUNDLE", a}, {"SSL_CERT_FILE", b}}, a, ""},
      {{{"SSL_CERT_DIR", dir}}, "", dir},
      {{{"SSL_CERT_DIR", dir}, {"SSL_CERT_FILE", b}}, b, dir},
      // CURL_CA_BUNDLE replaces both, as with curl; the others are not
      // even looked at, so a stale one does no harm.
      {{{"CURL_CA_BUNDLE", a}, {"SSL_CERT_DIR", dir}, {"SSL_CERT_FILE", "/nowhere"}}, a, ""},
  };
  for (const auto& c : cases) {
    auto t = Choose(c.vars);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->file, c.file);
    EXPECT_EQ(t->dir, c.folder);
  }
}

TEST(CaTrust, APathThatIsMissingOrOfTheWrongKindNamesTheVariable) {
  TempDir d;
  const std::string file = d.WriteFile("a.pem", "x").string(), dir = d.path().string();
  const std::string missing = (d / "gone.pem").string();
  const struct {
    Vars vars;
    std::string message;
  } cases[] = {
      {{{"CURL_CA_BUNDLE", missing}}, "CURL_CA_BUNDLE names \"" + missing + "\", which does not exist"},
      {{{"SSL_CERT_FILE", missing}}, "SSL_CERT_FILE names \"" + missing + "\", which does not exist"},
      {{{"SSL_CERT_DIR", missing}}, "SSL_CERT_DIR names \"" + missing + "\", which does not exist"},
      {{{"SSL_CERT_FILE", dir}}, "SSL_CERT_FILE names \"" + dir + "\", which is a folder; it takes a CA bundle file"},
      {{{"SSL_CERT_DIR", file}},
       "SSL_CERT_DIR names \"" + file + "\", which is not a folder; it takes a folder of CA certificates"},
  };
  for (const auto& c : cases) {
    auto t = Choose(c.vars);
    ASSERT_FALSE(t) << c.message;
    EXPECT_EQ(t.error().message(), c.message);
  }
}

TEST(CaTrust, WindowsTakesTheBundleFilesAndRefusesTheFolder) {
  TempDir d;
  const std::string a = d.WriteFile("a.pem", "x").string();
  auto file = Choose({{"SSL_CERT_FILE", a}}, TlsBackend::Schannel);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->file, a);
  auto bundle = Choose({{"CURL_CA_BUNDLE", a}}, TlsBackend::Schannel);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->file, a);

  auto folder = Choose({{"SSL_CERT_DIR", d.path().string()}, {"SSL_CERT_FILE", a}}, TlsBackend::Schannel);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "SSL_CERT_DIR is not supported on Windows; name a CA bundle file with SSL_CERT_FILE instead");
}

// Requests to a self-signed server: refused with the system store, trusted
// through each variable, and a variable naming nothing fails before any
// connection is made.
class SelfSigned : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TlsServer::Supported()) GTEST_SKIP() << "the test server library has no TLS here";
    ASSERT_TRUE(tls.Ok());
    tls.On("/v1/me", 200, R"({"ok":true})");
    for (const char* v : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) env.Set(v, std::nullopt);
  }
  Result<Response> Get() const {
    Request req;
    req.url = tls.baseURL() + "/v1/me";
    return Client().Do(Context(), req);
  }
  TlsServer tls;
  ScopedEnv env;
};

TEST_F(SelfSigned, RefusedWithoutAVariable) {
  auto resp = Get();
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().message(), HasSubstr("certificate"));
}

TEST_F(SelfSigned, TrustedThroughEachVariable) {
  const struct {
    const char* var;
    std::string value;
  } cases[] = {
      {"CURL_CA_BUNDLE", tls.CertFile().string()},
      {"SSL_CERT_FILE", tls.CertFile().string()},
      {"SSL_CERT_DIR", tls.CertDir().string()},
  };
  for (const auto& c : cases) {
    ScopedEnv one(c.var, c.value);
    auto resp = Get();
    ASSERT_TRUE(resp) << c.var << ": " << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, R"({"ok":true})");
  }
}

TEST_F(SelfSigned, AMissingBundleFailsNamingTheVariableAndLeavesPlainHttpAlone) {
  ScopedEnv missing("SSL_CERT_FILE", "/nonexistent/ca.pem");
  auto resp = Get();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "Get \"" + tls.baseURL() +
                                        "/v1/me\": SSL_CERT_FILE names \"/nonexistent/ca.pem\", which does not exist");
  EXPECT_EQ(tls.Requests(), 0);

  testsupport::FakeGateway plain;
  plain.On("GET", "/v1/me", testsupport::Reply::Json(200, "{}"));
  Request req;
  req.url = plain.baseURL() + "/v1/me";
  auto ok = Client().Do(Context(), req);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
}

}  // namespace
}  // namespace tavrin::http
