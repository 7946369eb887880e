// Advisory lines shared by the commands that resolve a credential.
#pragma once

#include <ostream>

#include "credentials/credentials.hpp"

namespace tavrin::app {

// Writes the ignored-TAVRIN_BASE_URL warning of `creds` (shown with
// gateway::ShowBaseURL) to `out`; nothing when the base URL was not
// ignored.
void WriteIgnoredBaseURLWarning(std::ostream& out, const credentials::Creds& creds);

}  // namespace tavrin::app
