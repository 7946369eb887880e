/*
 * Swaps the buffers of std::cout and std::cerr for string buffers while a CaptureStdio lives; its
 * destructor puts the old ones back, even when the callback throws.
 */
#include "capture.hpp"

#include <iostream>

namespace tavrin::testsupport {

CaptureStdio::CaptureStdio()
    : oldOut_(std::cout.rdbuf(out_.rdbuf())), oldErr_(std::cerr.rdbuf(err_.rdbuf())) {}

CaptureStdio::~CaptureStdio() {
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
}

Captured Capture(const std::function<int()>& fn) {
  Captured c;
  {
    CaptureStdio cap;
    c.status = fn();
    std::cout.flush();
    std::cerr.flush();
    c.out = cap.out();
    c.err = cap.err();
  }
  return c;
}

}  // namespace tavrin::testsupport
