#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/Process.h"
#include "support/TestEnv.h"

namespace peers {

// A private Postfix on 127.0.0.1, run as root from its own temporary folder
// (its own configuration, queue and data folders, no chroot) and stopped by
// the pid of its master. Its smtpd takes mail for the relay domain
// `domain`, whose valid recipients are `recipients` (a texthash map; any
// other gets "550 5.1.1 ... User unknown"), and relays what it took to
// 127.0.0.1:`relayPort`, where a test's SmtpSink counts the deliveries.
// The error limits are Postfix's defaults ("421 4.7.0 Error: too many
// errors" after 20 refusals in one session); only the delay it adds to
// each reply after the tenth error is switched off, to keep tests fast.
// With a `filterPort`, each mail goes through the before-queue content
// filter listening there (smtpd_proxy_filter): a mail the filter took is
// done, and Postfix passes the filter's replies on, ending the session
// after a 421.
class Postfix {
 public:
  // `hardErrorLimit`: the refusals after which a session is closed with
  // "421 ... too many errors" (0: Postfix's default, 20).
  // `messageSizeLimit`: the bytes over which a mail is refused with 552
  // (0: Postfix's default, 10 MB).
  Postfix(int relayPort, const std::vector<std::string>& recipients,
          const std::string& domain = "corp.example", int filterPort = 0, int hardErrorLimit = 0,
          long long messageSizeLimit = 0);
  ~Postfix();
  Postfix(const Postfix&) = delete;
  Postfix& operator=(const Postfix&) = delete;

  // Whether this machine can run one: the postfix package, and root.
  static bool Available();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // Waits until every mail Postfix took has left its queue for the relay;
  // false when one is still queued after `timeoutMs`.
  bool WaitForEmptyQueue(int timeoutMs = 30000) const;

  // "postfix stop"; returns once no process of this instance is left, so
  // that each session it had open is ended without a reply.
  void Stop();
  // Starts it again on the same port and queue; false when it does not
  // listen.
  bool Start();

  // Postfix's own log, for failure messages.
  std::string Log() const;

 private:
  bool Configure(int relayPort, const std::vector<std::string>& recipients,
                 const std::string& domain, int filterPort, int hardErrorLimit,
                 long long messageSizeLimit);

  testenv::TempDir dir_{false};
  std::string daemons_;
  std::unique_ptr<Process> master_;
  int port_ = 0;
  bool ok_ = false;
  std::string error_;
};

}  // namespace peers
