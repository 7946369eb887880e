// The console that belongs to a gateway, for the device sign-in and the
// revocation of sessions.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::gateway {

// The console origin for `gatewayBaseURL`: the built-in console for the
// built-in gateway host, port 3000 for a local development gateway on
// localhost or 127.0.0.1 port 8080, else the gateway's own scheme and host.
// Path, query and fragment are dropped; user information is kept (callers
// validate the origin). Empty when the text does not parse or has no host.
std::string ConsoleOriginFromGateway(std::string_view gatewayBaseURL);

}  // namespace tavrin::gateway
