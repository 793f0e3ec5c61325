#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/Process.h"
#include "support/TestEnv.h"

namespace peers {

// Options of tests/peers/smtp_sink.py (documented at the top of that file).
struct SmtpSinkOptions {
  std::vector<std::string> refuse;   // RCPT answered 550
  std::vector<std::string> forward;  // RCPT answered 251
  std::vector<std::string> busy;     // "addr" or "addr:N": RCPT answered 450 (N times)
  int rcptLimit = 0;                 // RCPT after the N-th of a transaction answered 452
  std::string rcptLimitReply;        // the reply past rcptLimit instead of the 452
  std::string dataReply;             // reply to the end of data; empty: "250 OK"
  int dataDelayMs = 0;               // the end of data answered this late
  // "STAGE", "STAGE:N" or "STAGE@I,J": 421 and close (always, N times, or
  // the I-th and J-th time STAGE is reached)
  std::vector<std::string> closing;
  std::string closingData;        // 421 and close after the data of each mail holding it
  std::vector<std::string> auth;  // LOGIN, PLAIN, CRAM-MD5, NTLM
  std::string user;
  std::string password;
  bool authRequired = false;
  bool ntlmOem = false;  // the NTLM challenge in OEM with an empty target name
  bool dsn = false;
  std::string tlsCert;  // implicit TLS when set
  std::string tlsKey;
  int lineLimit = 0;
  // The N-th DATA: its connection reset on the first line of the data, then
  // connections refused until Listen().
  int resetData = 0;
  // "addr" or "addr:N": the data of a transaction for addr reset on its
  // first line (N times), the sink listening on.
  std::vector<std::string> resetDataTo;
};

struct SinkAuth {
  std::string mechanism;
  std::string user;
  bool success = false;
};

struct SinkMail {
  std::string helo;
  bool esmtp = false;
  std::string authUser;
  std::string mailFrom;
  std::vector<std::string> mailOptions;
  std::vector<std::string> rcptTos;
  std::vector<std::vector<std::string>> rcptOptions;
  std::string data;  // DATA content after dot-unstuffing
};

// The aiosmtpd sink on 127.0.0.1, started in its own temporary folder and
// stopped by its pid. Construct it once per test binary (a lazily created
// static) and tell transactions apart by Clear() or by counting.
class SmtpSink {
 public:
  explicit SmtpSink(SmtpSinkOptions options = {});
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // Sinks of one test binary, each started on first use and stopped at exit.
  // Shared accepts every mail; SharedRefusing answers RCPT to
  // refused@corp.example and nobody@corp.example with 550; SharedFailing
  // answers every end of data with "554 5.6.0 rejected by the test".
  // At its first use in each test a shared sink is made to greet (Greets()),
  // so ok() and port() hold for that test.
  static SmtpSink& Shared();
  static SmtpSink& SharedRefusing();
  static SmtpSink& SharedFailing();

  bool ok() const { return ok_; }
  int port() const { return port_; }
  const std::string& log() const { return logPath_; }
  // What the sink wrote (its errors among it), also before a restart.
  std::string LogText() const;
  // Whether a plain sink greets a new connection with 220; one that does
  // not is stopped and started again (on its port if it is free), with a
  // line and its log on stderr. False when it does not greet then either.
  bool Greets();

  std::vector<SinkMail> Mails() const;
  std::vector<SinkAuth> Auths() const;
  // Forgets what was recorded so far.
  void Clear();
  // Listens again after a resetData stopped it; false when it does not.
  bool Listen();

  // True when /usr/bin/python3 can import aiosmtpd.
  static bool Available();

 private:
  bool Start();

  std::unique_ptr<testenv::TempDir> dir_;
  std::vector<std::string> argv_;
  std::string earlierLog_;  // the log of the runs before the last restart
  std::string checkedIn_;   // the test whose first use checked a shared sink
  Process process_;
  std::string recordPath_;
  std::string logPath_;
  int port_ = 0;
  int listened_ = 0;
  bool ok_ = false;
};

}  // namespace peers
