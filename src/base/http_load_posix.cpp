#include <dlfcn.h>

#include "base/format.hpp"
#include "base/http_load.hpp"

namespace tavrin::http::detail {

Result<void*> OpenLibcurl() {
  // Lazy binding: libcurl pulls in some thirty libraries (TLS, LDAP,
  // Kerberos, SSH...), and binding every symbol of all of them up front
  // costs more than the request itself; only what a transfer calls is bound.
  void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) lib = ::dlopen("libcurl.so", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return Fail(Errorf("load libcurl: %s", why ? why : "libcurl.so.4 not found"));
  }
  return lib;
}

void* LibcurlSymbol(void* lib, const char* name) { return ::dlsym(lib, name); }

}  // namespace tavrin::http::detail
