// A development gateway running in-process on an ephemeral 127.0.0.1 port,
// with a clock the test moves forward and a request log the test can read.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gateway.hpp"

namespace tavrin::devgateway::testing {

// A string sink that server threads may write while the test reads it.
class LockedLog : public std::stringbuf {
 public:
  std::string Text() {
    std::lock_guard lock(mu_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;
};

class GatewayServer {
 public:
  explicit GatewayServer(Config config = {}) : log_stream_(&log_) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    config.origin = Origin();
    config.now = [this] { return std::chrono::system_clock::now() + std::chrono::milliseconds(offset_ms_.load()); };
    config.log = &log_stream_;
    gateway_ = std::make_unique<Gateway>(std::move(config));
    gateway_->Mount(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~GatewayServer() {
    server_.stop();
    thread_.join();
  }
  GatewayServer(const GatewayServer&) = delete;
  GatewayServer& operator=(const GatewayServer&) = delete;

  bool Started() const { return port_ > 0 && server_.is_running(); }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_read_timeout(std::chrono::seconds(30));
    return client;
  }
  void Advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  Gateway& gateway() { return *gateway_; }

  // The log is written after the answer has gone out, so a test that has
  // just got its answer waits (generously) for the line to appear.
  bool WaitForLog(const std::string& needle) {
    for (int i = 0; i < 500; ++i) {
      if (log_.Text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string LogText() { return log_.Text(); }

 private:
  LockedLog log_;
  std::ostream log_stream_;
  std::atomic<long long> offset_ms_{0};
  httplib::Server server_;
  int port_ = -1;
  std::unique_ptr<Gateway> gateway_;
  std::thread thread_;
};

inline httplib::Headers Bearer(const std::string& secret) {
  return {{"Authorization", "Bearer " + secret}};
}

inline nlohmann::json BodyJSON(const httplib::Result& res) {
  return nlohmann::json::parse(res->body, nullptr, false);
}

}  // namespace tavrin::devgateway::testing
