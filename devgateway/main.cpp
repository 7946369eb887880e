// tavrin-devgateway: a local stand-in for the TavrinHQ gateway and console.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <httplib.h>

#include "gateway.hpp"
#include "secrets.hpp"

namespace {

using tavrin::devgateway::Config;

// The defaults and ranges in this text are written by hand, so a change to `Flags`, `Config` or
// the bounds passed to `ParseInt` has to be repeated here.
constexpr std::string_view kUsage =
    "Usage: tavrin-devgateway [--port N] [--auto-approve] [--usage member|byok] [--interval N]\n"
    "\n"
    "Serves a local stand-in for the TavrinHQ gateway (under /v1) and its console\n"
    "(device sign-in under /api/ide-auth, confirmation page at /device) on\n"
    "127.0.0.1. Every prompt gets a short fixed reply. State lives in memory only.\n"
    "\n"
    "  --port N          port to listen on; 0 picks a free one (default 0)\n"
    "  --auto-approve    approve device sign-ins at once, without the page\n"
    "  --usage VIEW      usage document to serve: member or byok (default member)\n"
    "  --interval N      device-flow poll interval in seconds, 1-300 (default 5)\n";

// The origin and log of `config` stay unset while parsing; main fills them in after binding,
// because with port 0 the real port is not known earlier.
struct Flags {
  int port = 0;
  Config config;
};

// Accepts only text that is wholly a decimal number from min to max, both included. from_chars
// skips no blanks and takes no plus sign, and the end check refuses leftovers: with 1 to 300,
// "300" passes while "", "+5", "5s" and "301" give nothing. A number too large for int is caught
// through `ec`.
std::optional<int> ParseInt(std::string_view text, int min, int max) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Parses the command line; on a usage error prints the reason and the usage
// text and returns the exit status instead.
std::variant<Flags, int> ParseFlags(const std::vector<std::string_view>& args) {
  Flags flags;
  auto fail = [](const std::string& message) {
    std::cerr << "tavrin-devgateway: " << message << "\n\n" << kUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help" || arg == "-help") {
      std::cout << kUsage;
      return 0;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // "--port=8080" splits into "--port" and "8080". "--port=" yields an empty value that still
    // counts as given, so it fails in `ParseInt` instead of taking the next argument.
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // Call this at most once per argument: it moves `i` past a value taken from the next one. That
    // value may look like a flag, so "--port --auto-approve" is refused as an invalid port.
    auto value = [&]() -> std::optional<std::string_view> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // "--auto-approve=1" does not match here and ends as an unknown argument.
    if (name == "--auto-approve" && !inline_value) {
      flags.config.auto_approve = true;
    } else if (name == "--port") {
      auto v = value();
      if (!v) return fail("flag needs an argument: --port");
      auto port = ParseInt(*v, 0, 65535);
      if (!port) return fail("invalid port \"" + std::string(*v) + "\" (expected 0-65535)");
      flags.port = *port;
    } else if (name == "--interval") {
      auto v = value();
      if (!v) return fail("flag needs an argument: --interval");
      auto secs = ParseInt(*v, 1, 300);
      if (!secs) return fail("invalid interval \"" + std::string(*v) + "\" (expected 1-300 seconds)");
      flags.config.interval_seconds = *secs;
    } else if (name == "--usage") {
      auto v = value();
      if (!v) return fail("flag needs an argument: --usage");
      auto view = tavrin::devgateway::ParseUsageView(*v);
      if (!view) return fail("invalid usage view \"" + std::string(*v) + "\" (expected member or byok)");
      flags.config.usage = *view;
    } else {
      return fail("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = ParseFlags(args);
  // An int means there is nothing to serve: 0 after the help text, 2 after a usage error.
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  Flags flags = std::get<Flags>(std::move(parsed));

  // SIGINT and SIGTERM are taken by one waiting thread, which stops the
  // server; blocking them first keeps them away from the worker threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits its creator's mask, so this has to come before any thread starts;
  // sigwait also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  // Without it a kept-alive connection stalls: the body of the second answer
  // waits for the client's delayed acknowledgement of the first one's headers.
  server.set_tcp_nodelay(true);
  int port = flags.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  // Both ways of binding end here on failure. The message prints `flags.port` because `port` no
  // longer holds the requested number.
  if (port <= 0) {
    std::cerr << "tavrin-devgateway: cannot listen on 127.0.0.1:" << flags.port
              << " (is the port in use?)\n";
    return 1;
  }

  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  flags.config.origin = origin;
  flags.config.log = &std::cerr;
  // The gateway receives its own copy of the config, so origin and log must be set before this
  // line.
  tavrin::devgateway::Gateway gateway(flags.config);
  gateway.Mount(server);

  // Stopping the server makes the listen call in main return. The thread is detached so that main
  // can exit even when no signal ever arrives.
  std::thread([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  }).detach();

  // The address goes to stdout alone and is flushed at once, so a script using port 0 can read the
  // chosen port; the hints go to stderr.
  std::cout << "listening on " << origin << std::endl;
  std::cerr << "tavrin-devgateway: gateway " << origin << "/v1, console " << origin << "\n"
            << "hint: TAVRIN_BASE_URL=" << origin << "/v1 tavrin login --key "
            << tavrin::devgateway::kDemoKey << "\n"
            << "note: any well-formed " << tavrin::devgateway::kLiveKeyPrefix
            << " key is accepted; device sign-ins are "
            << (flags.config.auto_approve ? "approved automatically"
                                          : "confirmed at " + origin + "/device")
            << "\n"
            << std::flush;

  if (!server.listen_after_bind() && server.is_running()) {
    std::cerr << "tavrin-devgateway: the server stopped unexpectedly\n";
    return 1;
  }
  std::cerr << "tavrin-devgateway: stopped\n";
  return 0;
}
