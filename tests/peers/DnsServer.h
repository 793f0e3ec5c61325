#pragma once
#include <string>

#include "peers/Process.h"
#include "support/TestEnv.h"

namespace peers {

// tests/peers/dns_server.py on 127.0.0.1 answering from a JSON zone (its
// format is described at the top of that script), stopped at destruction.
class DnsServer {
 public:
  explicit DnsServer(const std::string& zoneJson);
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  testenv::TempDir dir_{false};
  Process process_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace peers
