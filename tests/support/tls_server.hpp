// A self-signed HTTPS server on 127.0.0.1, for the tests of which
// certificate authorities tavrin trusts. Its certificate (for the address
// 127.0.0.1) is made with the openssl program in a temporary folder, which
// also holds the certificate as a CA bundle file and in a hashed folder, the
// two forms users point CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR at.
//
//   TlsServer tls;
//   ASSERT_TRUE(tls.Ok());
//   tls.On("/v1/me", 200, R"({"email":"a@b.c"})");
//   ... a request to tls.baseURL() + "/v1/me" with SSL_CERT_FILE=tls.CertFile() ...
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tavrin::testsupport {

class TlsServer {
 public:
  // False where the server library was built without TLS (the Windows
  // cross build); the tests that need a server skip there.
  static bool Supported();

  // Starts listening; on failure (no openssl, no port) the test has been
  // told with ADD_FAILURE and Ok() is false.
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool Ok() const;
  // "https://127.0.0.1:PORT", without a trailing slash.
  std::string baseURL() const;
  // Answers GET `path` with a JSON body; other paths get 404.
  void On(const std::string& path, int status, std::string json);
  // How many requests arrived (over a completed handshake).
  int Requests() const;

  // The server's certificate as a PEM bundle file.
  std::filesystem::path CertFile() const;
  // A folder holding only that certificate under its subject-hash name.
  std::filesystem::path CertDir() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testsupport
