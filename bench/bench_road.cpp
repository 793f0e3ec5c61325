// The whole road of a mail: N messages of a given size in a local Dovecot
// mailbox, one engine pass of the real `trovanix` program fetching and
// delivering them to a fast SMTP sink (postfix's smtp-sink; the aiosmtpd
// sink of the tests when smtp-sink is not installed). Prints messages per
// second, milliseconds per message and the program's peak memory.
//
//   bench_road [count=1000] [size-bytes=10240] [pop3|imap|pop3s|imaps] [split] [nodb]
//
// Goals: at most 2.2 ms a message for 1,000 messages of 10 KB (twenty times
// fetchmail's rate; it needs about 44 ms a message here); peak memory below
// three times the largest message plus 20 MB. "split" runs the receive and
// the send pass as two runs and prints each; "nodb" runs without the
// fetched-mail table. BENCH_ROAD_WRAP="strace -f -c -o /tmp/x" (any
// blank-separated command line) runs the program under a tracer or profiler.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/Accounts.h"
#include "config/ConfigApp.h"
#include "peers/Dovecot.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "support/TestEnv.h"

extern char** environ;

namespace {

const char kRegistryKey[] = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";

std::string MakeMessage(size_t size, int index) {
  std::string m = "From: bench@ext.example\r\nTo: you@ext.example\r\nSubject: message " +
                  std::to_string(index) + "\r\n\r\n";
  std::string line(76, 'b');
  line += "\r\n";
  size_t n = 0;
  while (m.size() + line.size() + 2 <= size) {
    // Every 50th line begins with a dot: stuffing both ways is part of the cost.
    m += n++ % 50 == 0 ? "." + line.substr(1) : line;
  }
  if (m.size() + 2 < size) m.append(size - m.size() - 2, 'c');
  m += "\r\n";
  return m;
}

// Runs the program to its end; its exit status and peak resident memory.
bool RunProgram(const std::string& program, const std::string& option, const std::string& logPath,
                int& status, long& peakKb) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> words;
  if (const char* wrap = std::getenv("BENCH_ROAD_WRAP")) {
    std::string w;
    for (const char* p = wrap;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!w.empty()) words.push_back(w);
        w.clear();
        if (*p == '\0') break;
      } else {
        w += *p;
      }
    }
  }
  words.push_back(program);
  if (!option.empty()) words.push_back(option);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  rusage ru{};
  int raw = 0;
  if (wait4(pid, &raw, 0, &ru) != pid) return false;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  peakKb = ru.ru_maxrss;
  return true;
}

// postfix's smtp-sink on 127.0.0.1, stopped by its pid.
class PostfixSink {
 public:
  bool Start(const std::string& program, const std::string& logPath) {
    port_ = peers::FreePort();
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> argv{program};
    if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
    argv.insert(argv.end(), {where, "256"});
    return process_.Start(argv, logPath) && peers::WaitForPort(port_);
  }
  int port() const { return port_; }

 private:
  peers::Process process_;
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10240;
  const std::string mode = argc > 3 ? argv[3] : "pop3";
  bool split = false, noDatabase = false;
  for (int i = 4; i < argc; ++i) {
    split = split || std::string(argv[i]) == "split";
    noDatabase = noDatabase || std::string(argv[i]) == "nodb";
  }
  const int type = mode == "pop3"    ? 0
                   : mode == "imap"  ? 1
                   : mode == "pop3s" ? 2
                   : mode == "imaps" ? 3
                                     : -1;
  if (count < 1 || size < 200 || type < 0) {
    std::fprintf(stderr, "usage: bench_road [count] [size-bytes >= 200] [pop3|imap|pop3s|imaps]\n");
    return 2;
  }

  peers::Dovecot dovecot;
  if (!dovecot.Start()) {
    std::fprintf(stderr, "dovecot: %s\n", dovecot.error().c_str());
    return 1;
  }
  dovecot.TrustCa();
  testenv::TempDir root;  // TROVANIX_ROOT of the program while this lives

  // The sink: smtp-sink when installed, else the tests' Python sink.
  PostfixSink postfix;
  std::unique_ptr<peers::SmtpSink> pythonSink;
  int smtpPort = 0;
  std::string sinkName;
  const std::string smtpSink = testenv::FindProgram("smtp-sink");
  if (!smtpSink.empty() && postfix.Start(smtpSink, root / "smtp-sink.log")) {
    smtpPort = postfix.port();
    sinkName = "postfix smtp-sink";
  } else {
    pythonSink = std::make_unique<peers::SmtpSink>();
    if (!pythonSink->ok()) {
      std::fprintf(stderr, "no SMTP sink: neither smtp-sink nor aiosmtpd could be started\n");
      return 1;
    }
    smtpPort = pythonSink->port();
    sinkName = "aiosmtpd sink (smtp-sink is not installed; figures are bound by Python)";
  }

