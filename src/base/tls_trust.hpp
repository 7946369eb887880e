// Which certificate authorities HTTPS requests trust, chosen the way curl's
// users set it: CURL_CA_BUNDLE, else SSL_CERT_FILE, names a bundle file, and
// SSL_CERT_DIR (unless CURL_CA_BUNDLE is set) a folder of certificates;
// with none of them the TLS library's system store applies. A gateway
// behind a company's TLS inspection is trusted this way.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::http {

struct CaTrust {
  std::string file;  // a PEM bundle to trust instead of the system's; "" = default
  std::string dir;   // a folder of hashed certificates; "" = default
};

enum class TlsBackend {
  OpenSSL,   // takes a bundle file and a folder
  Schannel,  // Windows: takes a bundle file only
};

// The trust the variables ask for, read through `lookup` (an empty value
// counts as unset). A variable that names nothing, or a folder where a file
// belongs (or the other way round), fails with a message naming the
// variable; so does SSL_CERT_DIR where the backend cannot use a folder.
Result<CaTrust> CaTrustFromEnv(const std::function<std::string(std::string_view)>& lookup,
                               TlsBackend backend);

// The same for this process's environment and platform.
Result<CaTrust> CaTrustFromEnv();

}  // namespace tavrin::http
