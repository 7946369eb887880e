// Runs a piece of a test on a thread with a small stack, the way Windows
// runs a main thread (1 MiB) and other platforms may run any thread, so a
// walk that recurses once per level of a deep document crashes here rather
// than only in the field.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace tavrin::testsupport {

inline constexpr std::size_t kSmallStack = std::size_t{1} << 20;

// Runs `body` on a fresh thread whose stack is `stackSize` bytes and waits
// for it; false when the thread could not be started. An exception thrown by
// `body` is rethrown here.
inline bool RunOnSmallStack(const std::function<void()>& body, std::size_t stackSize = kSmallStack) {
  struct Job {
    const std::function<void()>* body;
    std::exception_ptr error;
  } job{&body, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stackSize) == 0;
  pthread_t thread;
  const bool started = sized && pthread_create(
                                    &thread, &attr,
                                    [](void* arg) -> void* {
                                      auto* j = static_cast<Job*>(arg);
                                      try {
                                        (*j->body)();
                                      } catch (...) {
                                        j->error = std::current_exception();
                                      }
                                      return nullptr;
                                    },
                                    &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace tavrin::testsupport
