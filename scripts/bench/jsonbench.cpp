// The JSON side of a configuration rewrite, without tavrin's commands around
// it: each file named is read (as a document), encoded again (two-space indent, keys
// in byte order, numbers as written) and written back the way copyfloor
// writes it (a synced backup, then the new text synced and renamed over the
// file), so the difference between the two is the JSON work alone.
//
//   tavrin-jsonbench FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.hpp"
#include "base/json_document.hpp"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tavrin-jsonbench: %s\n", what.c_str());
  std::exit(1);
}

void writeSynced(const std::string& path, const std::string& data, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) die("open " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("write " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) die("sync " + path + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::string text;
    {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      if (fd < 0 || ::fstat(fd, &st) != 0) die("open " + path + ": " + std::strerror(errno));
      text.resize(static_cast<std::size_t>(st.st_size));
      std::size_t got = 0;
      while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      text.resize(got);
      ::close(fd);
    }
    // As a rewrite reads it: as a document, or as a tree where the quick
    // reader is unsure.
    const tavrin::json::EncodeOptions layout{.indent = true, .finalNewline = true, .sizeHint = text.size()};
    tavrin::Result<std::string> out = tavrin::Fail(tavrin::Error("no text"));
    if (auto doc = tavrin::json::Document::Read(text)) {
      out = tavrin::json::Encode(*doc, layout);
    } else {
      auto tree = tavrin::json::Parse(text);
      if (!tree) die("parse " + path + ": " + tree.error().message());
      out = tavrin::json::Encode(*tree, layout);
    }
    if (!out) die("encode " + path + ": " + out.error().message());
    writeSynced(path + ".bak.floor." + std::to_string(::getpid()), text, O_EXCL);
    const std::string tmp = path + ".floor-tmp";
    writeSynced(tmp, *out, O_TRUNC);
    if (::rename(tmp.c_str(), path.c_str()) != 0) die("rename " + tmp + ": " + std::strerror(errno));
  }
  return 0;
}
