// Child processes on POSIX: posix_spawn with an explicit environment, pipes
// opened close-on-exec, and waits that never reap a process id twice.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/process.hpp"

extern char** environ;

namespace tavrin::process {

struct Child::State {
  pid_t pid = 0;
  std::mutex mu;
  bool reaped = false;  // guarded by mu; once true, pid may belong to someone else
  bool waiting = false;  // a Wait has been started (guarded by mu)
  ExitStatus status;
  int outFd = -1;
  int errFd = -1;

  ~State() {
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

ExitStatus Decode(int wstatus) {
  ExitStatus st;
  if (WIFEXITED(wstatus)) {
    st.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    st.signal = WTERMSIG(wstatus);
  }
  return st;
}

// Reaps the child if it has ended; true once it is reaped. The caller holds
// the state's lock, so Kill never signals a recycled process id.
bool TryReapLocked(Child::State& s) {
  if (s.reaped) return true;
  int wstatus = 0;
  pid_t r;
  do {
    r = ::waitpid(s.pid, &wstatus, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == s.pid) {
    s.status = Decode(wstatus);
    s.reaped = true;
  } else if (r < 0) {
    // ECHILD: someone else reaped it; nothing more can be learnt.
    s.reaped = true;
  }
  return s.reaped;
}

// Blocks until the child has ended without reaping it, then reaps it under
// the lock.
Result<ExitStatus> BlockingWait(Child::State& s) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  std::lock_guard lock(s.mu);
  if (r < 0 && !s.reaped) return Fail(Error::FromErrno(Format("wait %d", static_cast<int>(s.pid))));
  // waitpid without WNOHANG: the child is known to have ended.
  if (!s.reaped) {
    int wstatus = 0;
    pid_t w;
    do {
      w = ::waitpid(s.pid, &wstatus, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return Fail(Error::FromErrno(Format("wait %d", static_cast<int>(s.pid))));
    s.status = Decode(wstatus);
    s.reaped = true;
  }
  return s.status;
}

Result<void> ClaimWait(Child::State* s) {
  if (s == nullptr) return Fail(Error("wait: process not started"));
  std::lock_guard lock(s->mu);
  if (s->waiting) return Fail(Error("wait: process already waited for"));
  s->waiting = true;
  return {};
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<char*> CStrings(const std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const std::string& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Owns what posix_spawn needs and releases it on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  std::vector<int> fds;  // fds to close in the parent once spawned (child ends)
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : fds) ::close(fd);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Connects child descriptor `target` as asked; for a pipe, `ours` receives
// the parent's end.
Result<void> Wire(SpawnSetup& setup, Stdio how, int target, int& ours) {
  switch (how) {
    case Stdio::Inherit:
      return {};
    case Stdio::Null: {
      int flags = target == 0 ? O_RDONLY : O_WRONLY;
      if (int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0))
        return Fail(Error::FromErrno("open /dev/null", rc));
      return {};
    }
    case Stdio::Pipe: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return Fail(Error::FromErrno("pipe"));
      int childEnd = target == 0 ? p[0] : p[1];
      int parentEnd = target == 0 ? p[1] : p[0];
      setup.fds.push_back(childEnd);
      if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, childEnd, target)) {
        ::close(parentEnd);
        return Fail(Error::FromErrno("dup2", rc));
      }
      if (target == 0) {
        // Nothing is ever written to a piped stdin: the child reads end of file.
        ::close(parentEnd);
      } else {
        ours = parentEnd;
      }
      return {};
    }
  }
  return {};
}

}  // namespace

Child::Child() = default;
Child::Child(std::shared_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    s_ = std::move(other.s_);
  }
  return *this;
}

Child::~Child() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    if (s_->waiting || TryReapLocked(*s_)) return;
    s_->waiting = true;
  }
  // Nobody will wait for it: reap it whenever it ends, so no zombie stays.
  std::thread([s = s_] { (void)BlockingWait(*s); }).detach();
}

long Child::Pid() const { return s_ ? static_cast<long>(s_->pid) : 0; }
int Child::StdoutFd() const { return s_ ? s_->outFd : -1; }
int Child::StderrFd() const { return s_ ? s_->errFd : -1; }

