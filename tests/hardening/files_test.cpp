// What tavrin does when the credentials file or a tool's configuration file
// is something other than a small regular file: a FIFO nobody writes to, a
// folder, a huge sparse file, or a file that does not parse. Every command
// that reads or replaces such a file is run as a real process in a sandbox
// home; it must end promptly with an error naming the file, write nothing,
// and never read a huge file into memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hardening/harness.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::hardening {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeGateway;
using testsupport::Reply;

// Every entry below the home folder: its type, and the content of regular
// files up to 1 MiB (the size of bigger ones).
std::map<std::string, std::string> Snapshot(const stdfs::path& home) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(home)) {
    const auto st = e.symlink_status();
    std::string what = std::to_string(static_cast<int>(st.type())) + ":";
    if (st.type() == stdfs::file_type::regular) {
      const auto size = stdfs::file_size(e.path());
      if (size <= (1u << 20)) {
        std::ifstream f(e.path(), std::ios::binary);
        std::ostringstream buf;
        buf << f.rdbuf();
        what += buf.str();
      } else {
        what += "size " + std::to_string(size);
      }
    }
    out[stdfs::relative(e.path(), home).string()] = what;
  }
  return out;
}

std::string KeyFile(const std::string& key, const std::string& base) {
  return R"({"api_key":")" + key + R"(","base_url":")" + base + R"("})";
}

// One command and the file it reads or replaces, relative to the home.
struct FileCase {
  std::vector<std::string> args;
  std::string file;
};

std::vector<FileCase> FileCases(const std::string& key) {
  const std::string creds = ".config/tavrin/credentials.json";
  return {
      {{"status"}, creds},
      {{"token"}, creds},
      {{"whoami"}, creds},
      {{"usage"}, creds},
      {{"claude"}, creds},
      {{"copilot"}, creds},
      {{"opencode"}, creds},
      {{"login", "--key", key}, creds},
      {{"logout"}, creds},
      {{"configure", "pi"}, ".pi/agent/models.json"},
      {{"configure", "pi"}, ".pi/agent/auth.json"},
      {{"configure", "pi"}, ".pi/agent/settings.json"},
      {{"configure", "pi", "--remove"}, ".pi/agent/models.json"},
      {{"configure", "pi", "--remove"}, ".pi/agent/auth.json"},
      {{"configure", "pi", "--remove"}, ".pi/agent/settings.json"},
      {{"opencode", "--setup"}, ".config/opencode/opencode.json"},
      {{"opencode", "--remove"}, ".config/opencode/opencode.json"},
      {{"opencode", "--remove"}, ".local/share/opencode/auth.json"},
  };
}

std::string Describe(const FileCase& c) {
  std::string s;
  for (const std::string& a : c.args) s += (s.empty() ? "" : " ") + (a.size() > 20 ? a.substr(0, 8) + "…" : a);
  return s + " with " + c.file;
}

// Runs each case in a fresh sandbox where `plant` has put something at the
// case's file, and checks that it ends with an error naming the file that
// also says `reason`, leaving every file as it was.
template <class Plant>
void RunFileCases(const std::string& reason, Plant plant, bool measure) {
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  gw.On("GET", "/v1/me", Reply::Json(200, "{}"));
  gw.On("GET", "/v1/usage", Reply::Json(200, "{}"));
  const std::string base = gw.baseURL() + "/v1";
  const std::string key = NewLiveKey();
  for (const FileCase& c : FileCases(key)) {
    SCOPED_TRACE(Describe(c));
    Sandbox box;
    const stdfs::path target = box.home() / c.file;
    if (c.file.find("credentials") == std::string::npos) box.WriteCredentials(KeyFile(NewLiveKey(), base));
    stdfs::create_directories(target.parent_path());
    plant(target);
    const auto before = Snapshot(box.home());
    const std::size_t requests = gw.Requests().size();

    RunSpec spec;
    spec.args = c.args;
    spec.env = box.Env({{"TAVRIN_BASE_URL", base}});
    spec.timeout = 20s;
    spec.measurePeakRss = measure;
    const RunResult r = RunTavrin(spec);

    ASSERT_FALSE(r.timedOut) << "hung; stderr: " << r.err;
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(target.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(target.string() + ":", r.err.find(target.string()) + 1), std::string::npos)
        << "the file is named twice: " << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(box.home()), before);
    if (c.args[0] == "login") {
      EXPECT_EQ(gw.Requests().size(), requests) << "the key was tested first";
    }
    // Far less than the file: it was refused by its size, not read.
    if (measure) {
      EXPECT_LT(r.maxRssKiB, 256 * 1024);
    }
  }
}

