// Captures what code writes to std::cout and std::cerr: for tests that run
// the program as `main` does (app::Run on the process's own environment) and
// for code that writes to the standard streams itself. A command's unit test
// reads its CommandEnv's streams instead (test_env.hpp).
#pragma once

#include <functional>
#include <iosfwd>
#include <sstream>
#include <streambuf>
#include <string>

namespace tavrin::testsupport {

// While alive, std::cout and std::cerr write into strings instead of the
// terminal. Not for use from several threads at once.
class CaptureStdio {
 public:
  CaptureStdio();
  ~CaptureStdio();
  CaptureStdio(const CaptureStdio&) = delete;
  CaptureStdio& operator=(const CaptureStdio&) = delete;

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::ostringstream out_, err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

// What a captured call printed, and what it returned.
struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `fn` with std::cout / std::cerr captured.
Captured Capture(const std::function<int()>& fn);

}  // namespace tavrin::testsupport
