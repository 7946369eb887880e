/*
 * Builds the tools table in stages: look up each name, ask the tools found for their version in
 * parallel, then read the settings files of pi and opencode. Answers come back through a
 * mutex-guarded queue owned jointly by the waiting caller and the detached probe threads, so
 * either side may finish first. A version probe that fails leaves only its own cell empty, while
 * an exception elsewhere makes CollectToolsSafely replace all rows. Printing joins the cells with
 * tabs and pads them into columns afterwards.
 */
#include "app/status_tools.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/home.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "configure/backup.hpp"
#include "configure/opencode.hpp"
#include "gateway/redact.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kVersionOutputCap = 4096;
constexpr int kVersionLineCap = 40;
constexpr std::size_t kConfigFileCap = 1048576;
// Extra wait past the probes' own deadline, so a runner stopped by that deadline still has time to
// post its answer.
constexpr auto kCollectionGrace = std::chrono::milliseconds(750);
constexpr auto kStreamWaitAfterExit = std::chrono::milliseconds(500);

// One answer of a version probe.
struct VersionAnswer {
  std::string name;
  std::string version;
  bool ok = false;
};

// Where the probes leave their answers. Shared with every probe, so a probe
// that finishes after the caller stopped waiting still has somewhere to
// write; it has room for all of them, so no probe ever waits to post.
struct AnswerQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<VersionAnswer> results;

  // Notifies after the lock is released, so the woken collector does not at once block on a mutex
  // still held here.
  void post(VersionAnswer r) {
    {
      std::lock_guard lock(mu);
      results.push_back(std::move(r));
    }
    cv.notify_all();
  }
};

}  // namespace

std::vector<ToolStatus> UnknownTools() {
  std::vector<ToolStatus> rows;
  for (std::string_view name : kToolNames) rows.push_back(ToolStatus{std::string(name), false, {}, {}});
  return rows;
}

// Rows are created in kToolNames order before any probe runs, and versions are joined by name
// afterwards, so the order in which probes finish cannot change the table. Configuration is
// checked whether or not the tool is installed; claude and copilot get no value there.
std::vector<ToolStatus> CollectTools(const CommandEnv& env, std::string_view secret) {
  std::vector<ToolStatus> rows;
  std::map<std::string, stdfs::path> installed;
  for (std::string_view name : kToolNames) {
    ToolStatus row{std::string(name), false, {}, {}};
    if (auto path = env.lookPath(row.name)) {
      row.installed = true;
      installed[row.name] = *path;
    }
    rows.push_back(std::move(row));
  }
  const auto versions = ToolVersions(installed, secret, env.timeouts.version, env.runVersion);
  for (ToolStatus& row : rows) {
    if (auto it = versions.find(row.name); it != versions.end()) row.version = it->second;
    if (row.name == "pi") row.configured = PiConfigured(env.homeDir);
    if (row.name == "opencode") row.configured = OpencodeConfigured(env.vars, env.homeDir);
  }
  return rows;
}

std::vector<ToolStatus> CollectToolsSafely(const CommandEnv& env, std::string_view secret) {
  try {
    return CollectTools(env, secret);
  } catch (...) {
    return UnknownTools();
  }
}

std::map<std::string, std::string> ToolVersions(const std::map<std::string, stdfs::path>& installed,
                                                std::string_view secret, std::chrono::milliseconds limit,
                                                const VersionRunner& runner) {
  std::map<std::string, std::string> versions;
  if (installed.empty()) return versions;
  if (limit < std::chrono::milliseconds(1)) limit = std::chrono::seconds(2);

  auto queue = std::make_shared<AnswerQueue>();
  queue->results.reserve(installed.size());
  // One start time serves every probe and the final wait, so time spent launching threads counts
  // against the same limit.
  const auto started = Context::Clock::now();
  for (const auto& tool : installed) {
    // Everything is captured by value: the thread is detached and may outlive the caller's map,
    // secret and runner. Capturing a string_view or a reference here would dangle after a timeout.
    auto probe = [queue, runner, name = tool.first, exe = tool.second, secret = std::string(secret), started,
                  limit] {
      VersionAnswer r{name, "", false};
      try {
        Context ctx = Context().WithDeadline(started + limit);
        if (auto out = runner(ctx, exe, {"--version"})) {
          if (auto line = FirstVersionLine(*out, secret)) {
            r.version = std::move(*line);
            r.ok = true;
          }
        }
      } catch (...) {
        // Discards a half-filled answer. Catching here also matters because an exception leaving a
        // thread's function terminates the process.
        r = VersionAnswer{name, "", false};
      }
      queue->post(std::move(r));
    };
    try {
      // If the constructor throws, the probe never ran, so the handler's post is the only one for
      // this tool and the count awaited below is still reached. It uses tool.first because the
      // probe may already have been moved from.
      std::thread(std::move(probe)).detach();
    } catch (...) {
      // No thread to run it on: the tool simply shows no version.
      queue->post(VersionAnswer{tool.first, "", false});
    }
  }

  // With a limit of 2000 ms, the probes' deadline is 2000 ms after the start and collection ends
  // at 2750 ms.
  const auto collectBy = started + limit + kCollectionGrace;
  std::unique_lock lock(queue->mu);
  // Returns early once each tool has answered, else at the deadline with whatever is there. The
  // lock is held again afterwards, so a late post cannot alter the vector while it is copied.
  queue->cv.wait_until(lock, collectBy, [&] { return queue->results.size() >= installed.size(); });
  for (const VersionAnswer& r : queue->results)
    if (r.ok) versions[r.name] = r.version;
  return versions;
}

