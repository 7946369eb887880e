// The `docs` command: prints (and with --open, opens) the documentation
// page of an agent.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"

namespace tavrin::app {

// The docs page for `topic`: the docs home for an empty topic, the page of a
// removed agent, or the agent page of a recipe. Fails with "recipe not
// found: %s" for anything else. The origin comes from `env` when given.
Result<std::string> DocsURL(std::string_view topic, const EnvMap* env);

// Opens a URL in the user's browser.
using OpenURLFunc = std::function<Result<void>(const std::string& url)>;

// `docs` with its streams, environment and browser opener given. Returns 0,
// 1 when the topic is unknown, 2 on a flag error.
int runDocsWith(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err,
                const EnvMap* env, const OpenURLFunc& open);

// `docs` with the process streams and environment; --open uses openBrowser.
int runDocs(const std::vector<std::string>& rest);

}  // namespace tavrin::app
