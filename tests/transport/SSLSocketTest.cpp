/*
 * Tests the TLS layer CSSLSocket on top of CWSocket against local servers whose certificates come
 * from a test CA: acceptance and rejection of the peer certificate and host name, the server name
 * sent in the handshake, reads served from data already buffered inside TLS, whole sends of large
 * buffers, and time-outs and Abort during and after the handshake. TlsPeers builds the CA and four
 * echo servers once and all tests share them. Client creates a plain socket, a new client context
 * and the TLS socket over them for each connection. Tests skip through REQUIRE_PEER when openssl
 * or a server is unavailable.
 */
#include "transport/net/SSLSocket.h"

#include <openssl/x509_vfy.h>

#include <fstream>
#include <memory>
#include <thread>

#include "SocketTestEnv.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "peers/ProxyPeers.h"
#include "peers/TestCa.h"

using bvEmailFramework::CreateSSLClientContext;
using bvEmailFramework::CSSLSocket;
using bvEmailFramework::CWSocket;

namespace {

// Test CA and TLS servers, made once for this test binary.
struct TlsPeers {
  testenv::TempDir dir{false};
  std::unique_ptr<peers::TestCa> ca;
  peers::TestCa::Cert good, expired, untrusted, otherName;
  peers::TlsEchoPeer goodServer, expiredServer, untrustedServer, otherNameServer;

  TlsPeers() {
    ca = std::make_unique<peers::TestCa>(dir.path());
    // Without a working CA nothing else is created; tests check ca->ok() or a server's ok() and
    // skip.
    if (!ca->ok()) return;
    // Makes this process trust the test CA, which is why certificates it issues pass verification.
    ca->TrustForProcess();
    good = ca->Issue("mail.test");
    // The test expects this certificate to be rejected as expired.
    expired = ca->Issue("old.test", -1);
    // Self-signed and outside the test CA, so the client rejects it as a self-signed leaf.
    untrusted = peers::TestCa::SelfSigned(dir.path(), "untrusted");
    otherName = IssueWithoutLocalNames("other.example");
    goodServer.Start(dir.path(), good.certFile, good.keyFile);
    expiredServer.Start(dir.path(), expired.certFile, expired.keyFile);
    untrustedServer.Start(dir.path(), untrusted.certFile, untrusted.keyFile);
    otherNameServer.Start(dir.path(), otherName.certFile, otherName.keyFile);
  }

  // A certificate of the test CA that names neither localhost nor 127.0.0.1.
  peers::TestCa::Cert IssueWithoutLocalNames(const std::string& name) {
    peers::TestCa::Cert c{dir / (name + ".pem"), dir / (name + ".key")};
    std::string csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
    std::ofstream(ext) << "subjectAltName=DNS:" << name << "\nextendedKeyUsage=serverAuth\n";
    // Makes an unencrypted key and a request with that common name.
    peers::Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.keyFile, "-out",
                csr, "-subj", "/CN=" + name});
    // Signs the request with the test CA's key, which is expected at dir/ca.key.
    peers::Run({"openssl", "x509", "-req", "-in", csr, "-CA", ca->caFile(), "-CAkey",
                dir / "ca.key", "-CAcreateserial", "-out", c.certFile, "-days", "30", "-extfile",
                ext});
    return c;
  }

  static TlsPeers& Get() {
    // A function-local static is built on first use, once even across threads, and lives until the
    // program ends, so all tests share one CA and one set of servers.
    static TlsPeers peers;
    return peers;
  }
};

// A plain socket and the TLS layer over it, with a fresh client context.
struct Client {
  CWSocket socket;
  CSSLContext context;
  // Declared after socket and context, so both exist when the constructor calls ssl.Create, and
  // ssl is destroyed before them.
  CSSLSocket ssl;
  explicit Client(CContext& log, int channel = 0) : socket(log) {
    socket.SetLogChannel(channel);
    socket.Create();
    EXPECT_TRUE(CreateSSLClientContext(context));
    EXPECT_TRUE(ssl.Create(context, socket));
  }
  std::string ReadSome(int timeoutMs = 3000) {
    // Markers instead of empty strings keep a time-out and an end of stream apart in failure
    // messages.
    if (!ssl.IsReadable(timeoutMs)) return "(nothing)";
    char buf[256];
    int n = ssl.Receive(buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "(end)";
  }
};

// Tests compare log text with OpenSSL's own wording for a verify code instead of copying that
// wording.
std::string VerifyText(long code) { return X509_verify_cert_error_string(code); }

}  // namespace

