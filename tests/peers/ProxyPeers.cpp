/*
 * Starts third-party proxy and TLS servers on loopback for tests. PeerServer::Launch runs the
 * common start loop: it finds the program, asks the subclass lambda for the arguments for a chosen
 * port (writing a config file there if needed), puts the program path first, starts the Process
 * with a log and waits for the port to accept connections. ok() is true only after port_ is set,
 * and the Process destructor stops the server with the object.
 */
#include "peers/ProxyPeers.h"

#include <fstream>
#include <vector>

#include "support/TestEnv.h"

namespace peers {

template <typename ArgvFor>
bool PeerServer::Launch(const std::string& program, const std::string& logPath, ArgvFor argvFor) {
  std::string path = testenv::FindProgram(program);
  if (path.empty()) {
    why_ = program + " is not installed";
    return false;
  }
  // Three ports are tried, since a FreePort port can be taken before the server binds it. A start
  // that does not listen is stopped before the next try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = FreePort();
    std::vector<std::string> argv = argvFor(port);
    argv.insert(argv.begin(), path);
    // A spawn failure moves on to the next port.
    if (!process_.Start(argv, logPath)) continue;
    if (WaitForPort(port, 10000)) {
      port_ = port;
      return true;
    }
    process_.Stop();
  }
  why_ = program + " did not start (see " + logPath + ")";
  return false;
}

bool MicrosocksPeer::Start(const std::string& dir, const std::string& user,
                           const std::string& password) {
  return Launch("microsocks", dir + "/microsocks.log", [&](int port) {
    std::vector<std::string> argv{"-i", "127.0.0.1", "-p", std::to_string(port)};
    // -u and -P are passed only when a user name is given.
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    return argv;
  });
}

bool DantePeer::Start(const std::string& dir) {
  std::string conf = dir + "/danted.conf";
  return Launch("danted", dir + "/danted.out", [&](int port) {
    // The config is rewritten on every attempt with the current port, before the argv is returned
    // and the server is started.
    std::ofstream(conf) << "logoutput: " << dir << "/danted.log\n"
                        << "internal: 127.0.0.1 port = " << port << "\n"
                        << "external: 127.0.0.1\n"
                        << "clientmethod: none\n"
                        << "socksmethod: none\n"
                        << "user.privileged: root\n"
                        << "user.unprivileged: nobody\n"
                        << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                        << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                        << "  command: connect\n  protocol: tcp\n}\n";
    return std::vector<std::string>{"-f", conf, "-p", dir + "/danted.pid", "-N", "1"};
  });
}

bool TinyproxyPeer::Start(const std::string& dir, const std::string& user,
                          const std::string& password) {
  std::string conf = dir + "/tinyproxy.conf";
  return Launch("tinyproxy", dir + "/tinyproxy.log", [&](int port) {
    std::ofstream f(conf);
    f << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
      << "Allow 127.0.0.1\nLogLevel Info\n";
    // A BasicAuth line is written only when a user name is given.
    if (!user.empty()) f << "BasicAuth " << user << " " << password << "\n";
    // -d keeps tinyproxy in the foreground, so the tracked pid stays the server's.
    return std::vector<std::string>{"-d", "-c", conf};
  });
}

bool TlsEchoPeer::Start(const std::string& dir, const std::string& certFile,
                        const std::string& keyFile) {
  // The file name after the last '/' gives each certificate its own log; with no slash, npos + 1
  // is 0 and the whole name is used.
  std::string stem = certFile.substr(certFile.find_last_of('/') + 1);
  return Launch("openssl", dir + "/s_server-" + stem + ".log", [&](int port) {
    return std::vector<std::string>{"s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                    "-cert",    certFile,  "-key",
                                    keyFile,    "-rev",    "-quiet"};
  });
}

}  // namespace peers
