// Child processes on Windows: CreateProcessW with a UTF-16 environment
// block, and an explicit list of the handles the child may inherit so that
// nothing else of ours leaks into it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/process.hpp"

namespace tavrin::process {

// What the parent keeps of a started child. Changes to waiting, reaped and status are made under
// mu. The destructor closes the handles still set but does not stop the process, so a dropped
// Child runs on.
struct Child::State {
  HANDLE process = nullptr;
  DWORD pid = 0;
  std::mutex mu;
  // Set by the first wait and not cleared again, even when that wait fails.
  bool waiting = false;
  bool reaped = false;
  ExitStatus status;
  HANDLE out = nullptr;  // our ends of the stdout / stderr pipes
  HANDLE err = nullptr;

  ~State() {
    if (out) ::CloseHandle(out);
    if (err) ::CloseHandle(err);
    if (process) ::CloseHandle(process);
  }
};

namespace {

// The first call only measures, the second converts. Passing the length means `s` needs no
// terminating NUL and none is counted: "é" is 2 bytes in and 1 unit out. Empty input returns early
// because the conversion call rejects a length of zero.
std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// "A=1\0B=2\0\0": the block CreateProcessW takes with
// CREATE_UNICODE_ENVIRONMENT. An empty list still needs both NULs.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& e : env) {
    block += Widen(e);
    block += L'\0';
  }
  // With no entries this is the first of the two NULs; otherwise the last entry's own NUL plays
  // that part.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Decides the exit status of an ended process. TerminateProcess from Kill
// uses code 1; there is no signal number on Windows.
ExitStatus ExitStatusOf(HANDLE process) {
  DWORD code = 0;
  ExitStatus st;
  // The unsigned code keeps its bits in the int, so 0xC0000005 reads as -1073741819. If the query
  // fails, the status stays at its default.
  if (::GetExitCodeProcess(process, &code)) st.code = static_cast<int>(code);
  return st;
}

// False means the time ran out or the wait itself failed; with INFINITE only the second is
// possible.
bool ReapIfEnded(Child::State& s, DWORD timeoutMs) {
  if (s.reaped) return true;
  // Waits without holding mu, so that Kill from another thread can still get in during an INFINITE
  // wait.
  DWORD rc = ::WaitForSingleObject(s.process, timeoutMs);
  if (rc != WAIT_OBJECT_0) return false;
  std::lock_guard lock(s.mu);
  s.status = ExitStatusOf(s.process);
  s.reaped = true;
  return true;
}

// Lets one wait per child through. A null state comes from a Child that was default-constructed or
// moved from.
Result<void> ClaimWait(Child::State* s) {
  if (s == nullptr) return Fail(Error("wait: process not started"));
  std::lock_guard lock(s->mu);
  if (s->waiting) return Fail(Error("wait: process already waited for"));
  s->waiting = true;
  return {};
}

// Handles given to the child, closed in the parent once it has started.
struct ChildHandles {
  HANDLE std[3] = {nullptr, nullptr, nullptr};
  // Every handle in std is also listed here, so the destructor closes this list alone and closes
  // nothing twice.
  std::vector<HANDLE> owned;
  ~ChildHandles() {
    for (HANDLE h : owned) ::CloseHandle(h);
  }
};

// Makes an inheritable copy that `hs` owns; `h` keeps its own inherit flag and stays the caller's
// to close.
Result<HANDLE> Inheritable(HANDLE h, ChildHandles& hs) {
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Fail(Error::FromWin32("duplicate handle", ::GetLastError()));
  hs.owned.push_back(dup);
  return dup;
}

// Fills the child's slot `which` (0 stdin, 1 stdout, 2 stderr). `ours` is written only for an
// output pipe, whose read end then belongs to the caller.
Result<void> Wire(Stdio how, int which, ChildHandles& hs, HANDLE& ours) {
  static constexpr DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  switch (how) {
    case Stdio::Inherit: {
      HANDLE h = ::GetStdHandle(stdIds[which]);
      if (h == nullptr || h == INVALID_HANDLE_VALUE) break;  // no console stream: the child gets none either
      // A copy, because our own stream may not be inheritable and must stay open when `hs` closes
      // its handles.
      auto dup = Inheritable(h, hs);
      if (!dup) return Fail(dup.error());
      hs.std[which] = *dup;
      break;
    }
    case Stdio::Null: {
      HANDLE h = ::CreateFileW(L"NUL", which == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &sa, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return Fail(Error::FromWin32("open NUL", ::GetLastError()));
      hs.owned.push_back(h);
      hs.std[which] = h;
      break;
    }
    case Stdio::Pipe: {
      HANDLE r = nullptr, w = nullptr;
      // Without security attributes both ends start out non-inheritable. Only the copy of the
      // child's end can be inherited, which keeps our end out of the child.
      if (!::CreatePipe(&r, &w, nullptr, 0)) return Fail(Error::FromWin32("pipe", ::GetLastError()));
      HANDLE childEnd = which == 0 ? r : w;
      HANDLE parentEnd = which == 0 ? w : r;
      auto dup = Inheritable(childEnd, hs);
      ::CloseHandle(childEnd);
      if (!dup) {
        ::CloseHandle(parentEnd);
        return Fail(dup.error());
      }
      hs.std[which] = *dup;
      if (which == 0) {
        ::CloseHandle(parentEnd);  // nothing is written: the child reads end of file
      } else {
        ours = parentEnd;
      }
      break;
    }
  }
  return {};
}

// A pipe reader that may outlive the run when a grandchild keeps the pipe
// open: it owns its buffer, and the run takes a copy when it stops waiting.
struct PipeReader {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  std::string data;
  std::size_t max = 0;
};

// Takes ownership of `h` and closes it at the end. The detached thread shares `r`, so the buffer
// stays valid after the run has returned.
void StartReader(HANDLE h, std::shared_ptr<PipeReader> r) {
  std::thread([h, r] {
    char buf[16384];
    DWORD got = 0;
    // The read fails once every write end is closed, so the parent's copies must be gone too;
    // Start closes them when its ChildHandles goes out of scope.
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
      std::lock_guard lock(r->mu);
      // Past the limit, output is still read but dropped, so the child does not block on a full
      // pipe. With max 100 and 90 bytes held, a read of 20 adds 10.
      if (r->data.size() < r->max) r->data.append(buf, std::min<std::size_t>(got, r->max - r->data.size()));
    }
    ::CloseHandle(h);
    std::lock_guard lock(r->mu);
    r->finished = true;
    r->done.notify_all();
  }).detach();
}

// At the deadline this returns what has arrived so far; the reader may still be appending, hence
// the copy under the lock.
std::string Collect(const std::shared_ptr<PipeReader>& r, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(r->mu);
  r->done.wait_until(lock, until, [&] { return r->finished; });
  return r->data;
}

}  // namespace