TEST(SSLSocket, VerifiesThePeerCertificateAndHostName) {
  TlsPeers& peers = TlsPeers::Get();
  REQUIRE_PEER(peers.goodServer.ok(), peers.goodServer.why());
  struct Case {
    const char* what;
    const peers::TlsEchoPeer& server;
    std::string host;
    // The rejection line is looked for in the receive log for channel 0 and in the send log for
    // channel 1.
    int channel;
    std::string reason;  // empty: the handshake succeeds
  } cases[] = {
      {"trusted, by name", peers.goodServer, "localhost", 0, ""},
      {"trusted, by address", peers.goodServer, "127.0.0.1", 1, ""},
      {"untrusted CA", peers.untrustedServer, "localhost", 0,
       VerifyText(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)},
      {"expired", peers.expiredServer, "localhost", 1, VerifyText(X509_V_ERR_CERT_HAS_EXPIRED)},
      {"wrong host name", peers.otherNameServer, "localhost", 0,
       VerifyText(X509_V_ERR_HOSTNAME_MISMATCH)},
      {"wrong address", peers.otherNameServer, "127.0.0.1", 0,
       VerifyText(X509_V_ERR_IP_ADDRESS_MISMATCH)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    REQUIRE_PEER(c.server.ok(), c.server.why());
    LogEnv env;
    Client client(env.app, c.channel);
    bool ok = client.ssl.ConnectWithTimeout(c.host, c.server.port(), 5000);
    std::string log = env.Log(c.channel);
    if (c.reason.empty()) {
      ASSERT_TRUE(ok) << log;
      EXPECT_EQ(client.ssl.Send("hello\n", 6), 6);
      // The echo peer answers with the line reversed.
      EXPECT_EQ(client.ReadSome(), "olleh\n");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(
          log.find("CSSLSocket::Connect, certificate of " + c.host + " not accepted: " + c.reason),
          std::string::npos)
          << log;
      EXPECT_EQ(client.ssl.GetLastErrorText().find(c.reason) != std::string::npos, true);
      // Nothing travels over an unverified connection.
      EXPECT_LE(client.ssl.Send("secret\n", 7), 0);
      char buf[16];
      EXPECT_LE(client.ssl.Receive(buf, sizeof buf), 0);
      // A failed handshake leaves the plain socket open; Close below shuts both layers.
      EXPECT_TRUE(client.socket.IsCreated());
    }
    client.ssl.Close();
    EXPECT_FALSE(client.socket.IsCreated());
  }
}

TEST(SSLSocket, SendsServerNameOnlyForHostNames) {
  TlsPeers& peers = TlsPeers::Get();
  REQUIRE_PEER(peers.ca->ok(), "openssl command for the test CA");
  peers::FakeServer server;
  server.UseTls(peers.good.certFile, peers.good.keyFile);
  server.Send("+OK tls\r\n").CloseConnection();
  ASSERT_TRUE(server.Start(2));
  // The server takes two connections, one per host, recorded in order for ServerName(0) and
  // ServerName(1).
  for (const char* host : {"localhost", "127.0.0.1"}) {
    LogEnv env;
    Client client(env.app);
    ASSERT_TRUE(client.ssl.ConnectWithTimeout(host, server.port(), 5000)) << env.ReceiveLog();
    EXPECT_EQ(client.ReadSome(), "+OK tls\r\n");
    client.ssl.Close();
  }
  ASSERT_TRUE(server.WaitDone(2));
  EXPECT_EQ(server.ServerName(0), "localhost");
  // An IP literal is not sent as server name, so the second connection records none.
  EXPECT_EQ(server.ServerName(1), "");
}

TEST(SSLSocket, IsReadableSeesBufferedBytesAndWholeBuffersAreSent) {
  TlsPeers& peers = TlsPeers::Get();
  REQUIRE_PEER(peers.ca->ok(), "openssl command for the test CA");
  const std::string big(4 * 1024 * 1024, 'm');
  peers::FakeServer server;
  server.UseTls(peers.good.certFile, peers.good.keyFile);
  server.Send("first\r\nsecond\r\n").ReadBytes(big.size()).Send("+OK stored\r\n").Silence();
  ASSERT_TRUE(server.Start(1));

  LogEnv env;
  Client client(env.app);
  ASSERT_TRUE(client.ssl.ConnectWithTimeout("localhost", server.port(), 5000));
  ASSERT_TRUE(client.ssl.IsReadable(3000));
  char buf[7];
  // A 7-byte buffer takes exactly "first\r\n" from the record; "second\r\n" stays decrypted inside
  // the TLS layer.
  ASSERT_EQ(client.ssl.Receive(buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "first\r\n");
  // The rest of the record waits inside the TLS layer, not on the socket.
  EXPECT_FALSE(client.socket.IsReadable(0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ssl.IsReadable(2000));
  // IsReadable must answer from buffered data instead of waiting on the socket, well under its
  // 2000 ms limit.
  EXPECT_LT(MsSince(start), 100);
  EXPECT_EQ(client.ReadSome(), "second\r\n");
  // Session tickets alone do not count as readable.
  EXPECT_FALSE(client.ssl.IsReadable(200));

  // 4 MiB in one call: Send must go on until every byte is written, since the server reads exactly
  // that many before replying.
  EXPECT_EQ(client.ssl.Send(big.data(), static_cast<int>(big.size())),
            static_cast<int>(big.size()));
  EXPECT_EQ(client.ReadSome(), "+OK stored\r\n");
  EXPECT_EQ(server.Mismatches(), "");
}

TEST(SSLSocket, StalledOrSilentPeersNeverHang) {
  TlsPeers& peers = TlsPeers::Get();
  REQUIRE_PEER(peers.ca->ok(), "openssl command for the test CA");
  LogEnv env;

  // A server that never starts the handshake.
  peers::FakeServer plainSilent;
  plainSilent.Silence();
  ASSERT_TRUE(plainSilent.Start());
  {
    Client client(env.app);
    auto start = std::chrono::steady_clock::now();
    // Handshake limit 300 ms against a server that says nothing; the 3000 ms bound leaves room for
    // scheduling.
    EXPECT_FALSE(client.ssl.ConnectWithTimeout("localhost", plainSilent.port(), 300));
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_NE(env.ReceiveLog().find("CSSLSocket::Connect, SSL handshake with localhost timed out"),
              std::string::npos);
  }
  {
    // Stopped from another thread.
    Client client(env.app);
    // With a 30-second I/O time-out and handshake limit, only Abort can end this handshake within
    // 5 s.
    client.socket.SetIoTimeout(30000);
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      client.socket.Abort();
    });
    EXPECT_FALSE(client.ssl.ConnectWithTimeout("localhost", plainSilent.port(), 30000));
    stopper.join();
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_NE(env.ReceiveLog().find("SSL handshake with localhost aborted"), std::string::npos);
  }

  // A TLS server that goes quiet, and one that never reads again.
  peers::FakeServer tlsSilent;
  tlsSilent.UseTls(peers.good.certFile, peers.good.keyFile);
  // One line, then a 3-second pause, longer than the client's 300 ms I/O time-out.
  tlsSilent.Send("+OK\r\n").Pause(3000);
  ASSERT_TRUE(tlsSilent.Start(1));
  {
    Client client(env.app);
    client.socket.SetIoTimeout(300);
    ASSERT_TRUE(client.ssl.ConnectWithTimeout("localhost", tlsSilent.port(), 5000));
    EXPECT_EQ(client.ReadSome(), "+OK\r\n");
    auto start = std::chrono::steady_clock::now();
    char buf[16];
    EXPECT_LE(client.ssl.Receive(buf, sizeof buf), 0);
    // Receive gives up after about the 300 ms I/O time-out, not after the server's pause.
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 3000);
    // No answer to the close notification: Close still returns at once.
    start = std::chrono::steady_clock::now();
    client.ssl.Close();
    EXPECT_LT(MsSince(start), 500);
  }
}

TEST(SSLSocket, HandshakeWithAPlainServerFailsWithReason) {
  LogEnv env;
  peers::FakeServer plain;
  // The plain greeting is not a TLS record, so the handshake fails instead of timing out.
  plain.Send("+OK plain greeting, no TLS here\r\n").Silence();
  ASSERT_TRUE(plain.Start(1));
  Client client(env.app, 1);
  EXPECT_FALSE(client.ssl.ConnectWithTimeout("localhost", plain.port(), 3000));
  // Channel 1 puts the failure into the send log.
  EXPECT_NE(env.SendLog().find("CSSLSocket::Connect, SSL handshake with localhost failed: "),
            std::string::npos)
      << env.SendLog();
}