void Child::Kill() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  if (!s_->reaped) ::kill(s_->pid, SIGKILL);
}

Result<ExitStatus> Child::Wait() {
  if (auto ok = ClaimWait(s_.get()); !ok) return Fail(ok.error());
  return BlockingWait(*s_);
}

Result<ExitStatus> Child::Wait(const Context& ctx) {
  if (auto ok = ClaimWait(s_.get()); !ok) return Fail(ok.error());
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    {
      std::lock_guard lock(s_->mu);
      if (TryReapLocked(*s_)) return s_->status;
    }
    if (auto err = ctx.Err()) {
      Kill();
      (void)BlockingWait(*s_);
      return Fail(*err);
    }
    auto step = pause;
    if (auto left = ctx.Remaining()) step = std::min(step, std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1));
    std::this_thread::sleep_for(step);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Result<Child> Start(const Spec& spec) {
  SpawnSetup setup;
  auto state = std::make_shared<Child::State>();
  if (auto r = Wire(setup, spec.in, 0, state->outFd); !r) return Fail(r.error());
  if (auto r = Wire(setup, spec.out, 1, state->outFd); !r) return Fail(r.error());
  if (auto r = Wire(setup, spec.err, 2, state->errFd); !r) return Fail(r.error());

  // Signals this process ignores (SIGINT/SIGQUIT while a foreground child
  // runs, SIGPIPE for network code) must not stay ignored in the child, and
  // no signal blocked in our thread may stay blocked there.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = spec.args;
  if (args.empty()) args.push_back(spec.path.string());
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(spec.env);

  if (spec.in == Stdio::Inherit || spec.out == Stdio::Inherit || spec.err == Stdio::Inherit) {
    // The child writes straight to the shared descriptors: what we printed
    // before must be out first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }

  pid_t pid = 0;
  int rc = posix_spawn(&pid, spec.path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0)
    return Fail(Error::FromErrno(Format("fork/exec %s", spec.path.string()), rc));
  state->pid = pid;
  return Child(std::move(state));
}

Result<Output> Run(const Spec& spec, const Context& ctx, const RunOptions& opts) {
  auto child = Start(spec);
  if (!child) return Fail(child.error());
  Child::State& s = *child->s_;
  {
    std::lock_guard lock(s.mu);
    s.waiting = true;
  }
  Output result;
  std::string* sinks[2] = {&result.out, &result.err};
  int* fds[2] = {&s.outFd, &s.errFd};
  bool exited = false;
  Clock::time_point exitedAt{};
  int pause = 1;
  char buf[16384];

  while (true) {
    if (!exited) {
      std::lock_guard lock(s.mu);
      if (TryReapLocked(s)) {
        exited = true;
        exitedAt = Clock::now();
      }
    }
    bool open = *fds[0] >= 0 || *fds[1] >= 0;
    if (exited && (!open || Clock::now() - exitedAt >= opts.drainAfterExit)) break;
    if (!exited) {
      if (auto err = ctx.Err()) {
        child->Kill();
        (void)BlockingWait(s);
        return Fail(*err);
      }
    }
    pollfd pfds[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] < 0) continue;
      pfds[n] = pollfd{*fds[i], POLLIN, 0};
      which[n++] = i;
    }
    int rc = ::poll(pfds, n, pause);
    pause = std::min(pause * 2, 20);
    if (rc <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (pfds[k].revents == 0) continue;
      int i = which[k];
      ssize_t got = ::read(*fds[i], buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        CloseFd(*fds[i]);
        continue;
      }
      pause = 1;
      std::string& sink = *sinks[i];
      if (sink.size() < opts.maxOutput)
        sink.append(buf, std::min(static_cast<std::size_t>(got), opts.maxOutput - sink.size()));
    }
  }
  CloseFd(s.outFd);
  CloseFd(s.errFd);
  result.status = s.status;
  return result;
}

Result<ExitStatus> RunForeground(const Spec& spec) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt {}, oldQuit {};
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  auto restore = [&] {
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
  };
  auto child = Start(spec);
  if (!child) {
    restore();
    return Fail(child.error());
  }
  auto status = child->Wait();
  restore();
  return status;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace tavrin::process