Child::Child() = default;
Child::Child(std::shared_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Moves the old state into a temporary, which releases it at the end of this block, after the
    // new state is in place.
    Child dropped(std::move(*this));
    s_ = std::move(other.s_);
  }
  return *this;
}
// A process handle keeps no zombie on Windows; closing it is enough.
Child::~Child() = default;

long Child::Pid() const { return s_ ? static_cast<long>(s_->pid) : 0; }
// The pipe ends are Windows handles with no C runtime descriptor; Run reads them directly.
int Child::StdoutFd() const { return -1; }
int Child::StderrFd() const { return -1; }

void Child::Kill() {
  if (!s_) return;
  // Holding mu keeps reaped from changing between the test and the call. Kill does not wait for
  // the process to end.
  std::lock_guard lock(s_->mu);
  if (!s_->reaped) ::TerminateProcess(s_->process, 1);
}

Result<ExitStatus> Child::Wait() {
  if (auto ok = ClaimWait(s_.get()); !ok) return Fail(ok.error());
  if (!ReapIfEnded(*s_, INFINITE)) return Fail(Error::FromWin32("wait", ::GetLastError()));
  return s_->status;
}

Result<ExitStatus> Child::Wait(const Context& ctx) {
  if (auto ok = ClaimWait(s_.get()); !ok) return Fail(ok.error());
  // Polls in slices of 20 ms, looking for the exit before the context, so a child that has already
  // ended reports its status even under a cancelled context.
  while (!ReapIfEnded(*s_, 20)) {
    if (auto err = ctx.Err()) {
      Kill();
      // TerminateProcess only begins the ending; this waits for it before the context's error goes
      // back.
      ReapIfEnded(*s_, INFINITE);
      return Fail(*err);
    }
  }
  return s_->status;
}

