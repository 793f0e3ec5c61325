#include "transport/WSocket.h"

#include "common/AppCore.h"
#include "peers/FakeServer.h"
#include "support/TestEnv.h"

using bvEmailFramework::CWSocket;
using bvEmailFramework::CWSocketException;

TEST(WSocket, ReadsGreetingAndSendsCommand) {
  testenv::TempDir dir;
  CAppCore app;
  app.m_strDataFolder = dir.path() + "/";
  peers::FakeServer server;
  server.Send("+OK ready\r\n").Expect("QUIT").Send("+OK bye\r\n");
  ASSERT_TRUE(server.Start());

  CWSocket socket;
  socket.Create();
  socket.ConnectWithTimeout("127.0.0.1", server.port(), 2000);
  ASSERT_TRUE(socket.IsReadable(2000));
  char buf[64];
  int n = socket.Receive(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "+OK ready\r\n");
  EXPECT_EQ(socket.Send("QUIT\r\n", 6), 6);
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Mismatches(), "");
}
