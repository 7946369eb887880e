// Starting a cpp-httplib server on a free loopback port, shared by the fake
// gateway and the TLS server. Include after <httplib.h>, with the same
// CPPHTTPLIB_ macros as the including file (the library is header-only).
#pragma once

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace tavrin::testsupport {

// Binds `server` to a free port on 127.0.0.1 and runs its accept loop on
// `thread`. Returns the port, or 0 after failing the test when no port could
// be bound. Returns once the loop runs, since stopping is only reliable then.
template <class Server>
int ServeOnLoopback(Server& server, std::thread& thread, std::string_view who) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    ADD_FAILURE() << who << ": cannot bind 127.0.0.1";
    return 0;
  }
  thread = std::thread([&server] {
    // Workers inherit this thread's signal mask: a client that hangs up
    // mid-answer or mid-handshake must give them EPIPE, not kill the test
    // binary.
#ifndef _WIN32
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    server.listen_after_bind();
  });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

}  // namespace tavrin::testsupport
