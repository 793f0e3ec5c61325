/*
 * Checks that CWSocket and CSSLSocket open SOCKS4, SOCKS5 and HTTP CONNECT tunnels, and fail with
 * the expected error codes. Open picks the connect call from a Tunnel's kind and turns a
 * CWSocketException into its code. The first test gives each FakeCase its own scripted FakeServer,
 * which replays proxy replies byte for byte, then compares the code, the bytes the proxy received
 * and the warning lines logged. The later tests use real proxy processes held in the RealPeers
 * singleton, which is started on first use and shared by every test after it.
 */
#include <functional>
#include <memory>

#include "SocketTestEnv.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "peers/ProxyPeers.h"
#include "peers/TestCa.h"
#include "transport/net/SSLSocket.h"
#include "transport/net/WSocket.h"

using bvEmailFramework::CSSLSocket;
using bvEmailFramework::CWSocket;
using bvEmailFramework::CWSocketException;

namespace {

// Each int becomes one char, so values up to 255 and embedded zeros fit, which a string literal
// would cut at the first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

enum Kind { kSocks4, kSocks5, kHttp };

// Only the HTTP call takes userAgent, and the SOCKS4 call takes no credentials. Null fields are
// passed as they are.
struct Tunnel {
  Kind kind;
  std::string host;
  int port;
  const char* user = nullptr;
  const char* password = nullptr;
  const char* userAgent = nullptr;
};

// Connects `socket` through the proxy at 127.0.0.1:proxyPort; returns the
// code of the CWSocketException raised (0: the tunnel stands).
int Open(CWSocket& socket, const Tunnel& t, int proxyPort, std::string* httpReply = nullptr,
         int timeoutMs = 3000) {
  // The reply is copied out only when the connect succeeds, so after a failure the caller's string
  // is left unchanged.
  std::string reply;
  try {
    // Create sits inside the try, so its own exception also becomes a code. Exceptions of any
    // other type reach the test.
    socket.Create();
    switch (t.kind) {
      case kSocks4:
        socket.ConnectViaSocks4(t.host, t.port, "127.0.0.1", proxyPort, timeoutMs);
        break;
      case kSocks5:
        socket.ConnectViaSocks5(t.host, t.port, "127.0.0.1", proxyPort, t.user, t.password,
                                timeoutMs);
        break;
      case kHttp:
        socket.ConnectViaHTTPProxy(t.host, t.port, "127.0.0.1", proxyPort, reply, t.user,
                                   t.password, timeoutMs, t.userAgent);
        break;
    }
  } catch (const CWSocketException& e) {
    return e.m_nError;
  }
  if (httpReply) *httpReply = reply;
  return 0;
}

// Everything the peer sends until it closes or goes quiet.
std::string ReadAll(CWSocket& socket, int quietMs = 300) {
  std::string all;
  char buf[512];
  // Stops when nothing arrives within quietMs, or when Receive returns 0 or less because the peer
  // closed.
  while (socket.IsReadable(quietMs)) {
    int n = socket.Receive(buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

const std::string kSocks4Request = Bytes({4, 1, 0, 110, 10, 1, 2, 3, 0});
const std::string kSocks4Granted = Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0});
const std::string kSocks5ConnectByName = Bytes({5, 1, 0, 3, 12}) + "mail.example" + Bytes({0, 110});
const std::string kSocks5Ipv4Reply = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});
// Each script sends the greeting in the same write as the proxy's last reply. A passing case must
// leave it unread on the socket, which proves the client read no further than the reply.
const std::string kGreeting = "+OK after the tunnel\r\n";

struct FakeCase {
  const char* what;
  Tunnel tunnel;
  // Set up before Start, so the server replays it on the connection the client makes.
  std::function<void(peers::FakeServer&)> script;
  int code;  // 0: the tunnel stands and the greeting follows unread
  std::string proxyReceived = std::string();  // checked when not empty
  int warnings = 0;                           // warning lines, checked when not 0
};

}  // namespace

