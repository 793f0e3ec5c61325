#pragma once
#include <memory>
#include <string>

#include "peers/Process.h"
#include "support/TestEnv.h"

namespace peers {

// tests/peers/feed_server.py on 127.0.0.1: serves the files of its own
// temporary folder (write them with Put) and the special paths described in
// that script (status codes, redirects, slow, stalled and oversized
// responses). HTTPS when a certificate and key are given; with `basicAuth`
// ("user:password") every request must carry those credentials. Start it
// once per test binary.
class FeedServer {
 public:
  FeedServer(const std::string& tlsCert = "", const std::string& tlsKey = "",
             const std::string& basicAuth = "");
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // A plain HTTP server for the test binary, started on first use, stopped at exit.
  static FeedServer& Shared();

  bool ok() const { return ok_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<path>" (https for a TLS server).
  std::string Url(const std::string& path) const;
  // Writes a file the server then serves as /<name> (folders in the name
  // are made).
  void Put(const std::string& name, const std::string& content) const;
  // Paths requested so far, one per line.
  std::string Requests() const;

 private:
  std::unique_ptr<testenv::TempDir> dir_;
  Process process_;
  std::string scheme_ = "http";
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace peers
