// bench-runner: times a command against a reference, run in alternation.
//
//   bench-runner RUNS [--before CMD] [--sum] -- A ARGS... [--- B ARGS... [--- C ARGS...]]
//
// Each round runs A once and the reference once, in alternating order so a
// slow spell of the machine falls on both sides alike. With several
// reference commands, the reference time of a round is the slowest of them
// (each run on its own): the "slowest single child" of a command that runs
// children side by side; with `--sum` it is their total instead, for a
// reference made of the several pieces of work A does one after another.
// `--before CMD` runs `/bin/sh -c CMD` ahead of every run of A and of each
// reference, untimed, to put files back the way the command expects them.
//
// Wall time is taken around spawn and wait4(); CPU time (user + system) and
// peak resident memory come from the rusage of wait4(). A command that exits
// with a status other than 0 stops the benchmark: timing a failure says
// nothing. Standard input is /dev/null, standard output and error are
// discarded.
//
// Prints one line of key=value pairs, medians over the rounds after two
// warm-up rounds that are not counted:
//   a_ms=.. b_ms=.. ratio=.. cpu_ratio=.. a_cpu_ms=.. b_cpu_ms=.. a_rss_kb=.. b_rss_kb=..
// `ratio` is the median of the per-round ratios A / reference of wall time,
// `cpu_ratio` the same of CPU time; the rss
// figures are the largest peak seen. Without a reference only the a_ fields
// are printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  long rssKb = 0;
};

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double tvMs(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench-runner: %s\n", why.c_str());
  std::exit(1);
}

std::string describe(const std::vector<std::string>& cmd) {
  std::string s;
  for (const std::string& a : cmd) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

Sample runOnce(const std::vector<std::string>& cmd) {
  std::vector<char*> argv;
  for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

  Sample s;
  const double start = nowMs();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) die("cannot start " + describe(cmd) + ": " + std::strerror(rc));
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) die(std::string("wait4: ") + std::strerror(errno));
  }
  s.wallMs = nowMs() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(describe(cmd) + " failed (status " + std::to_string(status) + ")");
  s.cpuMs = tvMs(ru.ru_utime) + tvMs(ru.ru_stime);
  s.rssKb = ru.ru_maxrss;
  return s;
}

void runShell(const std::string& script) {
  runOnce({"/bin/sh", "-c", script});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: bench-runner RUNS [--before CMD] -- A ARGS... [--- B ARGS...]...");
  const int runs = std::atoi(argv[1]);
  if (runs < 1) die("RUNS must be a positive number");
  int i = 2;
  std::string before;
  if (std::strcmp(argv[i], "--before") == 0) {
    if (i + 1 >= argc) die("--before needs a command");
    before = argv[i + 1];
    i += 2;
  }
  bool sum = false;
  if (i < argc && std::strcmp(argv[i], "--sum") == 0) {
    sum = true;
    ++i;
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0) die("expected -- before the command");
  ++i;

  std::vector<std::vector<std::string>> cmds(1);
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "---") == 0) {
      cmds.emplace_back();
      continue;
    }
    cmds.back().push_back(argv[i]);
  }
  for (const auto& c : cmds)
    if (c.empty()) die("empty command");
  const bool paired = cmds.size() > 1;

  auto runA = [&] {
    if (!before.empty()) runShell(before);
    return runOnce(cmds[0]);
  };
  auto runRef = [&] {
    Sample slowest, total;
    for (std::size_t k = 1; k < cmds.size(); ++k) {
      if (!before.empty()) runShell(before);
      Sample s = runOnce(cmds[k]);
      if (s.wallMs > slowest.wallMs) slowest = s;
      total.wallMs += s.wallMs;
      total.cpuMs += s.cpuMs;
      total.rssKb = std::max(total.rssKb, s.rssKb);
    }
    return sum ? total : slowest;
  };

  constexpr int kWarmup = 2;
  std::vector<double> aWall, bWall, ratio, cpuRatio, aCpu, bCpu;
  long aRss = 0, bRss = 0;
  for (int round = 0; round < kWarmup + runs; ++round) {
    Sample a, b;
    if (round % 2 == 0 || !paired) {
      a = runA();
      if (paired) b = runRef();
    } else {
      b = runRef();
      a = runA();
    }
    if (round < kWarmup) continue;
    aWall.push_back(a.wallMs);
    aCpu.push_back(a.cpuMs);
    aRss = std::max(aRss, a.rssKb);
    if (paired) {
      bWall.push_back(b.wallMs);
      bCpu.push_back(b.cpuMs);
      bRss = std::max(bRss, b.rssKb);
      ratio.push_back(b.wallMs > 0 ? a.wallMs / b.wallMs : 0);
      cpuRatio.push_back(b.cpuMs > 0 ? a.cpuMs / b.cpuMs : 0);
    }
  }

  std::printf("a_ms=%.3f a_cpu_ms=%.3f a_rss_kb=%ld", median(aWall), median(aCpu), aRss);
  if (paired)
    std::printf(" b_ms=%.3f b_cpu_ms=%.3f b_rss_kb=%ld ratio=%.3f cpu_ratio=%.3f", median(bWall), median(bCpu),
                bRss, median(ratio), median(cpuRatio));
  std::printf("\n");
  return 0;
}