TEST(ProxyTunnel, ScriptedProxiesSucceedAndFailAsTheirRepliesSay) {
  // 255 and 256 sit on either side of the one-byte length limit for SOCKS5 names and user names.
  const std::string name255(255, 'n');
  const std::string user255(255, 'u');
  const std::string user256(256, 'u');
  const std::string host256(256, 'h');
  const std::string socks5Reply255 =
      Bytes({5, 0, 0, 3, 255}) + name255 + Bytes({0, 25});  // the longest reply: 262 bytes
  const std::string http200 = "HTTP/1.0 200 Connection established\r\nProxy-agent: fake\r\n\r\n";

  const FakeCase cases[] = {
      {"socks4 granted",
       {kSocks4, "10.1.2.3", 110},
       [&](peers::FakeServer& s) {
         s.ReadBytes(9, kSocks4Request).Send(kSocks4Granted + kGreeting);
       },
       0},
      {"socks4 granted, reply split",
       {kSocks4, "10.1.2.3", 110},
       [&](peers::FakeServer& s) {
         // The 8-byte grant arrives in pieces, so the client must keep reading until the whole
         // reply is in.
         s.ReadBytes(9).SendSplit(kSocks4Granted, 3, 30).Send(kGreeting);
       },
       0},
      {"socks4 rejected",
       {kSocks4, "10.1.2.3", 110},
       [&](peers::FakeServer& s) {
         // Differs from the grant only in its second byte. The client turns it into code 58 and
         // logs two warning lines.
         s.ReadBytes(9).Send(Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
       },
       58,
       "",
       2},
      {"socks4 closes mid-reply",
       {kSocks4, "10.1.2.3", 110},
       [&](peers::FakeServer& s) {
         // Three of the eight reply bytes, then a close, gives 10054.
         s.ReadBytes(9).Send(Bytes({0, 0x5A, 0})).CloseConnection();
       },
       10054},
      {"socks4 silent",
       {kSocks4, "10.1.2.3", 110},
       [&](peers::FakeServer& s) { s.ReadBytes(9).Silence(); },
       10060},
      {"socks5 by name",
       {kSocks5, "mail.example", 110},
       [&](peers::FakeServer& s) {
         // The expected received bytes show the name itself goes in the connect request; it is not
         // resolved by the client.
         s.ReadBytes(3).Send(Bytes({5, 0})).ReadBytes(kSocks5ConnectByName.size());
         s.Send(kSocks5Ipv4Reply + kGreeting);
       },
       0,
       Bytes({5, 1, 0}) + kSocks5ConnectByName},
      {"socks5 by address",
       {kSocks5, "10.1.2.3", 110},
       [&](peers::FakeServer& s) {
         // An IPv4 literal makes a 10-byte request, as the expected bytes at the end of this case
         // show.
         s.ReadBytes(3).Send(Bytes({5, 0})).ReadBytes(10).Send(kSocks5Ipv4Reply + kGreeting);
       },
       0,
       Bytes({5, 1, 0}) + Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 110})},
      {"socks5 domain reply of 262 bytes, split",
       {kSocks5, "mail.example", 110},
       [&](peers::FakeServer& s) {
         s.ReadBytes(3).Send(Bytes({5, 0})).ReadBytes(kSocks5ConnectByName.size());
         s.SendSplit(socks5Reply255 + kGreeting, 100, 20);
       },
       0},
      {"socks5 user, proxy wants no credentials",
       {kSocks5, "mail.example", 110, "user", "pass"},
       [&](peers::FakeServer& s) {
         // With credentials set, the greeting offers two methods (4 bytes). When the proxy picks
         // no authentication, no credential exchange follows.
         s.ReadBytes(4).Send(Bytes({5, 0})).ReadBytes(kSocks5ConnectByName.size());
         s.Send(kSocks5Ipv4Reply + kGreeting);
       },
       0,
       Bytes({5, 2, 0, 2}) + kSocks5ConnectByName},
      {"socks5 user and password accepted",
       {kSocks5, "mail.example", 110, "user", "pass"},
       [&](peers::FakeServer& s) {
         // 11 bytes: 1 + 1 + 4 for "user", then 1 + 4 for "pass", as the expected bytes of this
         // case spell out.
         s.ReadBytes(4).Send(Bytes({5, 2})).ReadBytes(11).Send(Bytes({1, 0}));
         s.ReadBytes(kSocks5ConnectByName.size()).Send(kSocks5Ipv4Reply + kGreeting);
       },
       0,
       Bytes({5, 2, 0, 2}) + Bytes({1, 4}) + "user" + Bytes({4}) + "pass" + kSocks5ConnectByName},
      {"socks5 255-byte user name",
       {kSocks5, "mail.example", 110, user255.c_str(), "p"},
       [&](peers::FakeServer& s) {
         // 3 + 255 + 1 = 259 bytes for a 255-byte user name and the one-character password "p".
         s.ReadBytes(4).Send(Bytes({5, 2})).ReadBytes(3 + 255 + 1).Send(Bytes({1, 0}));
         s.ReadBytes(kSocks5ConnectByName.size()).Send(kSocks5Ipv4Reply + kGreeting);
       },
       0},
      {"socks5 256-byte user name",
       {kSocks5, "mail.example", 110, user256.c_str(), "p"},
       [&](peers::FakeServer& s) {
         // The proxy receives only the greeting: the client fails with 87 before any credentials
         // go out.
         s.ReadBytes(4).Send(Bytes({5, 2})).Silence();
       },
       87,
       Bytes({5, 2, 0, 2})},
      {"socks5 credentials refused",
       {kSocks5, "mail.example", 110, "user", "wrong"},
       [&](peers::FakeServer& s) {
         // 12 bytes, one more than the accepted case, because "wrong" is one character longer than
         // "pass".
         s.ReadBytes(4).Send(Bytes({5, 2})).ReadBytes(12).Send(Bytes({1, 1}));
       },
       5},
      {"socks5 no acceptable method",
       {kSocks5, "mail.example", 110, "user", "pass"},
       [&](peers::FakeServer& s) {
         // Refusing every offered method gives 10061.
         s.ReadBytes(4).Send(Bytes({5, 0xFF}));
       },
       10061},
      {"socks5 proxy wants credentials we have not got",
       {kSocks5, "mail.example", 110},
       [&](peers::FakeServer& s) {
         // The proxy asks for credentials after the client offered none, which also gives 10061.
         s.ReadBytes(3).Send(Bytes({5, 2}));
       },
       10061},
      {"socks5 destination name too long",
       {kSocks5, host256, 110},
       [&](peers::FakeServer& s) {
         // A 256-byte host fails with 87 right after the greeting, before any connect request is
         // sent.
         s.ReadBytes(3).Send(Bytes({5, 0})).Silence();
       },
       87,
       Bytes({5, 1, 0})},
      {"socks5 IPv6 reply",
       {kSocks5, "mail.example", 110},
       [&](peers::FakeServer& s) {
         s.ReadBytes(3).Send(Bytes({5, 0})).ReadBytes(kSocks5ConnectByName.size());
         // This reply carries 18 more bytes after its header, and the client fails with 87 rather
         // than standing the tunnel.
         s.Send(Bytes({5, 0, 0, 4}) + std::string(18, '\0'));
       },
       87},
      {"socks5 connection refused by the proxy",
       {kSocks5, "mail.example", 110},
       [&](peers::FakeServer& s) {
         s.ReadBytes(3).Send(Bytes({5, 0})).ReadBytes(kSocks5ConnectByName.size());
         // A non-zero status in the second byte of the connect reply gives 58.
         s.Send(Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
       },
       58},
      {"socks5 closes mid-reply",
       {kSocks5, "mail.example", 110},
       [&](peers::FakeServer& s) {
         s.ReadBytes(3).Send(Bytes({5, 0})).ReadBytes(kSocks5ConnectByName.size());
         // The first 6 of the 10 reply bytes, then a close.
         s.Send(kSocks5Ipv4Reply.substr(0, 6)).CloseConnection();
       },
       10054},
      {"http 200 with credentials and user agent",
       {kHttp, "mail.example", 110, "user", "pass", "Trovanix"},
       [&](peers::FakeServer& s) { s.ReadUntil("\r\n\r\n").Send(http200 + kGreeting); },
       0,
       "CONNECT mail.example:110 HTTP/1.0\r\nProxy-authorization: Basic dXNlcjpwYXNz\r\n"
       "User-Agent: Trovanix\r\n\r\n"},
      {"http 200 byte by byte",
       {kHttp, "mail.example", 110},
       [&](peers::FakeServer& s) {
         // Sent in small pieces. The stored reply must still equal http200 exactly, so the client
         // stops at the blank line and leaves the greeting unread.
         s.ReadUntil("\r\n\r\n").SendSplit(http200, 1, 2).Send(kGreeting);
       },
       0,
       "CONNECT mail.example:110 HTTP/1.0\r\n\r\n"},
      {"http 407",
       {kHttp, "mail.example", 110},
       [&](peers::FakeServer& s) {
         // A 407 gives 1225 and two warning lines.
         s.ReadUntil("\r\n\r\n").Send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
       },
       1225,
       "",
       2},
      {"http closes mid-reply",
       {kHttp, "mail.example", 110},
       [&](peers::FakeServer& s) {
         s.ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 Connection est").CloseConnection();
       },
       10054,
       "",
       3},
      {"http reply without an end",
       {kHttp, "mail.example", 110},
       [&](peers::FakeServer& s) {
         // A reply of 70000 bytes with no blank line fails with 58 instead of being read without
         // end.
         s.ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n" + std::string(70000, 'x'));
       },
       58},
      {"http line break in the host",
       {kHttp, "mail.example\r\nX-Injected: 1", 110},
       [&](peers::FakeServer& s) { s.Silence(); },
       87},
  };

  // Every case gets a fresh log and proxy, so warnings and received bytes belong to that case
  // alone.
  for (const FakeCase& c : cases) {
    SCOPED_TRACE(c.what);
    LogEnv env;
    peers::FakeServer proxy;
    c.script(proxy);
    ASSERT_TRUE(proxy.Start(1));
    CWSocket socket(env.app);
    std::string reply;
    // The silent case is the only one expecting 10060. Its 300 ms limit keeps the loop from
    // waiting the full three seconds.
    int code = Open(socket, c.tunnel, proxy.port(), &reply, c.code == 10060 ? 300 : 3000);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_TRUE(socket.IsCreated());
      EXPECT_EQ(ReadAll(socket), kGreeting);
      if (c.tunnel.kind == kHttp) {
        EXPECT_EQ(reply, http200);
      }
    } else {
      // A failed tunnel leaves the socket closed, not half open.
      EXPECT_FALSE(socket.IsCreated());
    }
    if (c.warnings) {
      EXPECT_EQ(testenv::CountOf(env.ReceiveLog(), "Warning: throwing CSocketException for error "),
                c.warnings);
    }
    socket.Close();
    // Waiting for the server to finish before Received is read makes sure it holds every byte the
    // client sent.
    proxy.WaitDone(1, 3000);
    if (!c.proxyReceived.empty()) {
      EXPECT_EQ(proxy.Received(), c.proxyReceived);
    }
  }
}

