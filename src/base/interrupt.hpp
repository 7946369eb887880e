// The Ctrl+C handling of the device sign-in: the first interrupt cancels the
// sign-in's context so it can end cleanly as cancelled; from that
// moment the handler is gone, so a second interrupt ends the process the
// platform's default way.
#pragma once

#include <memory>

#include "base/context.hpp"

namespace tavrin {

// While alive, the first interrupt signal cancels context(). Destroying it
// removes the handler (if still installed) and stops its watcher. One at a
// time per process.
class InterruptCancel {
 public:
  explicit InterruptCancel(const Context& parent);
  ~InterruptCancel();
  InterruptCancel(const InterruptCancel&) = delete;
  InterruptCancel& operator=(const InterruptCancel&) = delete;

  // A child of the parent that the first interrupt cancels.
  const Context& context() const { return ctx_; }

  struct State;  // platform part

 private:
  Context ctx_;
  std::unique_ptr<State> state_;
};

}  // namespace tavrin
