// A deadline and a cancellation signal handed down a call chain. Requests and
// waits end as soon as either fires; a child context ends when its parent
// does, never the other way round.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace tavrin {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline, never cancelled.
  Context();

  // A child that also ends after `timeout` (the earlier deadline wins).
  Context WithTimeout(Clock::duration timeout) const;
  // A child that also ends at `deadline`.
  Context WithDeadline(Clock::time_point deadline) const;
  // A child with its own cancellation: `Cancel()` on the child (or any copy
  // of it) ends it and its children, but not this context.
  Context WithCancel() const;

  // Ends this context and every context derived from it. Safe from any
  // thread, not from a signal handler.
  void Cancel() const;

  // The deadline, if any.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Time left before the deadline (zero once passed), or none without one.
  std::optional<Clock::duration> Remaining() const;

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why it is done: ErrCanceled or ErrDeadlineExceeded; nullopt while live.
  std::optional<Error> Err() const;

  // Waits `d` or until the context ends, whichever is first. Returns the
  // context's error when it ended the wait.
  Result<void> Sleep(Clock::duration d) const;

 private:
  struct State;
  Context(std::shared_ptr<State> state, std::optional<Clock::time_point> deadline);
  bool Cancelled() const;

  std::shared_ptr<State> state_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace tavrin
