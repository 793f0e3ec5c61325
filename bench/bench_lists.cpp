// Reads what a hostile mailbox server may send in one reply from a
// scripted local server and prints how long each took: a UIDL and a LIST
// listing of N lines, and an IMAP response line of M empty literals.
//
//   bench_lists [lines=200000] [literals=200000]
//
// Both grow linearly with their size.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ConfigApp.h"
#include "peers/FakeServer.h"
#include "support/TestEnv.h"
#include "transport/mailbox/Pop3Connection.h"

using bvEmailFramework::CPop3Connection;

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Plays a login, STAT, UIDL and LIST exchange from a scripted server. Only ListUniqueIds and
// ListMessageSizes are timed. With lines=2 the UIDL reply is "+OK", "1 id1", "2 id2", ".".
bool Pop3Listings(CConfigApp& app, int lines) {
  std::string uidl = "+OK\r\n", list = "+OK\r\n";
  for (int n = 1; n <= lines; ++n) {
    uidl += std::to_string(n) + " id" + std::to_string(n) + "\r\n";
    list += std::to_string(n) + " 1000\r\n";
  }
  uidl += ".\r\n";
  list += ".\r\n";
  peers::FakeServer s;
  // The expectations are met in order, so the connection must send these commands in this
  // sequence.
  s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
  s.Expect("STAT").Send("+OK " + std::to_string(lines) + " 1000\r\n");
  s.Expect("UIDL").Send(uidl).Expect("LIST").Send(list);
  if (!s.Start()) return false;
  CPop3Connection c(app);
  c.SetTimeout(60000);
  if (!c.Connect("127.0.0.1", "u", "p", s.port(), 1)) return false;
  auto start = std::chrono::steady_clock::now();
  if (!c.ListUniqueIds()) return false;
  std::printf("UIDL  %d lines (%zu bytes): %.1f ms\n", lines, uidl.size(), MsSince(start));
  start = std::chrono::steady_clock::now();
  if (!c.ListMessageSizes()) return false;
  std::printf("LIST  %d lines (%zu bytes): %.1f ms\n", lines, list.size(), MsSince(start));
  std::string id;
  unsigned int size = 0;
  // Checking the last entry shows that the whole listing was parsed and none of it was lost.
  return c.GetUniqueId(lines, id) && id == "id" + std::to_string(lines) &&
         c.GetMessageSize(lines, size) && size == 1000;
}

// One FETCH line whose RFC822.SIZE follows `literals` empty literals; the size 1234 is only found
// after all of them are passed.
bool ImapLiterals(CConfigApp& app, int literals) {
  std::string line = "* 1 FETCH (X";
  // Each "{0}\r\n" is 5 bytes; 200,000 of them make 1,000,000 bytes.
  for (int i = 0; i < literals; ++i) line += "{0}\r\n";
  line += " RFC822.SIZE 1234)\r\n";
  peers::FakeServer s;
  s.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK\r\n");
  s.Expect("a002 select inbox").Send("a002 OK\r\n");
  s.Expect("a003 fetch 1:* uid").Send("* 1 FETCH (UID 5)\r\na003 OK\r\n");
  s.Expect("a004 uid fetch 5 rfc822.size").Send(line + "a004 OK\r\n");
  if (!s.Start()) return false;
  CPop3Connection c(app);
  c.SetTimeout(60000);
  int count = 0;
  // Login, select and the UID fetch happen here, outside the timing. The a004 command needs the
  // UID 5 that message 1 was given.
  if (!c.Connect("127.0.0.1", "u", "p", s.port(), 2) || !c.StatisticsIMAP(count)) return false;
  const auto start = std::chrono::steady_clock::now();
  int size = 0;
  const bool ok = c.GetMessageSizeIMAP(1, size) && size == 1234;
  std::printf("IMAP  one line of %d empty literals (%zu bytes): %.1f ms\n", literals, line.size(),
              MsSince(start));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // No range check; atoi yields 0 for text that is not a number.
  const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int literals = argc > 2 ? std::atoi(argv[2]) : 200000;
  testenv::TempDir dir;
  CConfigApp app;
  app.m_strDataFolder = dir.path() + "/";
  bool ok = Pop3Listings(app, lines);
  if (!ok) std::printf("the listings were not read\n");
  // Runs even after the listings fail; the exit is 1 if either part fails.
  if (!ImapLiterals(app, literals)) {
    std::printf("the literals were not read\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