TEST(ProxyTunnel, ProxyThatDoesNotListenFailsLikeADirectConnect) {
  const int closedPort = peers::FreePort();
  for (Kind kind : {kSocks4, kSocks5, kHttp}) {
    // The trace shows the enum's number.
    SCOPED_TRACE(kind);
    LogEnv env;
    CWSocket socket(env.app);
    // With no one listening, each kind fails with 10061 and logs exactly one warning line.
    EXPECT_EQ(Open(socket, {kind, "10.1.2.3", 110}, closedPort), 10061);
    EXPECT_EQ(
        testenv::CountOf(env.ReceiveLog(), "Warning: throwing CSocketException for error 10061 :"),
        1);
  }
}

namespace {

// Real proxies and servers, started once for this test binary.
struct RealPeers {
  testenv::TempDir dir{false};
  std::unique_ptr<peers::TestCa> ca;
  peers::FakeServer greeter;  // the plain server behind the proxies
  peers::TlsEchoPeer tlsEcho;
  peers::MicrosocksPeer socks5;
  peers::MicrosocksPeer socks5Auth;
  peers::DantePeer dante;
  peers::TinyproxyPeer http;
  peers::TinyproxyPeer httpAuth;

  // The greeter expects a QUIT after its greeting, and the real-proxy test checks for script
  // mismatches once all its cases have run. The TLS echo peer starts only when the test CA works.
  // Every other peer reports its own failure through ok() and why().
  RealPeers() {
    greeter.Send("+OK real greeting\r\n").Expect("QUIT").Send("+OK bye\r\n");
    greeter.Start();
    ca = std::make_unique<peers::TestCa>(dir.path());
    if (ca->ok()) {
      ca->TrustForProcess();
      peers::TestCa::Cert cert = ca->Issue("mail.test");
      tlsEcho.Start(dir.path(), cert.certFile, cert.keyFile);
    }
    socks5.Start(dir.path());
    socks5Auth.Start(dir.path(), "proxyuser", "proxypass");
    dante.Start(dir.path());
    http.Start(dir.path());
    httpAuth.Start(dir.path(), "proxyuser", "proxypass");
  }

