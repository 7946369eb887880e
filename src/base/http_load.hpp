// Loading libcurl at the first request, the one platform-specific part of
// base/http: dlopen on POSIX, LoadLibraryExW on Windows.
#pragma once

#include "base/error.hpp"

namespace tavrin::http::detail {

// The libcurl shared library, loaded for the life of the process. Fails
// when no form of it loads, saying what was tried.
Result<void*> OpenLibcurl();

// The address of `name` in the library OpenLibcurl returned, or null.
void* LibcurlSymbol(void* lib, const char* name);

}  // namespace tavrin::http::detail
