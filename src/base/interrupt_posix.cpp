#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "base/interrupt.hpp"

namespace tavrin {

namespace {

// The handler may only write to a pipe; the watcher thread does the rest.
std::atomic<int> interruptPipeWrite{-1};

extern "C" void onInterrupt(int) {
  const int saved = errno;
  const int fd = interruptPipeWrite.load();
  if (fd >= 0) {
    const char byte = 'i';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct InterruptCancel::State {
  int readFd = -1;
  int writeFd = -1;
  struct sigaction previous {};
  bool installed = false;
  std::thread watcher;
};

InterruptCancel::InterruptCancel(const Context& parent)
    : ctx_(parent.WithCancel()), state_(std::make_unique<State>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // no watcher: Ctrl+C keeps its default effect
  state_->readFd = fds[0];
  state_->writeFd = fds[1];
  interruptPipeWrite.store(fds[1]);

  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // The kernel puts the default action back as it delivers the first
  // interrupt, so the second one ends the process even if this one is
  // still being handled.
  sa.sa_flags = SA_RESETHAND;
  state_->installed = ::sigaction(SIGINT, &sa, &state_->previous) == 0;

  state_->watcher = std::thread([readFd = fds[0], ctx = ctx_] {
    for (;;) {
      char byte = 0;
      ssize_t n = ::read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 'q') return;
      ctx.Cancel();
      return;
    }
  });
}

InterruptCancel::~InterruptCancel() {
  if (state_->installed) ::sigaction(SIGINT, &state_->previous, nullptr);
  interruptPipeWrite.store(-1);
  if (state_->writeFd >= 0) {
    const char quit = 'q';
    (void)!::write(state_->writeFd, &quit, 1);
  }
  if (state_->watcher.joinable()) state_->watcher.join();
  if (state_->readFd >= 0) ::close(state_->readFd);
  if (state_->writeFd >= 0) ::close(state_->writeFd);
}

}  // namespace tavrin