  static RealPeers& Get() {
    // Built on the first Get, shared by all tests that follow, and kept until the program ends.
    static RealPeers peers;
    return peers;
  }
};

struct RealCase {
  const char* what;
  // Refers to a peer inside the singleton, which outlives every case.
  const peers::PeerServer& proxy;
  Tunnel tunnel;
};

}  // namespace

TEST(ProxyTunnel, RealProxiesCarryAPlainSessionWithItsGreeting) {
  RealPeers& peers = RealPeers::Get();
  const int dest = peers.greeter.port();
  const RealCase cases[] = {
      {"microsocks", peers.socks5, {kSocks5, "localhost", dest}},
      {"microsocks with password",
       peers.socks5Auth,
       {kSocks5, "127.0.0.1", dest, "proxyuser", "proxypass"}},
      {"danted socks4", peers.dante, {kSocks4, "127.0.0.1", dest}},
      {"danted socks5", peers.dante, {kSocks5, "127.0.0.1", dest}},
      {"tinyproxy", peers.http, {kHttp, "127.0.0.1", dest, nullptr, nullptr, "Trovanix"}},
      {"tinyproxy with password",
       peers.httpAuth,
       {kHttp, "localhost", dest, "proxyuser", "proxypass"}},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Skips the case when that proxy failed to start.
    REQUIRE_PEER(c.proxy.ok(), c.proxy.why());
    LogEnv env;
    CWSocket socket(env.app);
    std::string reply;
    ASSERT_EQ(Open(socket, c.tunnel, c.proxy.port(), &reply), 0) << env.ReceiveLog();
    if (c.tunnel.kind == kHttp) {
      // Checks that the reply begins with a 200 status line.
      EXPECT_EQ(reply.compare(0, 13, "HTTP/1.0 200 "), 0) << reply;
    }
    // The greeting must come through the tunnel before QUIT is sent. The greeter answers QUIT with
    // its bye line.
    ASSERT_TRUE(socket.IsReadable(3000));
    char buf[64];
    int n = socket.Receive(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "+OK real greeting\r\n");
    socket.Send("QUIT\r\n", 6);
    EXPECT_EQ(ReadAll(socket, 3000), "+OK bye\r\n");
    // The proxy password must never reach the log.
    EXPECT_EQ(env.ReceiveLog().find("proxypass"), std::string::npos);
  }
  EXPECT_EQ(peers.greeter.Mismatches(), "");
}