Result<std::string> RunVersionCommand(const Context& ctx, const stdfs::path& exe,
                                      const std::vector<std::string>& args) {
  process::Spec spec;
  spec.path = exe;
  // The first argument is by convention the program's own name; the caller's arguments follow it.
  spec.args.push_back(exe.string());
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = VersionCommandEnv(process::Environ(), kRunningOS);
  spec.in = process::Stdio::Null;
  spec.out = process::Stdio::Pipe;
  spec.err = process::Stdio::Null;

  process::RunOptions opts;
  opts.maxOutput = kVersionOutputCap;
  opts.drainAfterExit = kStreamWaitAfterExit;
  auto run = process::Run(spec, ctx, opts);
  if (!run) return Fail(run.error());
  const process::ExitStatus& st = run->status;
  // Checked before the exit code, so death by a signal is reported as such. Either failure drops
  // any output already captured.
  if (st.signal != 0) return Fail(Errorf("signal: %d", st.signal));
  if (st.code != 0) return Fail(Errorf("exit status %d", st.code));
  CappedWriter w(kVersionOutputCap);
  w.Write(run->out);
  return w.Bytes();
}

std::vector<std::string> VersionCommandEnv(const std::vector<std::string>& env, OS os) {
  std::vector<std::string> kept;
  kept.reserve(env.size());
  for (const std::string& entry : env) {
    // An entry without "=" is taken whole as its name. For example "tavrin_x=1" becomes TAVRIN_X
    // and is dropped on Windows, but is kept elsewhere.
    std::string name = entry.substr(0, entry.find('='));
    if (os == OS::kWindows) name = text::ToUpper(name);
    if (name.starts_with("TAVRINHQ_") || name.starts_with("TAVRIN_")) continue;
    kept.push_back(entry);
  }
  return kept;
}

std::size_t CappedWriter::Write(std::string_view data) {
  // With a cap of 4096 and 4000 bytes held, a 200-byte write keeps 96 and still returns 200. The
  // size test keeps the subtraction from wrapping.
  if (buf_.size() < max_) buf_.append(data.substr(0, max_ - buf_.size()));
  return data.size();
}

