/*
 * Keeps the deadline as a plain value in each Context and the cancellation in a State held by
 * shared_ptr. WithTimeout and WithDeadline pass on the same State, while WithCancel makes a new
 * one that its parent refers to weakly. Cancelling walks down from a State to its children and
 * wakes the threads waiting in Sleep.
 */
#include "base/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tavrin {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::vector<std::weak_ptr<State>> children;

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      // The children are moved out here and cancelled after the lock is released, so no State's
      // lock is held while another's is taken.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids)
      if (auto kid = weak.lock()) kid->cancel();
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context::Context(std::shared_ptr<State> state, std::optional<Clock::time_point> deadline)
    : state_(std::move(state)), deadline_(deadline) {}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  if (deadline_ && *deadline_ < deadline) deadline = *deadline_;
  return Context(state_, deadline);
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  {
    // Under this lock the child is either registered or starts cancelled, so a Cancel on another
    // thread cannot fall between the two.
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) {
      child->cancelled = true;
    } else {
      auto& kids = state_->children;
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }),
                 kids.end());
      kids.push_back(child);
    }
  }
  return Context(std::move(child), deadline_);
}

void Context::Cancel() const { state_->cancel(); }

bool Context::Cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!deadline_) return std::nullopt;
  return std::max(*deadline_ - Clock::now(), Clock::duration::zero());
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  // Tested first, so a context both cancelled and past its deadline reports ErrCanceled.
  if (Cancelled()) return ErrCanceled;
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded;
  return std::nullopt;
}

Result<void> Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + std::max(d, Clock::duration::zero());
  bool byDeadline = false;
  if (deadline_ && *deadline_ <= until) {
    until = *deadline_;
    byDeadline = true;
  }
  {
    std::unique_lock lock(state_->mu);
    if (state_->cv.wait_until(lock, until, [&] { return state_->cancelled; })) return Fail(ErrCanceled);
  }
  if (byDeadline) return Fail(ErrDeadlineExceeded);
  return {};
}

}  // namespace tavrin
