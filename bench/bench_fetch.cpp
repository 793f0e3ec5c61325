// Fetches N messages of a given size from a local Dovecot over POP3, POP3S,
// IMAP and IMAPS and prints messages per second and the peak memory.
//
//   bench_fetch [count=20] [size-bytes=5242880] [modes=pop3,pop3s,imap,imaps]
//
// Peak memory must stay below three times the largest message plus 20 MB.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "config/ConfigApp.h"
#include "peers/Dovecot.h"
#include "support/TestEnv.h"
#include "transport/mailbox/Pop3Connection.h"

using bvEmailFramework::CPop3Connection;

namespace {

// Builds a message of exactly `size` bytes. It writes the headers, then 78-byte lines (76 'b' plus
// CRLF) while a closing CRLF still fits after them, then pads with 'c'. Example, size 200, index
// 0: the headers are 68 bytes; one line makes 146; a second would pass 198, so 52 'c' and CRLF end
// at 200.
std::string MakeMessage(size_t size, int index) {
  std::string m = "From: bench@example.org\r\nTo: you@example.org\r\nSubject: message " +
                  std::to_string(index) + "\r\n\r\n";
  std::string line(76, 'b');
  line += "\r\n";
  size_t n = 0;
  // A dotted line replaces the first 'b' instead of adding a byte, so every line stays 78 bytes
  // and the total stays exact.
  while (m.size() + line.size() + 2 <= size) {
    // Every 50th line begins with a dot, so un-stuffing is part of the cost.
    if (n++ % 50 == 0)
      m += "." + line.substr(1);
    else
      m += line;
  }
  // The minimum of 200 checked in main keeps this subtraction from wrapping below the header
  // length.
  m.append(size - m.size() - 2, 'c');
  m += "\r\n";
  return m;
}

// A protocol of 1 selects the POP3 port, Statistics and Retrieve; 2 selects the IMAP ones; ssl
// picks the secure port and turns on SSL.
struct Mode {
  std::string name;
  int protocol;
  bool ssl;
};

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 20;
  // Default 5 << 20 = 5,242,880 bytes (5 MiB).
  size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5u << 20;
  std::string modeList = argc > 3 ? argv[3] : "pop3,pop3s,imap,imaps";
  if (count < 1 || size < 200) {
    std::fprintf(stderr, "usage: bench_fetch [count] [size-bytes >= 200] [modes]\n");
    return 2;
  }

  peers::Dovecot dovecot;
  if (!dovecot.Start()) {
    std::fprintf(stderr, "dovecot: %s\n", dovecot.error().c_str());
    return 1;
  }
  dovecot.TrustCa();
  testenv::TempDir dir;
  CConfigApp app;
  app.m_strDataFolder = dir.path() + "/";

  std::vector<Mode> modes;
  std::stringstream ss(modeList);
  // Unknown names are skipped silently; if no name is known, nothing is measured and the exit is
  // 0.
  for (std::string m; std::getline(ss, m, ',');) {
    if (m == "pop3")
      modes.push_back({m, 1, false});
    else if (m == "pop3s")
      modes.push_back({m, 1, true});
    else if (m == "imap")
      modes.push_back({m, 2, false});
    else if (m == "imaps")
      modes.push_back({m, 2, true});
  }

  std::printf("bench_fetch: %d messages of %zu bytes per mode\n", count, size);
  bool allOk = true;
  for (const Mode& mode : modes) {
    // A new user per mode, so each mailbox holds only this mode's `count` messages.
    std::string user = dovecot.NewUser();
    for (int i = 0; i < count; ++i) {
      if (!dovecot.Seed(user, "m" + std::to_string(i), MakeMessage(size, i), false)) {
        std::fprintf(stderr, "seeding failed: %s\n", dovecot.error().c_str());
        return 1;
      }
    }
    CPop3Connection c(app);
    c.SetTimeout(60000);
    if (mode.ssl) {
      c.m_bUseSSL = 1;
      c.SetSSLMode(1);
    }
    int port = mode.protocol == 1 ? (mode.ssl ? dovecot.pop3sPort() : dovecot.pop3Port())
                                  : (mode.ssl ? dovecot.imapsPort() : dovecot.imapPort());
    // Reset before connecting, so seeding and earlier modes do not count; if it fails, the figure
    // is the whole process's peak, as the report then says.
    bool resetOk = ResetPeakRss();
    auto start = std::chrono::steady_clock::now();
    if (!c.Connect("localhost", user, "secret", port, mode.protocol)) {
      std::fprintf(stderr, "%s: connect failed: %s\n", mode.name.c_str(),
                   c.GetLastErrorText().c_str());
      return 1;
    }
    int n = 0;
    long long sizeSum = 0;
    // If counting fails, nothing is fetched, `fetched` stays 0 and the run fails.
    bool counted = mode.protocol == 1 ? c.Statistics(n, sizeSum) : c.StatisticsIMAP(n);
    int fetched = 0;
    for (int k = 1; counted && k <= n; ++k) {
      CFetchedMail mail;
      bool ok;
      if (mode.protocol == 1) {
        ok = c.Retrieve(k, mail);
      } else {
        int s = 0;
        // IMAP retrieval takes the size that GetMessageSizeIMAP reports first.
        ok = c.GetMessageSizeIMAP(k, s) && c.RetrieveIMAP(k, mail, s);
      }
      // Only a message whose length equals the seeded size counts as fetched.
      if (ok && mail.GetLength() == size) ++fetched;
    }
    c.DisConnect(mode.protocol);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-6s %d/%d fetched in %.3f s: %.1f messages/s, %.1f MB/s\n", mode.name.c_str(),
                fetched, count, secs, fetched / secs,
                static_cast<double>(fetched) * static_cast<double>(size) / secs / 1048576.0);
    if (fetched != count) allOk = false;
    double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
    // At the default 5 MiB: 3 × 5 + 20 = 35 MB.
    double limitMb = 3.0 * static_cast<double>(size) / 1048576.0 + 20.0;
    bool memoryOk = peakMb < limitMb;
    std::printf("%-6s peak memory %s%.1f MB, limit 3 x largest message + 20 MB = %.1f MB: %s\n",
                mode.name.c_str(), resetOk ? "while fetching " : "of the process ", peakMb, limitMb,
                memoryOk ? "OK" : "EXCEEDED");
    if (!memoryOk) allOk = false;
  }
  return allOk ? 0 : 1;
}
