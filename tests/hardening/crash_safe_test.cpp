// The credentials file under concurrent writers and writers killed with
// SIGKILL at random moments, while readers read it in a loop: every read
// must be one complete file that some writer meant to write.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hardening/harness.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::hardening {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGateway;
using testsupport::RecordedRequest;
using testsupport::Reply;

// The exact bytes `login --key` stores for a key against one gateway.
std::string StoredFile(const std::string& key, const std::string& base) {
  return R"({"api_key":")" + key + R"(","base_url":")" + base + R"("})";
}

// Remembers which keys the gateway has been asked to test, so a killer can
// strike just after the probe, when the write is about to happen.
struct ProbeLog {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> seen;

  void Add(const std::string& key) {
    {
      std::lock_guard lk(mu);
      seen.insert(key);
    }
    cv.notify_all();
  }
  bool WaitFor(const std::string& key, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [&] { return seen.contains(key); });
  }
};

// Reads the file in a loop on a few threads and checks every read against
// the set of complete contents.
class Readers {
 public:
  Readers(std::filesystem::path path, const std::set<std::string>& valid, int threads) : path_(std::move(path)) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, &valid] {
        while (!stop_.load()) {
          std::ifstream f(path_, std::ios::binary);
          if (!f) {
            torn_.fetch_add(1);
            note("the file was missing");
            continue;
          }
          std::ostringstream buf;
          buf << f.rdbuf();
          reads_.fetch_add(1);
          if (!valid.contains(buf.str())) {
            torn_.fetch_add(1);
            note("read " + std::to_string(buf.str().size()) + " bytes: " + buf.str().substr(0, 200));
          }
        }
      });
  }
  ~Readers() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  long reads() const { return reads_.load(); }
  long torn() const { return torn_.load(); }
  std::string firstProblem() {
    std::lock_guard lk(mu_);
    return first_;
  }

 private:
  void note(const std::string& what) {
    std::lock_guard lk(mu_);
    if (first_.empty()) first_ = what;
  }

  std::filesystem::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reads_{0}, torn_{0};
  std::mutex mu_;
  std::string first_;
  std::vector<std::thread> threads_;
};

int CountTempFiles(const std::filesystem::path& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(".tavrin-")) ++n;
  return n;
}

TEST(CrashSafeWrites, ConcurrentAndKilledWritersNeverLeaveATornCredentialsFile) {
  ProbeLog probes;
  FakeGateway gw;
  gw.OnHandler("GET", "/v1/models", [&probes](const RecordedRequest& r) {
    std::string auth = r.header("Authorization").value_or("");
    if (auth.starts_with("Bearer ")) probes.Add(auth.substr(7));
    return Reply::Json(200, R"({"data":[]})");
  });
  const std::string base = gw.baseURL() + "/v1";

  constexpr int kRounds = 20, kParallel = 12, kKills = 60, kKillParallel = 6;
  std::vector<std::string> keys;
  for (int i = 0; i < kRounds * kParallel + kKills + 1; ++i) keys.push_back(NewLiveKey());
  std::set<std::string> valid;
  for (const auto& k : keys) valid.insert(StoredFile(k, base));

  Sandbox box;
  box.WriteCredentials(StoredFile(keys.back(), base));
  const auto env = box.Env({{"TAVRIN_BASE_URL", base}});
  auto specFor = [&](const std::string& key) {
    RunSpec spec;
    spec.args = {"login", "--key", key};
    spec.env = env;
    spec.discardOutput = true;
    spec.timeout = 30s;
    return spec;
  };

  Readers readers(box.credentialsPath(), valid, 3);
  std::size_t next = 0;

  // Writers racing each other.
  int writes = 0, succeeded = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::pair<Proc, RunSpec>> procs;
    for (int i = 0; i < kParallel; ++i) {
      RunSpec spec = specFor(keys[next++]);
      procs.emplace_back(Spawn(spec), spec);
      ++writes;
    }
    for (auto& [p, spec] : procs) {
      RunResult r = Collect(p, spec);
      if (r.code == 0) ++succeeded;
    }
  }
  EXPECT_EQ(succeeded, writes) << "some concurrent logins failed";
  const int leftAfterRaces = CountTempFiles(box.tavrinDir());
  EXPECT_EQ(leftAfterRaces, 0) << "writers that finished left temporary files";

  // Writers killed at random moments: half just after the gateway has
  // tested their key (when the write is under way), half anywhere in their
  // run.
  std::mt19937 rng(std::random_device{}());
  int kills = 0, killedMidRun = 0, finishedFirst = 0;
  for (int done = 0; done < kKills; done += kKillParallel) {
    std::vector<std::thread> killers;
    std::mutex mu;
    for (int i = 0; i < kKillParallel && done + i < kKills; ++i) {
      const std::string key = keys[next++];
      const bool afterProbe = (done + i) % 2 == 0;
      const auto delay = std::chrono::microseconds(
          afterProbe ? std::uniform_int_distribution<int>(0, 3000)(rng) : std::uniform_int_distribution<int>(0, 40000)(rng));
      killers.emplace_back([&, key, afterProbe, delay] {
        RunSpec spec = specFor(key);
        Proc p = Spawn(spec);
        if (afterProbe) probes.WaitFor(key, 10s);
        std::this_thread::sleep_for(delay);
        ::kill(p.pid, SIGKILL);
        RunResult r = Collect(p, spec);
        std::lock_guard lk(mu);
        ++kills;
        if (r.signal == SIGKILL) {
          ++killedMidRun;
        } else {
          ++finishedFirst;
        }
      });
    }
    for (auto& t : killers) t.join();
  }

  // A last writer that is left alone must still succeed after all that.
  RunSpec last = specFor(keys[next++]);
  Proc lp = Spawn(last);
  EXPECT_EQ(Collect(lp, last).code, 0);

  readers.Stop();
  const int leftover = CountTempFiles(box.tavrinDir());
  std::ifstream f(box.credentialsPath(), std::ios::binary);
  std::ostringstream finalContent;
  finalContent << f.rdbuf();
  EXPECT_EQ(finalContent.str(), StoredFile(keys[next - 1], base));
  EXPECT_EQ(readers.torn(), 0) << readers.firstProblem();
  EXPECT_GT(readers.reads(), 0);

  std::cout << "  " << killedMidRun << " writers died mid-run, " << finishedFirst
            << " had finished before the signal; " << leftover
            << " temporary files left behind by killed writers (not removed)" << std::endl;
  std::cout << "crash-safe writes: " << writes + kills + 1 << " writes (" << writes << " concurrent, " << kills
            << " killed, 1 after), " << readers.reads() << " reads, " << kills << " kills, " << readers.torn()
            << " torn files, " << leftover << " leftover temp files" << std::endl;
}

}  // namespace
}  // namespace tavrin::hardening
