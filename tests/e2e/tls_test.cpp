// tavrin against a gateway whose certificate no system store knows (a
// company's TLS inspection, say): refused as it is, trusted once the user
// names the certificate the way curl's users do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/harness.hpp"
#include "support/tls_server.hpp"

namespace tavrin::e2e {
namespace {

using ::testing::HasSubstr;

TEST(SelfSignedGateway, WhoamiWorksOnceSslCertFileNamesTheCertificate) {
  testsupport::TlsServer tls;
  ASSERT_TRUE(tls.Ok());
  tls.On("/v1/me", 200, R"({"organization":{"name":"Acme","plan":"team"},"auth":{"kind":"api_key"}})");
  Sandbox sb;
  sb.Set("TAVRIN_BASE_URL", tls.baseURL() + "/v1");
  sb.Set("TAVRINHQ_API_KEY", "tvk_live_TlsE2eKey0123456789");
  sb.Set("NO_PROXY", "127.0.0.1");

  ProcessResult refused = sb.Tavrin({"whoami"});
  EXPECT_EQ(refused.exitCode, 1) << refused.Describe();
  EXPECT_THAT(refused.err, HasSubstr("certificate"));

  sb.Set("SSL_CERT_FILE", tls.CertFile().string());
  ProcessResult trusted = sb.Tavrin({"whoami"});
  EXPECT_EQ(trusted.exitCode, 0) << trusted.Describe();
  EXPECT_THAT(trusted.out, HasSubstr("org: Acme (team)"));

  sb.Set("SSL_CERT_FILE", (sb.root() / "missing.pem").string());
  ProcessResult missing = sb.Tavrin({"whoami"});
  EXPECT_EQ(missing.exitCode, 1) << missing.Describe();
  EXPECT_THAT(missing.err, HasSubstr("SSL_CERT_FILE names \"" + (sb.root() / "missing.pem").string() +
                                     "\", which does not exist"));
}

}  // namespace
}  // namespace tavrin::e2e
