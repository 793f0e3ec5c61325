#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

namespace peers {

// A TCP relay on 127.0.0.1 in front of a real server that breaks the
// connection once `cutAfter` bytes have gone from the server to the client:
// it passes exactly that many, then closes both sides. Connections are
// served one after the other; each gets the same budget. Bytes are passed
// through unchanged, so TLS works through it too, unless the relay answers
// IMAP's EXPUNGE itself.
class CutRelay {
 public:
  CutRelay(int targetPort, size_t cutAfter);
  ~CutRelay();
  CutRelay(const CutRelay&) = delete;
  CutRelay& operator=(const CutRelay&) = delete;

  // A plain IMAP client's "<tag> expunge" is not passed on: the relay
  // answers it "<tag> NO", as a server that cannot expunge does.
  void RefuseExpunge() { refuseExpunge_ = true; }

  bool Start();
  int port() const { return port_; }
  // Connections that reached the cut.
  int Cuts() const { return cuts_.load(); }
  // Bytes passed from the server to the client so far, over all connections.
  size_t Passed() const { return passed_.load(); }

 private:
  void Run();
  void Relay(int client);

  int targetPort_;
  size_t cutAfter_;
  bool refuseExpunge_ = false;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<int> cuts_{0};
  std::atomic<size_t> passed_{0};
  std::thread thread_;
};

}  // namespace peers
