/*
 * Runs an HTTPS server inside the test process with a certificate made for that one object. The
 * constructor makes the key and certificate, copies the certificate into a hashed folder and
 * starts the accept loop on its own thread; a failed step returns early and leaves the port at 0.
 * Requests are answered on the library's threads from a route table that tests may change
 * meanwhile, so one mutex guards the table and the request count.
 */
#include "support/tls_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/fs.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_home.hpp"

namespace tavrin::testsupport {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
using ServerType = httplib::SSLServer;
#else
using ServerType = httplib::Server;  // never started: see Supported()
#endif

// The request handler keeps a raw pointer to this object, so the server must be stopped and its
// thread joined before any member goes away.
struct TlsServer::Impl {
  ScopedEnv noProxy;  // declared first: restored after the server is gone
  TempDir dir;
  std::unique_ptr<ServerType> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> routes;
  int requests = 0;
};

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace
#endif

bool TlsServer::Supported() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return true;
#else
  return false;
#endif
}

TlsServer::TlsServer() : impl_(std::make_unique<Impl>()) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  Impl* impl = impl_.get();
  // Requests to the loopback address must not go through a configured proxy; both spellings are
  // set because clients differ in which one they read.
  impl->noProxy.Set("NO_PROXY", "127.0.0.1");
  impl->noProxy.Set("no_proxy", "127.0.0.1");
  const std::filesystem::path d = impl->dir.path();
  const std::string cert = (d / "cert.pem").string(), key = (d / "key.pem").string();
  // Clients check an address against the IP entries of subjectAltName, hence the extension; -nodes
  // leaves the key unencrypted so it loads without a passphrase.
  if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
           " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "'")) {
    ADD_FAILURE() << "tls server: openssl could not make a certificate";
    return;
  }
  // The folder form: the certificate under "<subject hash>.0".
  std::filesystem::create_directories(d / "certs");
  const std::string hashFile = (d / "hash").string();
  if (!Run("openssl x509 -hash -noout -in '" + cert + "' -out '" + hashFile + "'") &&
      !Run("openssl x509 -hash -noout -in '" + cert + "' > '" + hashFile + "'")) {
    ADD_FAILURE() << "tls server: openssl could not hash the certificate";
    return;
  }
  std::string hash = tavrin::fs::ReadFile(hashFile).value_or("");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  // OpenSSL looks up an authority in a folder by this name; the number tells apart certificates
  // whose subjects share a hash, starting at 0.
  std::filesystem::copy_file(cert, d / "certs" / (hash + ".0"));

  impl->server = std::make_unique<ServerType>(cert.c_str(), key.c_str());
  if (!impl->server->is_valid()) {
    ADD_FAILURE() << "tls server: the certificate was not accepted";
    return;
  }
  impl->server->set_keep_alive_timeout(1);
  impl->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(impl->mu);
    // Counted before the lookup, so a GET answered with 404 counts too.
    ++impl->requests;
    auto it = impl->routes.find(req.path);
    if (it == impl->routes.end()) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
  });
  impl->port = ServeOnLoopback(*impl->server, impl->thread, "tls server");
#endif
}

// Stopping first makes the accept loop return; joining before that would wait forever. Both checks
// allow for a constructor that gave up early.
TlsServer::~TlsServer() {
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool TlsServer::Ok() const { return impl_->port > 0 && impl_->thread.joinable(); }
std::string TlsServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

// May be called while the server runs; a second call for the same path replaces the earlier
// answer.
void TlsServer::On(const std::string& path, int status, std::string json) {
  std::lock_guard lk(impl_->mu);
  impl_->routes[path] = {status, std::move(json)};
}

int TlsServer::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::filesystem::path TlsServer::CertFile() const { return impl_->dir.path() / "cert.pem"; }
std::filesystem::path TlsServer::CertDir() const { return impl_->dir.path() / "certs"; }

}  // namespace tavrin::testsupport
