#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

// A scripted server on 127.0.0.1 for what real servers never do: replies
// split at odd places, silence, a close in the middle of a reply, a refusal.
//
// Build the script, then Start(); each accepted connection (one after the
// other) plays the whole script:
//
//   peers::FakeServer server;
//   server.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n")
//         .Expect("PASS secret").Send("-ERR no\r\n").CloseConnection();
//   server.Start();
//   ... connect to 127.0.0.1:server.port() ...
//   EXPECT_TRUE(server.WaitDone()); EXPECT_EQ(server.Mismatches(), "");
//
// With UseTls(cert, key) every connection speaks TLS from its first byte.
// What each connection received is kept (Received(n)); an Expect that does
// not match is noted (Mismatches()) and the script goes on.
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();  // stops the thread and closes every socket
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }

  // Script steps.
  FakeServer& Send(const std::string& bytes);
  // Sends `bytes` in pieces of `chunk` bytes with `pauseMs` between them.
  FakeServer& SendSplit(const std::string& bytes, size_t chunk, int pauseMs = 20);
  // Reads one line (up to LF) and compares it, without its CR LF, to `line`.
  FakeServer& Expect(const std::string& line);
  // Reads one line, whatever it holds.
  FakeServer& ReadLine();
  // Reads exactly `n` bytes; with `expected` they must equal it.
  FakeServer& ReadBytes(size_t n, const std::string& expected = std::string());
  // Reads until `terminator` has been received (e.g. "\r\n\r\n").
  FakeServer& ReadUntil(const std::string& terminator);
  FakeServer& Pause(int ms);
  // Stays connected and silent, reading and keeping whatever arrives, until
  // the client closes or the server is destroyed.
  FakeServer& Silence();
  // Closes the connection (the client sees the end of the stream).
  FakeServer& CloseConnection();
  // Closes with a reset (RST) instead of an orderly end.
  FakeServer& ResetConnection();

  // A listener whose connections are never accepted: no script runs.
  void DontAccept() { acceptConnections_ = false; }
  // TLS from the first byte with this certificate and key (PEM files).
  void UseTls(const std::string& certFile, const std::string& keyFile);

  // Starts serving. `maxConnections` <= 0: any number.
  bool Start(int maxConnections = 0);
  // Waits until `connections` connections have run their script to the end.
  bool WaitDone(int connections = 1, int timeoutMs = 10000);

  int Connections() const;
  // Bytes received on connection n (0-based), in order.
  std::string Received(int connection = 0) const;
  // The server name (SNI) a TLS client asked for on connection n, or empty.
  std::string ServerName(int connection = 0) const;
  // All Expect/ReadBytes mismatches and early ends, one per line; empty when
  // everything went as scripted.
  std::string Mismatches() const;

 private:
  struct Step {
    enum Kind {
      kSend,
      kSendSplit,
      kExpect,
      kReadLine,
      kReadBytes,
      kReadUntil,
      kPause,
      kSilence,
      kClose,
      kReset
    } kind;
    std::string text;
    size_t n = 0;
    int ms = 0;
  };
  class Conn;

  FakeServer& Add(Step step);
  void Run();
  void Play(Conn& conn, int index);
  void Note(const std::string& text);
  void Sleep(int ms);  // ends early when the server stops

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  bool acceptConnections_ = true;
  int maxConnections_ = 0;
  std::string certFile_, keyFile_;
  void* tlsContext_ = nullptr;
  std::vector<Step> script_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  std::vector<std::string> serverNames_;
  std::string mismatches_;
  int done_ = 0;
};

}  // namespace peers

namespace peers {

// A listener on 127.0.0.1 whose queue is full and never accepted: a new
// connect to it hangs until its own time-out, all without leaving loopback.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  int port() const { return port_; }

 private:
  int listenFd_ = -1;
  int fillerFd_ = -1;
  int port_ = 0;
};

}  // namespace peers