TEST(SettingsFiles, AFifoAtAnyPathIsRefusedPromptlyAndNothingIsWritten) {
  RunFileCases(
      "not a regular file", [](const stdfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false);
}

TEST(SettingsFiles, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  // 1 GiB, sparse: reading it would show in the peak memory.
  RunFileCases(
      "file too large (1073741824 bytes; the limit is 64 MiB)",
      [](const stdfs::path& p) {
        { std::ofstream(p) << "{"; }
        stdfs::resize_file(p, std::uintmax_t{1} << 30);
      },
      true);
}

TEST(SettingsFiles, AFolderAtTheCredentialsPathStopsLoginWithoutTouchingIt) {
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  Sandbox box;
  stdfs::create_directories(box.credentialsPath() / "inside");
  RunSpec spec;
  spec.args = {"login", "--key", NewLiveKey()};
  spec.env = box.Env({{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}});
  const RunResult r = RunTavrin(spec);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "login failed: read credentials: open " + box.credentialsPath().string() + ": Is a directory\n");
  EXPECT_TRUE(stdfs::is_directory(box.credentialsPath() / "inside"));
  EXPECT_TRUE(gw.Requests().empty());
}

// A pipe given with --key-file is the user's own choice and keeps working.
TEST(SettingsFiles, AKeyFileMayStillBeAPipe) {
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  Sandbox box;
  const std::string key = NewLiveKey();
  RunSpec spec;
  spec.args = {"login", "--key-file", "/dev/stdin"};
  spec.stdinData = key + "\n";
  spec.env = box.Env({{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}});
  const RunResult r = RunTavrin(spec);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Snapshot(box.home()).at(".config/tavrin/credentials.json").find(key), std::string::npos);
}

TEST(DamagedCredentials, LoginKeepsACopyOwnerOnlyAndThenReplacesTheFile) {
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  const std::string base = gw.baseURL() + "/v1";
  const std::string damaged = "{\"api_key\":\"tvk_live_half-written";
  Sandbox box;
  box.WriteCredentials(damaged, 0644);
  const std::string key = NewLiveKey();
  RunSpec spec;
  spec.args = {"login", "--key", key};
  spec.env = box.Env({{"TAVRIN_BASE_URL", base}});
  spec.umask = 0;
  const auto before = std::chrono::system_clock::now();
  const RunResult r = RunTavrin(spec);
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r.code, 0) << r.err;

  std::vector<stdfs::path> kept;
  for (const auto& e : stdfs::directory_iterator(box.tavrinDir()))
    if (e.path().filename() != "credentials.json") kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  const std::string name = kept[0].filename().string();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(credentials\.json\.damaged-(\d{8}T\d{6})Z)"))) << name;
  // The stamp is the UTC second of the login.
  auto stampOf = [](std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
    return std::string(buf);
  };
  EXPECT_GE(m[1].str(), stampOf(before));
  EXPECT_LE(m[1].str(), stampOf(after));

  const auto files = Snapshot(box.home());
  EXPECT_EQ(files.at(".config/tavrin/" + name), std::to_string(static_cast<int>(stdfs::file_type::regular)) + ":" + damaged);
  EXPECT_NE(files.at(".config/tavrin/credentials.json").find(key), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.err, "note: the damaged credentials file was kept as " + kept[0].string() + "\nlogin successful\n");
}

// No bytes can be read, so there is nothing to keep: the login replaces it.
TEST(DamagedCredentials, AFileThatCannotBeReadIsReplacedWithoutACopy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads the file whatever its permission bits";
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  Sandbox box;
  box.WriteCredentials("{}", 0000);
  const std::string key = NewLiveKey();
  RunSpec spec;
  spec.args = {"login", "--key", key};
  spec.env = box.Env({{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}});
  const RunResult r = RunTavrin(spec);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "login successful\n");
  // The rewrite keeps the permission bits the owner gave the file.
  stdfs::permissions(box.credentialsPath(), stdfs::perms::owner_read, stdfs::perm_options::add);
  const auto files = Snapshot(box.home());
  EXPECT_EQ(files.size(), 3u);  // .config, .config/tavrin and the new file
  EXPECT_NE(files.at(".config/tavrin/credentials.json").find(key), std::string::npos);
}

}  // namespace
}  // namespace tavrin::hardening