  const std::string user = dovecot.NewUser();
  for (int i = 0; i < count; ++i) {
    if (!dovecot.Seed(user, "m" + std::to_string(i), MakeMessage(size, i), false)) {
      std::fprintf(stderr, "seeding failed: %s\n", dovecot.error().c_str());
      return 1;
    }
  }

  const std::string data = root / "data/";
  {
    platform::RegistryStore registry;
    registry.SetString(kRegistryKey, "0099BP", data);
    CConfigApp app;
    app.m_strDataFolder = data;
    platform::MakeDirs(data);
    CMasterConfig& c = app.m_Config;
    c.m_AccessDatabase = data + "pulled.db";
    c.m_UseDatabase = noDatabase ? 0 : 1;
    c.m_SMTPServers.emplace_back("sink", "127.0.0.1", smtpPort, "pm@corp.example", 0, 0, "", "", 0,
                                 1);
    CAccounts* a = c.AddAccount("bench");
    a->m_POPHOST = "localhost";
    a->m_UID = user;
    a->m_PWD = "secret";
    a->m_SERVERTYPE = type;
    a->m_USESSL = type >= 2;
    a->m_PORT = type == 0   ? dovecot.pop3Port()
                : type == 1 ? dovecot.imapPort()
                : type == 2 ? dovecot.pop3sPort()
                            : dovecot.imapsPort();
    a->m_DEST = "alice@corp.example";
    if (!c.SaveConfig()) {
      std::fprintf(stderr, "could not write the configuration\n");
      return 1;
    }
  }

  std::printf("bench_road: %d messages of %zu bytes, %s -> trovanix (one engine pass) -> %s\n",
              count, size, mode.c_str(), sinkName.c_str());
  // "split" runs the receive pass and the send pass as two runs, to show
  // where the time goes.
  const std::vector<std::string> runs =
      split ? std::vector<std::string>{"/recv", "/send"} : std::vector<std::string>{""};
  int status = 0;
  long peakKb = 0;
  double secs = 0;
  for (const std::string& option : runs) {
    int runStatus = -1;
    long runPeak = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!RunProgram(TROVANIX_BINARY, option, root / "trovanix.out", runStatus, runPeak)) {
      std::fprintf(stderr, "could not run %s\n", TROVANIX_BINARY);
      return 1;
    }
    const double runSecs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (split)
      std::printf("  trovanix %s: %.3f s, %.3f ms a message\n", option.c_str(), runSecs,
                  runSecs * 1000.0 / count);
    secs += runSecs;
    if (runStatus != 0) status = runStatus;
    peakKb = std::max(peakKb, runPeak);
  }

  int delivered = 0, queued = 0;
  for (const auto& e : platform::ListDirectory(data + "bench")) {
    const std::string& n = e.name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".send") == 0) ++delivered;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".mail") == 0) ++queued;
  }
  const size_t left = dovecot.Messages(user).size();
  std::printf("exit status %d; delivered %d, still queued %d, left on the server %zu\n", status,
              delivered, queued, left);

  const double msPerMessage = secs * 1000.0 / count;
  // fetchmail needs about 44 ms a message here; the goal is twenty times
  // its rate, for 1,000 messages of 10 KB.
  const double goalMs = 2.2;
  std::printf("%.3f s: %.1f messages/s, %.3f ms a message\n", secs, count / secs, msPerMessage);
  std::printf(
      "goal for 1,000 messages of 10 KB: <= %.1f ms a message (20 x fetchmail's rate): %s\n",
      goalMs,
      count != 1000 || size != 10240 ? "not measured by this run"
      : msPerMessage <= goalMs       ? "MET"
                                     : "NOT MET");
  const double peakMb = static_cast<double>(peakKb) / 1024.0;
  const double limitMb = 3.0 * static_cast<double>(size) / 1048576.0 + 20.0;
  std::printf("peak memory of trovanix %.1f MB (limit 3 x largest message + 20 MB = %.1f MB): %s\n",
              peakMb, limitMb, peakMb < limitMb ? "MET" : "NOT MET");
  const bool complete = status == 0 && delivered == count && queued == 0 && left == 0;
  if (!complete)
    std::printf("the run did not deliver every message; see %s\n", (root / "trovanix.out").c_str());
  return complete ? 0 : 1;
}
