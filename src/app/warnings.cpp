#include "app/warnings.hpp"

#include <iostream>

#include "credentials/resolve.hpp"
#include "gateway/baseurl.hpp"

namespace tavrin::app {

void WriteIgnoredBaseURLWarning(std::ostream* w, const credentials::Creds& creds) {
  if (!creds.EnvBaseURLIgnored) return;
  std::ostream& out = w ? *w : std::cerr;
  out << credentials::IgnoredBaseURLWarning(creds, gateway::ShowBaseURL);
  out.flush();
}

}  // namespace tavrin::app
