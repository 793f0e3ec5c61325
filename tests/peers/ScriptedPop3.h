#pragma once
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace peers {

// A POP3 server on 127.0.0.1 that holds a mailbox the test sets, for what a
// real server does only under load or by its own rules: QUIT answered late,
// not at all or with -ERR, ids given again once their mails are gone (or
// message numbers as ids), no TOP or a TOP that ends the session, header
// lines that only RETR gives, a session time limit that ends every session
// in the fetch of certain mails. Connections are served one after
// the other.
class ScriptedPop3 {
 public:
  struct Mail {
    std::string uidl;
    std::string text;  // CR LF line ends
  };
  enum class Quit {
    kOk,          // deletions applied, "+OK"
    kLost,        // deletions applied, the connection closed without a reply
    kDropped,     // the connection closed without a reply, nothing applied
    kLate,        // deletions applied, "+OK" after lateMs
    kNotRemoved,  // "-ERR some deleted messages not removed", nothing applied
  };

  ScriptedPop3();
  ~ScriptedPop3();
  ScriptedPop3(const ScriptedPop3&) = delete;
  ScriptedPop3& operator=(const ScriptedPop3&) = delete;

  bool Start();
  int port() const { return port_; }

  void SetMails(std::vector<Mail> mails);
  std::vector<Mail> Mails() const;
  void SetQuit(Quit quit, int lateMs = 0);
  void SetTop(bool offered);
  // Every TOP ends the session without a reply.
  void SetTopBreaks(bool breaks);
  // RETR gives this header line before each mail's own, and LIST counts it;
  // TOP leaves it out.
  void SetRetrOnlyLine(std::string line);
  // A session ends in the RETR of these mails, after part of the mail.
  void BreakOn(std::set<std::string> uidls);

  // Commands received so far, one per entry, over all connections.
  std::vector<std::string> Commands() const;
  void ClearCommands();

 private:
  void Run();
  void Serve(int fd);

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::vector<Mail> mails_;
  Quit quit_ = Quit::kOk;
  int lateMs_ = 0;
  bool top_ = true;
  bool topBreaks_ = false;
  std::string retrOnly_;
  std::set<std::string> breakOn_;
  std::vector<std::string> commands_;
};

}  // namespace peers