TEST(ProxyTunnel, RealProxiesRefuseWrongCredentials) {
  RealPeers& peers = RealPeers::Get();
  const int dest = peers.greeter.port();
  struct Case {
    const char* what;
    const peers::PeerServer& proxy;
    Tunnel tunnel;
    int code;
  } cases[] = {
      {"microsocks, wrong password",
       peers.socks5Auth,
       {kSocks5, "127.0.0.1", dest, "proxyuser", "wrong"},
       5},
      {"microsocks, no credentials", peers.socks5Auth, {kSocks5, "127.0.0.1", dest}, 10061},
      {"tinyproxy, no credentials", peers.httpAuth, {kHttp, "127.0.0.1", dest}, 1225},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    REQUIRE_PEER(c.proxy.ok(), c.proxy.why());
    LogEnv env;
    CWSocket socket(env.app);
    // These are the same codes the scripted cases expect for a refused password, missing SOCKS5
    // credentials and an HTTP 407.
    EXPECT_EQ(Open(socket, c.tunnel, c.proxy.port()), c.code);
    EXPECT_FALSE(socket.IsCreated());
    std::string log = env.ReceiveLog();
    EXPECT_EQ(log.find("proxypass"), std::string::npos);
    // The wrong password must stay out of the log too.
    EXPECT_EQ(log.find("wrong"), std::string::npos);
  }
}

