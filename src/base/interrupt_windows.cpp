#include <windows.h>

#include <mutex>

#include "base/interrupt.hpp"

namespace tavrin {

namespace {

std::mutex interruptMu;
const Context* interruptTarget = nullptr;

// Runs on a thread of its own, so it may cancel directly. It removes itself
// first: a second Ctrl+C then reaches the default handler, which ends the
// process.
BOOL WINAPI OnConsoleCtrl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(interruptMu);
  if (interruptTarget == nullptr) return FALSE;
  ::SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
  interruptTarget->Cancel();
  interruptTarget = nullptr;
  return TRUE;
}

}  // namespace

struct InterruptCancel::State {
  bool installed = false;
};

InterruptCancel::InterruptCancel(const Context& parent)
    : ctx_(parent.WithCancel()), state_(std::make_unique<State>()) {
  std::lock_guard<std::mutex> lock(interruptMu);
  interruptTarget = &ctx_;
  state_->installed = ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE) != 0;
}

InterruptCancel::~InterruptCancel() {
  std::lock_guard<std::mutex> lock(interruptMu);
  if (interruptTarget != nullptr && state_->installed) ::SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
  interruptTarget = nullptr;
}

}  // namespace tavrin
