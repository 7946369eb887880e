// File modes: whatever the umask, every file tavrin creates is 0600 and every
// folder 0700, and a rewrite tightens a file that others could read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "hardening/harness.hpp"
#include "support/temp_home.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::hardening {
namespace {

namespace stdfs = std::filesystem;
using testsupport::FakeGateway;
using testsupport::Reply;

constexpr std::string_view kCatalog =
    R"({"data":[{"id":"tavrin-pro","endpoints":["/v1/chat/completions"]}]})";

// Pads to four digits, so 022 becomes "0022". Permission bits with setuid, setgid and sticky need
// four digits at most, which fits the buffer with its terminator.
std::string Octal(unsigned m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", m);
  return buf;
}

// Every entry below `root` whose mode is not 0600 (files) or 0700 (folders).
struct ModeScan {
  // Counts of everything looked at, right or wrong; `wrong` holds one line of text for each bad
  // entry.
  int files = 0, folders = 0;
  std::vector<std::string> wrong;
};

ModeScan ScanModes(const stdfs::path& root) {
  ModeScan s;
  // The iterator does not yield `root` itself, so the mode of the top folder is not part of the
  // result.
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // A link's own mode bits do not decide who can read its target, and the iterator does not
    // descend into linked folders by default.
    if (e.is_symlink()) continue;
    const unsigned m = testsupport::ModeOf(e.path());
    const std::string rel = stdfs::relative(e.path(), root).string();
    if (e.is_directory()) {
      ++s.folders;
      if (m != 0700) s.wrong.push_back(rel + "/ is " + Octal(m));
    } else {
      ++s.files;
      if (m != 0600) s.wrong.push_back(rel + " is " + Octal(m));
    }
  }
  return s;
}

std::string JoinLines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

// Everything that writes files, in an order where each step has what it
// needs: a stored key, the Pi and OpenCode configurations written twice
// (so backups appear) and removed again.
std::vector<std::vector<std::string>> FileWritingCommands(const std::string& key) {
  // Each command needs at least two arguments, because the failure message of the umask test
  // prints args[0] and args[1].
  return {
      {"login", "--key", key},
      {"configure", "pi"},
      {"configure", "pi"},
      {"opencode", "--setup"},
      {"configure", "opencode"},
      {"configure", "pi", "--remove"},
      {"opencode", "--remove"},
  };
}

TEST(Permissions, FilesAreOwnerOnlyWhateverTheUmask) {
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, std::string(kCatalog)));
  const std::string key = NewLiveKey();
  int runs = 0, files = 0, folders = 0, wrong = 0;
  // Neither mask hides a missing explicit mode: a file created with the usual 0666 stays 0666
  // under 0 and becomes 0644 under 022, and the scan reports both.
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(Format("umask %s", Octal(mask)));
    // A new home for each mask, so that files made under the first are not found again under the
    // second.
    Sandbox box;
    for (const auto& args : FileWritingCommands(key)) {
      RunSpec spec;
      spec.args = args;
      spec.env = box.Env({{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}, {"TAVRINHQ_API_KEY", key}});
      spec.umask = mask;
      RunResult r = RunTavrin(spec);
      ++runs;
      EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    // One scan after all the commands also catches backups and anything else left behind on the
    // way.
    ModeScan s = ScanModes(box.home());
    EXPECT_TRUE(s.wrong.empty()) << JoinLines(s.wrong);
    // The runs above must really have made the files this is about.
    EXPECT_TRUE(stdfs::exists(box.credentialsPath()));
    EXPECT_TRUE(stdfs::exists(box.home() / ".pi/agent/auth.json"));
    EXPECT_TRUE(stdfs::exists(box.configDir() / "opencode/opencode.json"));
    // These totals only feed the printed summary; the expectations above decide the result.
    files += s.files;
    folders += s.folders;
    wrong += static_cast<int>(s.wrong.size());
  }
  std::cout << "permissions: " << runs << " runs under umask 0000 and 0022 created " << files << " files and "
            << folders << " folders; " << wrong << " not 0600/0700" << std::endl;
}

TEST(Permissions, ARewriteTightensFilesOthersCouldRead) {
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, std::string(kCatalog)));
  const std::string key = NewLiveKey();
  const std::string base = gw.baseURL() + "/v1";
  Sandbox box;
  // Readable by others from the start, so the login below has to replace an existing file and not
  // just create one.
  box.WriteCredentials(R"({"api_key":")" + NewLiveKey() + R"(","base_url":")" + base + R"("})", 0644);
  // An empty JSON object is the least content the commands can read and add their entries to.
  const std::map<stdfs::path, std::string> loose = {
      {box.home() / ".pi/agent/models.json", "{}"},
      {box.home() / ".pi/agent/auth.json", "{}"},
      {box.home() / ".pi/agent/settings.json", "{}"},
      {box.configDir() / "opencode/opencode.json", "{}"},
  };
  for (const auto& [path, content] : loose) {
    stdfs::create_directories(path.parent_path());
    // Folders made by the test get their mode from its own umask, and the final scan would report
    // them if they stayed at 0755. The walk ends only at the home folder, so every path in `loose`
    // must lie below it: the parent of "/" is "/" again.
    for (stdfs::path d = path.parent_path(); d != box.home(); d = d.parent_path())
      stdfs::permissions(d, stdfs::perms::owner_all, stdfs::perm_options::replace);
    // The temporary stream closes at the end of this statement, before the chmod. The mode is set
    // explicitly because under a umask of 077 the file would start as 0600 and prove nothing.
    std::ofstream(path) << content;
    ::chmod(path.c_str(), 0644);
  }

  struct Step {
    std::vector<std::string> args;
    stdfs::path file;
  };
  // Login comes first, so the key it stores is there for the two commands after it.
  const std::vector<Step> steps = {
      {{"login", "--key", key}, box.credentialsPath()},
      {{"configure", "pi"}, box.home() / ".pi/agent/auth.json"},
      {{"opencode", "--setup"}, box.configDir() / "opencode/opencode.json"},
  };
  int tightened = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.args[0]);
    RunSpec spec;
    spec.args = st.args;
    // No API key in the environment, unlike the umask test, which leaves the commands the stored
    // one.
    spec.env = box.Env({{"TAVRIN_BASE_URL", base}});
    RunResult r = RunTavrin(spec);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  std::vector<stdfs::path> checked = {box.credentialsPath()};
  // Models.json and settings.json are checked too, so the single "configure pi" step has to
  // tighten three files.
  for (const auto& [path, content] : loose) checked.push_back(path);
  for (const auto& p : checked) {
    // Compared as octal text so that a failure reads "0644" and not 420.
    EXPECT_EQ(Octal(testsupport::ModeOf(p)), "0600") << p;
    if (testsupport::ModeOf(p) == 0600) ++tightened;
  }
  // Backups copy a file that was 0644, yet hold the same secrets.
  ModeScan s = ScanModes(box.home());
  EXPECT_TRUE(s.wrong.empty()) << JoinLines(s.wrong);
  std::cout << "permissions: " << checked.size() << " existing 0644 files rewritten, " << tightened
            << " now 0600; " << s.files << " files in the home, " << s.wrong.size() << " not owner-only"
            << std::endl;
}

}  // namespace
}  // namespace tavrin::hardening
