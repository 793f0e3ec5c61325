#pragma once
#include <string>

#include "peers/Process.h"

namespace peers {

// A server program started on 127.0.0.1 with its own configuration in a
// folder of the caller's, stopped by its pid when the object goes.
class PeerServer {
 public:
  virtual ~PeerServer() = default;
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // Why the peer is not available (program missing, did not start).
  const std::string& why() const { return why_; }

 protected:
  // Runs `argvFor(port)` on a free port until it listens (a few attempts).
  template <typename ArgvFor>
  bool Launch(const std::string& program, const std::string& logPath, ArgvFor argvFor);

  Process process_;
  int port_ = 0;
  std::string why_;
};

// SOCKS5 (microsocks); with a user name it insists on user/password.
class MicrosocksPeer : public PeerServer {
 public:
  bool Start(const std::string& dir, const std::string& user = "",
             const std::string& password = "");
};

// SOCKS4 and SOCKS5 without authentication (dante's danted).
class DantePeer : public PeerServer {
 public:
  bool Start(const std::string& dir);
};

// HTTP CONNECT proxy (tinyproxy); with a user name it requires Basic auth.
class TinyproxyPeer : public PeerServer {
 public:
  bool Start(const std::string& dir, const std::string& user = "",
             const std::string& password = "");
};

// TLS server (openssl s_server -rev): answers every line with the line
// reversed. Connections are served one after the other.
class TlsEchoPeer : public PeerServer {
 public:
  bool Start(const std::string& dir, const std::string& certFile, const std::string& keyFile);
};

}  // namespace peers