TEST(ProxyTunnel, RealProxiesCarryTls) {
  RealPeers& peers = RealPeers::Get();
  REQUIRE_PEER(peers.ca->ok(), "openssl command for the test CA");
  REQUIRE_PEER(peers.tlsEcho.ok(), peers.tlsEcho.why());
  const int dest = peers.tlsEcho.port();
  const RealCase cases[] = {
      {"microsocks", peers.socks5Auth, {kSocks5, "localhost", dest, "proxyuser", "proxypass"}},
      {"danted socks4", peers.dante, {kSocks4, "127.0.0.1", dest}},
      {"tinyproxy", peers.http, {kHttp, "localhost", dest}},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.what);
    REQUIRE_PEER(c.proxy.ok(), c.proxy.why());
    LogEnv env;
    CWSocket socket(env.app);
    socket.Create();
    CSSLContext context;
    ASSERT_TRUE(bvEmailFramework::CreateSSLClientContext(context));
    CSSLSocket ssl;
    // The TLS socket wraps the plain one, so the tunnel is opened through ssl and TLS then runs
    // inside it.
    ASSERT_TRUE(ssl.Create(context, socket));
    bool ok = false;
    std::string reply;
    const Tunnel& t = c.tunnel;
    switch (t.kind) {
      case kSocks4:
        ok = ssl.ConnectViaSocks4(t.host, t.port, "127.0.0.1", c.proxy.port(), 3000);
        break;
      case kSocks5:
        ok = ssl.ConnectViaSocks5(t.host, t.port, "127.0.0.1", c.proxy.port(), t.user, t.password,
                                  3000);
        break;
      case kHttp:
        ok = ssl.ConnectViaHTTPProxy(t.host, t.port, "127.0.0.1", c.proxy.port(), reply, t.user,
                                     t.password, 3000);
        break;
    }
    ASSERT_TRUE(ok) << env.ReceiveLog();
    EXPECT_EQ(ssl.Send("tunnel\n", 7), 7);
    ASSERT_TRUE(ssl.IsReadable(3000));
    char buf[64];
    int n = ssl.Receive(buf, sizeof buf);
    ASSERT_GT(n, 0);
    // The echo peer answers each line reversed, which proves the data made the round trip over
    // TLS.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "lennut\n");
    ssl.Close();
    // Closing the TLS socket also closes the plain socket it wraps.
    EXPECT_FALSE(socket.IsCreated());
  }
}