std::optional<std::string> FirstVersionLine(std::string_view output, std::string_view secret) {
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view piece = text::TrimSpace(output.substr(start, end - start));
    if (!piece.empty()) {
      // Cleaning can leave nothing of a line that was not blank, in which case the search moves on
      // to the next line.
      std::string clean = gateway::CleanServerText(piece, secret, kVersionLineCap);
      if (!clean.empty()) return clean;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string OpencodeConfigured(const EnvMap& vars, const fs::HomeDirFunc& home) {
  auto path = configure::OpencodeConfigPath(vars, home);
  if (!path || path->empty()) return "unreadable";
  std::error_code ec;
  // Comments are allowed there, so what it holds cannot be judged by a JSON
  // reader; OpenCode may read it instead of opencode.json.
  if (stdfs::exists(stdfs::symlink_status(path->parent_path() / "opencode.jsonc", ec)))
    return "unsupported file";
  return ProviderConfigured(*path, "provider", "tavrin");
}

std::string PiConfigured(const fs::HomeDirFunc& home) {
  auto path = PiModelsPath(home);
  if (!path || path->empty()) return "unreadable";
  return ProviderConfigured(*path, "providers", "tavrin");
}

Result<stdfs::path> PiModelsPath(const fs::HomeDirFunc& home) {
  if (auto recipe = recipes::ByID("pi");
      recipe && recipe->Configure && !recipe->Configure->ModelsPath.empty()) {
    auto path = fs::ExpandHome(recipe->Configure->ModelsPath, fs::TildeRule::kConfiguration, home);
    if (!path) return Fail(path.error());
    if (path->empty()) return Fail(Error("empty models path in the pi recipe"));
    return *path;
  }
  // An empty function object would throw when called, so it is turned into an ordinary error
  // first.
  auto dir = home ? home() : Result<stdfs::path>(Fail(Error("no home-directory lookup")));
  if (!dir) return Fail(Errorf("home dir: %w", dir.error()));
  if (dir->empty()) return Fail(Error("home dir: empty"));
  return *dir / ".pi" / "agent" / "models.json";
}

std::string ProviderConfigured(const stdfs::path& path, std::string_view section, std::string_view key) {
  if (path.empty()) return "unreadable";
  auto data = fs::ReadSettingsFile(path, kConfigFileCap);
  // Only a missing file means "not configured"; other read errors say nothing about the content.
  if (!data) return data.error().IsNotExist() ? "no" : "unreadable";
  auto doc = json::ParseObject(*data);
  if (!doc) return "unreadable";
  auto it = doc->find(section);
  if (it == doc->end()) return "no";
  // A section that is not an object yields null and therefore "no", not "unreadable".
  const json::Object* members = it->second.asObject();
  if (members && members->contains(key)) return "yes";
  return "no";
}

std::string DashIfNil(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : "-";
}

// Works in three passes: split into cells, compute widths for each run of lines, then pad. With
// padding 2, the lines "a\tbb\tc" and "ddd\te" get width 5 in the first column (3 + 2), while the
// second column has width 4 for the first line alone, giving "a    bb  c" and "ddd  e".
std::string AlignColumns(std::string_view input, std::size_t padding) {
  // Cells of each line: all but the last were ended by a tab.
  std::vector<std::vector<std::string_view>> lines;
  std::vector<bool> endsWithNewline;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    const bool newline = end != std::string_view::npos;
    if (!newline) end = input.size();
    std::string_view line = input.substr(start, end - start);
    std::vector<std::string_view> cells;
    std::size_t c = 0;
    for (std::size_t tab; (tab = line.find('\t', c)) != std::string_view::npos; c = tab + 1)
      cells.push_back(line.substr(c, tab - c));
    // Pushed even when empty, so each line has at least one cell and cells.back() below is valid.
    cells.push_back(line.substr(c));
    lines.push_back(std::move(cells));
    endsWithNewline.push_back(newline);
    start = end + 1;
  }

  // A column is aligned over each run of consecutive lines that have a
  // tab-ended cell in it; a line without one breaks the run.
  std::vector<std::vector<std::size_t>> widths(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) widths[i].assign(lines[i].size(), 0);
  std::size_t columns = 0;
  for (const auto& cells : lines) columns = std::max(columns, cells.size());
  // Written as col + 1 < columns because columns - 1 would wrap around when the input is empty.
  for (std::size_t col = 0; col + 1 < columns; ++col) {
    std::size_t i = 0;
    while (i < lines.size()) {
      if (lines[i].size() <= col + 1) {
        ++i;
        continue;
      }
      std::size_t j = i;
      std::size_t width = 0;
      for (; j < lines.size() && lines[j].size() > col + 1; ++j)
        width = std::max(width, text::RuneCount(lines[j][col]) + padding);
      for (std::size_t k = i; k < j; ++k) widths[k][col] = width;
      i = j;
    }
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& cells = lines[i];
    for (std::size_t col = 0; col + 1 < cells.size(); ++col) {
      out += cells[col];
      // Cannot go below zero: the width is the maximum over a run that includes this very cell.
      out.append(widths[i][col] - text::RuneCount(cells[col]), ' ');
    }
    out += cells.back();
    if (endsWithNewline[i]) out += '\n';
  }
  return out;
}

Result<void> WriteToolsTable(std::ostream& out, const std::vector<ToolStatus>& rows) {
  std::string table = "TOOL\tINSTALLED\tVERSION\tCONFIGURED\n";
  for (const ToolStatus& row : rows)
    table += Format("%s\t%s\t%s\t%s\n", row.name, row.installed ? "yes" : "no", DashIfNil(row.version),
                    DashIfNil(row.configured));
  out << AlignColumns(table, 2);
  // Flushing first brings out errors of buffered output before the stream state is tested.
  out.flush();
  if (!out) return Fail(Error("write tools table: output stream failed"));
  return {};
}

}  // namespace tavrin::app
