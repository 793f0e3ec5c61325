/*
 * Tests the plain socket CWSocket against local fake servers: line exchange and whole sends of
 * large buffers, the handle's lifecycle, Windows-style error numbers in CWSocketException with
 * their warning lines in the log of the socket's channel, refusal of ports outside 1 to 65535 on
 * direct and proxy connects, I/O time-outs, Abort from another thread, the cap on lookups the name
 * server never answers, and binding to a local address. ErrorOf turns the thrown exception into
 * its number so each case compares one integer, and LogEnv gives every socket its own log files to
 * search.
 */
#include "transport/net/WSocket.h"

#include <functional>
#include <thread>

#include "SocketTestEnv.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "peers/SilentResolver.h"
#include "platform/WinError.h"

using bvEmailFramework::CWSocket;
using bvEmailFramework::CWSocketException;

namespace {

// A host name the resolver refuses without asking any name server.
const char* const kUnresolvable = "bad..name";

// Runs `op` and returns the code of the CWSocketException it throws (0: none).
template <typename Op>
int ErrorOf(Op op) {
  // Exceptions of any other type pass through and fail the test.
  try {
    op();
  } catch (const CWSocketException& e) {
    return e.m_nError;
  }
  return 0;
}

std::string ReceiveSome(CWSocket& socket) {
  char buf[256];
  int n = socket.Receive(buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

TEST(WSocket, ExchangesLinesAndSendsLargeBuffersWhole) {
  LogEnv env;
  const std::string big(8 * 1024 * 1024, 'x');
  peers::FakeServer server;
  // The script sends a greeting, expects a DATA line, reads exactly 8 MiB, replies and then
  // closes.
  server.Send("+OK ready\r\n").Expect("DATA").ReadBytes(big.size()).Send("+OK got it\r\n");
  ASSERT_TRUE(server.Start());

  CWSocket socket(env.app);
  socket.Create();
  socket.ConnectWithTimeout("127.0.0.1", server.port(), 2000);
  ASSERT_TRUE(socket.IsReadable(2000));
  EXPECT_EQ(ReceiveSome(socket), "+OK ready\r\n");
  EXPECT_EQ(socket.Send("DATA\r\n", 6), 6);
  // Send must report the whole 8 MiB, going on over partial writes.
  EXPECT_EQ(socket.Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  ASSERT_TRUE(socket.IsReadable(5000));
  EXPECT_EQ(ReceiveSome(socket), "+OK got it\r\n");
  // The script ends by closing: the end of the stream reads as 0.
  ASSERT_TRUE(socket.IsReadable(2000));
  char c;
  EXPECT_EQ(socket.Receive(&c, 1), 0);
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Mismatches(), "");
  // The server got the 6 bytes of "DATA\r\n" plus every byte of the buffer.
  EXPECT_EQ(server.Received().size(), 6 + big.size());
}

TEST(WSocket, CreateKeepsAnOpenHandleAndCloseInvalidatesIt) {
  LogEnv env;
  CWSocket socket(env.app);
  EXPECT_FALSE(socket.IsCreated());
  socket.Create();
  int handle = socket.GetHandle();
  // A second Create on an open socket keeps the handle instead of opening a new one.
  socket.Create();
  EXPECT_EQ(socket.GetHandle(), handle);
  socket.Close();
  EXPECT_FALSE(socket.IsCreated());
  EXPECT_EQ(socket.GetHandle(), bvEmailFramework::kInvalidSocket);
  // On a closed socket IsReadable returns false instead of throwing.
  EXPECT_FALSE(socket.IsReadable(0));
}

TEST(WSocket, ConnectTimeoutRaises1460WithWarningInOwnLog) {
  LogEnv env;
  // A listener whose backlog is full, so a connect to it does not complete and must time out.
  peers::FullBacklogListener listener;
  ASSERT_GT(listener.port(), 0);
  CWSocket socket(env.app);
  socket.SetLogChannel(1);
  socket.Create();
  auto start = std::chrono::steady_clock::now();
  // 1460 is the number whose text the log line below shows; it is also left as the thread's last
  // error.
  EXPECT_EQ(ErrorOf([&] { socket.ConnectWithTimeout("127.0.0.1", listener.port(), 300); }), 1460);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_EQ(platform::GetLastWinError(), 1460u);
  // One line, no empty line after it.
  std::string log = env.SendLog();
  EXPECT_NE(log.find("  Warning: throwing CSocketException for error 1460 :This operation "
                     "returned because the timeout period expired.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n\n"), std::string::npos) << log;
  // Channel 1 puts the warning into the send log only.
  EXPECT_EQ(env.ReceiveLog().find("Warning"), std::string::npos);
}

TEST(WSocket, ConnectFailuresCarryWindowsNumbers) {
  // A port with nothing listening, so a connect to it is refused with 10061.
  int closedPort = peers::FreePort();
  struct Case {
    const char* what;
    std::string host;
    int port;
    bool withTimeout;
    int code;
    const char* resolutionLine;  // expected in the receive log, or null
  } cases[] = {
      {"refused", "127.0.0.1", closedPort, false, 10061, nullptr},
      {"refused with time-out", "127.0.0.1", closedPort, true, 10061, nullptr},
      {"unresolvable", kUnresolvable, 110, false, 11001,
       "  SocketOutboundThread create linsten socket error 11001 :No such host is known.\n"},
      {"unresolvable with time-out", kUnresolvable, 110, true, 11001,
       "  Socket create linsten socket error 11001 :No such host is known.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogEnv env;
    CWSocket socket(env.app);
    socket.SetLogChannel(1);  // resolution failures go to the receive log all the same
    socket.Create();
    int code = ErrorOf([&] {
      if (c.withTimeout)
        socket.ConnectWithTimeout(c.host, c.port, 2000);
      else
        socket.Connect(c.host, c.port);
    });
    EXPECT_EQ(code, c.code);
    if (c.resolutionLine) {
      EXPECT_NE(env.ReceiveLog().find(c.resolutionLine), std::string::npos) << env.ReceiveLog();
    } else {
      // Refused connects write nothing to the receive log.
      EXPECT_EQ(env.ReceiveLog(), "");
    }
    // Each failure logs exactly one warning in the send log.
    EXPECT_EQ(testenv::CountOf(env.SendLog(), "Warning: throwing CSocketException for error " +
                                                  std::to_string(c.code) + " :"),
              1);
    // A failed direct connect leaves the socket open.
    EXPECT_TRUE(socket.IsCreated());
  }
}

// A port is 1-65535 (D42): outside it nothing is connected, not even the
// proxy, instead of the port it would wrap to; one line in the owner's log.
TEST(WSocket, PortsOutsideOneTo65535AreRefusedNotWrapped) {
  peers::FakeServer server;  // what a wrapped port would reach
  server.Send("+OK ready\r\n");
  ASSERT_TRUE(server.Start());
  // Cut to 16 bits this number equals the server's port, so a wrapped port would reach the server.
  const int wrapped = server.port() + 65536;
  const struct {
    const char* what;
    int port;
    std::function<void(CWSocket&, int)> connect;
  } cases[] = {
      {"direct", wrapped, [](CWSocket& s, int port) { s.Connect("127.0.0.1", port); }},
      {"with time-out", wrapped,
       [](CWSocket& s, int port) { s.ConnectWithTimeout("127.0.0.1", port, 2000); }},
      {"zero", 0, [](CWSocket& s, int port) { s.ConnectWithTimeout("127.0.0.1", port, 2000); }},
      {"negative", -1,
       [](CWSocket& s, int port) { s.ConnectWithTimeout("127.0.0.1", port, 2000); }},
      {"proxy port", wrapped,
       [&](CWSocket& s, int port) {
         // Here the proxy's port is out of range; the destination 110 is valid.
         s.ConnectViaSocks4("127.0.0.1", 110, "127.0.0.1", port, 2000);
       }},
      {"SOCKS4 destination", 70000,
       [&](CWSocket& s, int port) {
         // The proxy at server.port() is valid; only the destination 70000 is out of range, and it
         // is refused before the proxy is contacted.
         s.ConnectViaSocks4("127.0.0.1", port, "127.0.0.1", server.port(), 2000);
       }},
      {"SOCKS5 destination", 70000,
       [&](CWSocket& s, int port) {
         s.ConnectViaSocks5("127.0.0.1", port, "127.0.0.1", server.port(), nullptr, nullptr, 2000);
       }},
      {"HTTP CONNECT destination", 70000,
       [&](CWSocket& s, int port) {
         std::string reply;
         s.ConnectViaHTTPProxy("127.0.0.1", port, "127.0.0.1", server.port(), reply, nullptr,
                               nullptr, 2000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogEnv env;
    CWSocket socket(env.app);
    socket.SetLogChannel(1);
    socket.Create();
    EXPECT_EQ(ErrorOf([&] { c.connect(socket, c.port); }), 10022);
    EXPECT_EQ(
        testenv::CountOf(env.SendLog(), "The port " + std::to_string(c.port) +
                                            " of 127.0.0.1 is outside 1-65535; not connected"),
        1)
        << env.SendLog();
  }
  // No case reached the server, directly or as a proxy.
  EXPECT_EQ(server.Connections(), 0);
}

TEST(WSocket, StalledPeerEndsReceiveAndIsReadableInTime) {
  LogEnv env;
  peers::FakeServer server;
  server.Send("+OK").Silence();
  ASSERT_TRUE(server.Start());
  CWSocket socket(env.app);
  // 300 ms I/O time-out; the server sends "+OK" and then nothing.
  socket.SetIoTimeout(300);
  socket.Create();
  socket.ConnectWithTimeout("127.0.0.1", server.port(), 2000);
  EXPECT_EQ(ReceiveSome(socket), "+OK");
  auto start = std::chrono::steady_clock::now();
  // IsReadable waits its own 200 ms and returns false without throwing.
  EXPECT_FALSE(socket.IsReadable(200));
  EXPECT_GE(MsSince(start), 150);
  char buf[16];
  // Receive then throws 10060 after the I/O time-out instead of blocking.
  EXPECT_EQ(ErrorOf([&] { socket.Receive(buf, sizeof buf); }), 10060);
  EXPECT_LT(MsSince(start), 3000);
}

TEST(WSocket, AbortFromAnotherThreadEndsBlockingCalls) {
  LogEnv env;
  peers::FakeServer silent;
  silent.Silence();
  ASSERT_TRUE(silent.Start());
  peers::FullBacklogListener full;
  ASSERT_GT(full.port(), 0);

  struct Case {
    const char* what;
    int port;
    std::function<void(CWSocket&)> blockingCall;
  } cases[] = {
      {"receive", silent.port(),
       [](CWSocket& s) {
         char buf[8];
         s.Receive(buf, sizeof buf);
       }},
      {"connect", full.port(),
       [&](CWSocket& s) { s.ConnectWithTimeout("127.0.0.1", full.port(), 30000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CWSocket socket(env.app);
    socket.SetIoTimeout(30000);
    socket.Create();
    // Only the receive case connects first; the connect case blocks in the connect itself.
    if (c.port == silent.port()) socket.ConnectWithTimeout("127.0.0.1", c.port, 2000);
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      socket.Abort();
    });
    // Abort after 200 ms ends either call with 10004, long before the 30-second time-outs.
    EXPECT_EQ(ErrorOf([&] { c.blockingCall(socket); }), 10004);
    stopper.join();
    EXPECT_LT(MsSince(start), 5000);
    // After Abort the socket stays stopped: IsReadable is false and a Send throws the same 10004.
    EXPECT_FALSE(socket.IsReadable(1000));
    EXPECT_EQ(ErrorOf([&] { socket.Send("x", 1); }), 10004);
  }
}

// Lookups the resolver never answers go on after their socket stopped
// waiting: a few may be pending at once. The next waits for one of them to
// end; Abort() ends that wait at once, and a wait that outlasts the I/O
// time-out fails with a line that says why.
TEST(WSocket, PendingLookupsAreCappedAndTheNextWaits) {
  peers::SilentResolver resolver;
  REQUIRE_PEER(resolver.ok(), "silent resolver: " + resolver.error());
  LogEnv env;
  const std::string name = "mail.silent.test";
  // All lookups share env, so counts accumulate in one receive log.
  const auto waits = [&] { return testenv::CountOf(env.ReceiveLog(), " waits: "); };
  // Starts a lookup on another thread and stops it once `started` holds.
  const auto abandon = [&](const std::function<bool()>& started) {
    CWSocket socket(env.app);
    socket.Create();
    int code = 0;
    std::thread lookup([&] { code = ErrorOf([&] { socket.Connect(name, 110); }); });
    const auto start = std::chrono::steady_clock::now();
    // Polls until the lookup has got as far as the condition, at most 20 s, then aborts it;
    // abandoned lookups keep their slot while the resolver stays silent.
    while (!started() && MsSince(start) < 20000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    socket.Abort();
    lookup.join();
    return code;
  };
  // Each of the first kMaxPendingLookups lookups reaches the resolver, so the query count equals
  // i, before it is stopped.
  for (int i = 1; i <= CWSocket::kMaxPendingLookups; ++i)
    ASSERT_EQ(abandon([&] { return resolver.Queries() == i; }), 10004) << i;
  EXPECT_EQ(waits(), 0);

  // Every slot is taken: stopped while it waits, the lookup never asks.
  EXPECT_EQ(abandon([&] { return waits() == 1; }), 10004);
  CWSocket late(env.app);
  // 200 ms I/O time-out: this lookup waits for a free slot, gives up and fails with 11002 without
  // asking.
  late.SetIoTimeout(200);
  late.Create();
  EXPECT_EQ(ErrorOf([&] { late.Connect(name, 110); }), 11002);
  const std::string log = env.ReceiveLog();
  // Two "waits" lines, from the aborted lookup and the late one, and one "not started" line from
  // the late one.
  EXPECT_EQ(testenv::CountOf(log,
                             "The name lookup of mail.silent.test waits: 8 earlier lookups "
                             "still wait for the name server"),
            2)
      << log;
  EXPECT_EQ(testenv::CountOf(log,
                             "The name lookup of mail.silent.test is not started: 8 earlier "
                             "lookups still wait for the name server"),
            1)
      << log;
  // The resolver got no queries beyond the cap.
  EXPECT_EQ(resolver.Queries(), CWSocket::kMaxPendingLookups);
}

TEST(WSocket, BindsToALocalAddress) {
  peers::FakeServer server;
  server.Send("+OK\r\n");
  ASSERT_TRUE(server.Start());
  LogEnv env;
  CWSocket socket(env.app);
  socket.Create();
  // Port 0 lets the system choose the local port; the address fixes the interface.
  socket.Bind(0, "127.0.0.1");
  socket.ConnectWithTimeout("127.0.0.1", server.port(), 2000);
  std::string address;
  int port = 0;
  socket.GetSockName(address, port);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_GT(port, 0);
  socket.GetPeerName(address, port);
  EXPECT_EQ(port, server.port());

  CWSocket other(env.app);
  other.Create();
  // Binding to an unresolvable name fails with 10022.
  EXPECT_EQ(ErrorOf([&] { other.Bind(0, kUnresolvable); }), 10022);
}
