#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peers/Process.h"
#include "peers/TestCa.h"

namespace peers {

// A Dovecot serving POP3, POP3S, IMAP and IMAPS on 127.0.0.1 from its own
// temporary folder, with maildir mailboxes and a passwd-file of plain
// passwords. pop3_uidl_format=%f makes a message's maildir file name its
// POP3 UIDL, so a test chooses its ids. Runs as root (the mail processes
// drop to the dovecot user); stopped by its pid.
class Dovecot {
 public:
  Dovecot();
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  // One instance per test binary, started on first use, stopped at exit.
  static Dovecot& Shared();

  bool Start();
  void Stop();
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  int pop3Port() const { return pop3Port_; }
  int pop3sPort() const { return pop3sPort_; }
  int imapPort() const { return imapPort_; }
  int imapsPort() const { return imapsPort_; }
  // The port of an account's server type: 0 POP3, 1 IMAP, 2 POP3S, 3 IMAPS.
  int PortOf(int serverType) const;
  const std::string& folder() const { return dir_; }

  // The test CA that signed the server certificate (localhost, 127.0.0.1).
  const std::string& caFile() const;
  // Points SSL_CERT_FILE at caFile() for this process.
  void TrustCa() const;

  // Adds a user with an empty maildir. (A later password change reaches
  // Dovecot only after a second; NewUser avoids the wait.)
  bool AddUser(const std::string& user, const std::string& password);
  // A user nobody else uses, with an empty mailbox and the given password.
  std::string NewUser(const std::string& password = "secret");

  // Delivers one message into the user's mailbox under `fileName` (its POP3
  // UIDL; letters, digits, '.', '-', '_'). With `keepOrder` messages are
  // numbered in the order they were seeded; without it (faster for many
  // messages) in an order of Dovecot's choosing.
  bool Seed(const std::string& user, const std::string& fileName, const std::string& content,
            bool keepOrder = true);
  // Makes Dovecot number the mailbox anew, under another UIDVALIDITY, as
  // after a migration or a rebuilt index: its index and UID list go, and
  // without `keepMails` its messages too.
  bool Renumber(const std::string& user, bool keepMails);
  // The mailbox's UIDVALIDITY; empty when doveadm cannot tell.
  std::string UidValidity(const std::string& user) const;
  // Base names (without maildir flags) of the messages in the mailbox, sorted.
  std::vector<std::string> Messages(const std::string& user) const;

  // Dovecot's own log, for failure messages.
  std::string Log() const;

 private:
  bool WriteUser(const std::string& user, const std::string& password);
  bool SyncMailbox(const std::string& user);

  std::unique_ptr<Process> process_;
  std::unique_ptr<TestCa> ca_;
  std::string dir_;
  std::string conf_;
  std::string error_;
  int pop3Port_ = 0, pop3sPort_ = 0, imapPort_ = 0, imapsPort_ = 0;
  int userCounter_ = 0;
  bool ok_ = false;
};

}  // namespace peers
