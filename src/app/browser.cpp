// Opening the verification link in the user's browser.
#include "app/browser.hpp"

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/process.hpp"

namespace tavrin::app {

bool ShouldOpenBrowser(const EnvMap& vars) {
  return LookupEnv(&vars, "SSH_CONNECTION").empty() && LookupEnv(&vars, "SSH_TTY").empty();
}

namespace {

// The words of a BROWSER command, split at blanks as a shell would, with
// '...' and "..." quoting, and backslash escapes except on Windows, where a
// backslash separates folders.
std::vector<std::string> CommandWords(std::string_view text, bool backslashEscapes) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && backslashEscapes && i + 1 < text.size() &&
                 (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word += text[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      inWord = true;
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '\\' && backslashEscapes && i + 1 < text.size()) {
        word += text[++i];
      } else {
        word += c;
      }
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::vector<BrowserOpener> BrowserOpenersFor(OS os, const std::function<std::string(std::string_view)>& lookup) {
  std::vector<BrowserOpener> openers;
  // A browser the user named comes first: whoever sets BROWSER has chosen.
  if (lookup) {
    std::vector<std::string> words = CommandWords(lookup("BROWSER"), os != OS::kWindows);
    if (!words.empty()) openers.push_back({words.front(), {words.begin() + 1, words.end()}});
  }
  if (os == OS::kMacOS) {
    openers.push_back({"open", {}});
  } else if (os == OS::kWindows) {
    openers.push_back({"rundll32", {"url.dll,FileProtocolHandler"}});
  } else {
    if (lookup && (!lookup("WSL_DISTRO_NAME").empty() || !lookup("WSL_INTEROP").empty()))
      openers.push_back({"wslview", {}});
    openers.push_back({"xdg-open", {}});
  }
  return openers;
}

namespace {

// Where the waiter leaves the opener's exit. Shared, so whichever side
// finishes last frees it, and the waiter never blocks on a reader that left.
struct ExitSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> success;
};

}  // namespace

Result<void> OpenBrowser(const std::string& url, const EnvMap& vars,
                         const std::function<Result<std::filesystem::path>(std::string_view name)>& lookPath,
                         std::chrono::milliseconds wait) {
  std::cout.flush();
  std::cerr.flush();
  const auto lookup = [&vars](std::string_view name) { return LookupEnv(&vars, name); };
  for (const BrowserOpener& o : BrowserOpenersFor(kRunningOS, lookup)) {
    auto path = lookPath(o.Program);
    if (!path) continue;
    process::Spec spec;
    spec.path = *path;
    spec.args.push_back(o.Program);
    spec.args.insert(spec.args.end(), o.Args.begin(), o.Args.end());
    spec.args.push_back(url);
    spec.env = process::Environ();
    // The opener must not read the user's answer or scribble on the screen.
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
    // Still running after the wait: it has handed the URL on and stays
    // behind, which counts as opened.
    if (!slot->cv.wait_for(lock, wait, [&] { return slot->success.has_value(); })) return {};
    if (*slot->success) return {};
  }
  return Fail(Error("no browser opener succeeded"));
}

}  // namespace tavrin::app
