// A one-connection-at-a-time HTTP server on 127.0.0.1 for fuzz targets that
// need a real answer through the real client: every request gets the answer
// last set, with a Content-Length, on a connection kept open for the next.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin::fuzz {

class LoopbackServer {
 public:
  // Listens on an ephemeral loopback port; aborts when it cannot, since a
  // target without its server would only report false faults.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("loopback server");
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    // Detached: the server lives as long as the fuzzing process.
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  // The status and body of every answer from now on.
  void set(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = "HTTP/1.1 " + std::to_string(status) + " Fuzz\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void serve() {
    while (true) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      while (true) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          // Requests here carry no body: the headers are the whole request.
          in.erase(0, end + 4);
          std::string out;
          {
            std::lock_guard<std::mutex> lock(mu_);
            out = answer_;
          }
          if (!sendAll(c, out)) break;
          continue;
        }
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      ::close(c);
    }
  }

  static bool sendAll(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;
};

}  // namespace tavrin::fuzz
