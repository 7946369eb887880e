/*
 * Turns CURL_CA_BUNDLE, SSL_CERT_DIR and SSL_CERT_FILE into a CaTrust after checking on disk that
 * each path it uses exists and is of the right kind. The two-argument overload holds the logic and
 * takes the variables and the backend from its caller; the other binds it to the process
 * environment and the build platform. The first failure ends the call, so a partly filled CaTrust
 * is not returned.
 */
#include "base/tls_trust.hpp"

#include <filesystem>
#include <system_error>

#include "base/env.hpp"
#include "base/format.hpp"

namespace tavrin::http {

namespace {

enum class Kind { File, Folder };

// The variable's value when it names what it should.
Result<std::string> Checked(std::string_view var, const std::string& value, Kind kind) {
  std::error_code ec;
  const auto status = std::filesystem::status(value, ec);
  if (ec || !std::filesystem::exists(status))
    return Fail(Errorf("%s names \"%s\", which does not exist", var, value));
  const bool folder = std::filesystem::is_directory(status);
  // Only a folder is refused here; the contents of the bundle are not looked at.
  if (kind == Kind::File && folder)
    return Fail(Errorf("%s names \"%s\", which is a folder; it takes a CA bundle file", var, value));
  if (kind == Kind::Folder && !folder)
    return Fail(Errorf("%s names \"%s\", which is not a folder; it takes a folder of CA certificates", var, value));
  return value;
}

}  // namespace

Result<CaTrust> CaTrustFromEnv(const std::function<std::string(std::string_view)>& lookup,
                               TlsBackend backend) {
  CaTrust trust;
  if (const std::string bundle = lookup("CURL_CA_BUNDLE"); !bundle.empty()) {
    auto file = Checked("CURL_CA_BUNDLE", bundle, Kind::File);
    if (!file) return Fail(file.error());
    trust.file = *file;
    // Returning here leaves the SSL_CERT_ variables unread, so with a valid CURL_CA_BUNDLE even an
    // SSL_CERT_DIR under Schannel causes no failure.
    return trust;
  }
  if (const std::string dir = lookup("SSL_CERT_DIR"); !dir.empty()) {
    if (backend == TlsBackend::Schannel)
      return Fail(Error("SSL_CERT_DIR is not supported on Windows; name a CA bundle file with SSL_CERT_FILE instead"));
    auto folder = Checked("SSL_CERT_DIR", dir, Kind::Folder);
    if (!folder) return Fail(folder.error());
    trust.dir = *folder;
  }
  if (const std::string file = lookup("SSL_CERT_FILE"); !file.empty()) {
    auto bundle = Checked("SSL_CERT_FILE", file, Kind::File);
    if (!bundle) return Fail(bundle.error());
    trust.file = *bundle;
  }
  return trust;
}

Result<CaTrust> CaTrustFromEnv() {
#if defined(_WIN32)
  constexpr TlsBackend backend = TlsBackend::Schannel;
#else
  constexpr TlsBackend backend = TlsBackend::OpenSSL;
#endif
  return CaTrustFromEnv([](std::string_view name) { return LookupEnv(nullptr, name); }, backend);
}

}  // namespace tavrin::http
