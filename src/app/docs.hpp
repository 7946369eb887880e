// The `docs` command: prints (and with --open, opens) the documentation
// page of an agent.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_env.hpp"
#include "base/env.hpp"
#include "base/error.hpp"

namespace tavrin::app {

// The docs page for `topic`: the docs home for an empty topic, the page of a
// removed agent, or the agent page of a recipe, on DocsOrigin(env). Fails
// for any other topic.
Result<std::string> DocsURL(std::string_view topic, const EnvMap& env);

// `docs` in `env`: prints the page's URL and, with --open, hands it to
// env.openBrowser (a browser that will not open is no failure). Returns 0,
// 1 when the topic is unknown, 2 on a flag error.
int RunDocs(CommandEnv& env, Args rest);

}  // namespace tavrin::app
