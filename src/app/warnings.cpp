/*
 * Passes the ignored-base-URL text built by the credentials code to a stream and flushes it
 * straight away.
 */
#include "app/warnings.hpp"

#include <ostream>

#include "credentials/resolve.hpp"
#include "gateway/baseurl.hpp"

namespace tavrin::app {

void WriteIgnoredBaseURLWarning(std::ostream& out, const credentials::Creds& creds) {
  if (!creds.EnvBaseURLIgnored) return;
  out << credentials::IgnoredBaseURLWarning(creds, gateway::ShowBaseURL);
  out.flush();
}

}  // namespace tavrin::app
