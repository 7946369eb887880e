#include "app/docs.hpp"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/commands.hpp"
#include "app/removed.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/process.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

Result<std::string> DocsURL(std::string_view topic, const EnvMap* env) {
  const std::string origin = docsOrigin(env);
  if (topic.empty()) return origin + "/docs";
  if (auto it = removedAgentDocs.find(topic); it != removedAgentDocs.end())
    return Format("%s/docs/%s", origin, it->second);
  auto recipe = recipes::ByID(topic);
  if (!recipe) return Fail(recipe.error());
  return Format("%s/docs/agents/%s", origin, recipe->DocsSlug);
}

int runDocsWith(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err,
                const EnvMap* env, const OpenURLFunc& open) {
  flags::FlagSet set("docs");
  set.SetOutput(&err);
  bool* openFlag = set.Bool("open", false, "open docs URL in browser");
  if (!set.Parse(rest)) return 2;
  auto url = DocsURL(set.Arg(0), env);
  if (!url) {
    err << Format("docs failed: %v\n", url.error());
    return 1;
  }
  out << *url << "\n";
  out.flush();
  // The URL is already on screen, so a browser that will not open is no
  // failure of the command.
  if (*openFlag && open) (void)open(*url);
  return 0;
}

int runDocs(const std::vector<std::string>& rest) {
  return runDocsWith(rest, std::cout, std::cerr, nullptr, openDocsInBrowser);
}

namespace {

struct Opener {
  std::string program;
  std::vector<std::string> args;
};

std::vector<Opener> openersFor(std::string_view os) {
  if (os == "darwin") return {{"open", {}}};
  if (os == "windows") return {{"rundll32", {"url.dll,FileProtocolHandler"}}};
  if (!LookupEnv(nullptr, "WSL_DISTRO_NAME").empty() || !LookupEnv(nullptr, "WSL_INTEROP").empty())
    return {{"wslview", {}}, {"xdg-open", {}}};
  return {{"xdg-open", {}}};
}

// Where the waiter thread leaves the opener's exit; it outlives whichever
// side finishes last.
struct ExitSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> success;
};

constexpr auto kBrowserOpenWait = std::chrono::seconds(3);

}  // namespace

Result<void> openDocsInBrowser(const std::string& url) {
  std::cout.flush();
  std::cerr.flush();
  for (const Opener& o : openersFor(process::OSName())) {
    auto path = fs::LookPath(o.program);
    if (!path) continue;
    process::Spec spec;
    spec.path = *path;
    spec.args.push_back(o.program);
    spec.args.insert(spec.args.end(), o.args.begin(), o.args.end());
    spec.args.push_back(url);
    spec.env = process::Environ();
    spec.in = spec.out = spec.err = process::Stdio::Null;
    auto child = process::Start(spec);
    if (!child) continue;

    auto slot = std::make_shared<ExitSlot>();
    std::thread([slot, c = std::move(*child)]() mutable {
      auto status = c.Wait();
      std::lock_guard<std::mutex> lock(slot->mu);
      slot->success = status && status->Success();
      slot->cv.notify_one();
    }).detach();

    std::unique_lock<std::mutex> lock(slot->mu);
    // Still running when the wait is over: the opener has handed the URL on
    // and stays behind, which counts as opened.
    if (!slot->cv.wait_for(lock, kBrowserOpenWait, [&] { return slot->success.has_value(); })) return {};
    if (*slot->success) return {};
  }
  return Fail(NewError("no browser opener succeeded"));
}

}  // namespace tavrin::app