// Wires the streams, limits inheritance to those handles, then creates the process. Each early
// return cleans up through the destructors of `hs`, `state` and `attrGuard`.
Result<Child> Start(const Spec& spec) {
  auto state = std::make_shared<Child::State>();
  ChildHandles hs;
  if (auto r = Wire(spec.in, 0, hs, state->out); !r) return Fail(r.error());
  if (auto r = Wire(spec.out, 1, hs, state->out); !r) return Fail(r.error());
  if (auto r = Wire(spec.err, 2, hs, state->err); !r) return Fail(r.error());

  std::vector<HANDLE> inherit;
  for (HANDLE h : hs.std)
    if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);

  // This first call is expected to fail; it only reports the size the buffer needs.
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<std::uint8_t> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return Fail(Error::FromWin32(Format("fork/exec %s", spec.path.string()), ::GetLastError()));
  // Declared after attrBuf and `inherit`, so the list is deleted before the memory it uses is
  // freed.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  // With no handles to pass, the attribute is left out and CreateProcessW is told to inherit
  // nothing.
  if (!inherit.empty() &&
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return Fail(Error::FromWin32(Format("fork/exec %s", spec.path.string()), ::GetLastError()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = hs.std[0];
  si.StartupInfo.hStdOutput = hs.std[1];
  si.StartupInfo.hStdError = hs.std[2];
  si.lpAttributeList = attrs;

  std::vector<std::string> args = spec.args;
  if (args.empty()) args.push_back(spec.path.string());
  // A given command line is used as it is, in place of one built from args. It goes into a local
  // string because CreateProcessW may write to the buffer.
  std::wstring cmdline = Widen(spec.commandLine ? *spec.commandLine : WindowsCommandLine(args));
  std::wstring app = spec.path.wstring();
  std::wstring env = EnvironmentBlock(spec.env);

  // Pushes out our buffered text first, so that it appears ahead of the child's on a shared
  // stream.
  if (spec.in == Stdio::Inherit || spec.out == Stdio::Inherit || spec.err == Stdio::Inherit) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }

  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(), nullptr,
                        &si.StartupInfo, &pi))
    return Fail(Error::FromWin32(Format("fork/exec %s", spec.path.string()), ::GetLastError()));
  ::CloseHandle(pi.hThread);
  state->process = pi.hProcess;
  state->pid = pi.dwProcessId;
  return Child(std::move(state));
}

// Both readers start before the wait; otherwise a child that fills a pipe would block and never
// exit.
Result<Output> Run(const Spec& spec, const Context& ctx, const RunOptions& opts) {
  auto child = Start(spec);
  if (!child) return Fail(child.error());
  Child::State& s = *child->s_;
  std::shared_ptr<PipeReader> readers[2];
  HANDLE* ends[2] = {&s.out, &s.err};
  for (int i = 0; i < 2; ++i) {
    if (*ends[i] == nullptr) continue;
    readers[i] = std::make_shared<PipeReader>();
    readers[i]->max = opts.maxOutput;
    StartReader(*ends[i], readers[i]);
    *ends[i] = nullptr;  // the reader owns it now
  }
  auto status = child->Wait(ctx);
  if (!status) return Fail(status.error());
  // One deadline for both pipes: time spent draining stdout is taken from what stderr has left.
  auto until = std::chrono::steady_clock::now() + opts.drainAfterExit;
  Output out;
  out.status = *status;
  if (readers[0]) out.out = Collect(readers[0], until);
  if (readers[1]) out.err = Collect(readers[1], until);
  return out;
}

namespace {
// Returning true ends the handling here, so Ctrl+C does not end this process; other events go on
// to the next handler.
BOOL WINAPI SwallowInterrupt(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }
}  // namespace

// Ctrl+C reaches every process on the console. The handler goes in before Start, so that the
// parent outlives an interrupt and can report the child's status.
Result<ExitStatus> RunForeground(const Spec& spec) {
  ::SetConsoleCtrlHandler(SwallowInterrupt, TRUE);
  auto child = Start(spec);
  if (!child) {
    ::SetConsoleCtrlHandler(SwallowInterrupt, FALSE);
    return Fail(child.error());
  }
  auto status = child->Wait();
  ::SetConsoleCtrlHandler(SwallowInterrupt, FALSE);
  return status;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of NUL-terminated strings closed by an empty one, so each step skips a
  // string and its NUL.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(Narrow(p));
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace tavrin::process
