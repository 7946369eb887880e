// The floor of a configuration rewrite: for each file named, what tavrin's
// writers do to it with no JSON work at all. The file is read whole, its
// bytes are written to a new owner-only backup beside it, and the same bytes
// go to a temporary file in the same folder that is synced and renamed over
// the original. Backups are left for the caller to remove.
//
//   copyfloor FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "copyfloor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open " + path);
  struct stat st{};
  if (::fstat(fd, &st) != 0) die("stat " + path);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("read " + path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

void writeAll(int fd, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("write " + path);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string text = readWhole(path);

    const std::string backup = path + ".bak.floor." + std::to_string(::getpid());
    int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) die("open " + backup);
    writeAll(fd, text, backup);
    if (::fsync(fd) != 0) die("fsync " + backup);
    if (::close(fd) != 0) die("close " + backup);

    const std::string tmp = path + ".floor-tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("open " + tmp);
    writeAll(fd, text, tmp);
    if (::fsync(fd) != 0) die("fsync " + tmp);
    if (::close(fd) != 0) die("close " + tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0) die("rename " + tmp);
  }
  return 0;
}
