#include "peers/DnsServer.h"

namespace peers {

DnsServer::DnsServer(const std::string& zoneJson) {
  const std::string python = "/usr/bin/python3";
  if (Run({python, "-c", "import dnslib"}) != 0) return;
  testenv::WriteFile(dir_ / "zone.json", zoneJson);
  port_ = FreePort();
  ok_ = process_.Start({python, std::string(TROVANIX_SOURCE_DIR) + "/tests/peers/dns_server.py",
                        "--port", std::to_string(port_), "--zone", dir_ / "zone.json"},
                       dir_ / "dns.log") &&
        WaitForPort(port_);
}

}  // namespace peers
