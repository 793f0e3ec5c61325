/*
 * A scripted POP3 server on a background thread for tests. Start opens a loopback listener and an
 * eventfd, then Run accepts one client at a time and hands each to Serve. The setters and Mails
 * share state under mutex_; Serve copies the settings and mailbox when a session starts, so a
 * change takes effect from the next session. Every received line is recorded for Commands.
 * Deletions reach mails_ only through apply, depending on the Quit mode. The destructor sets
 * stop_, wakes the thread through the eventfd and joins it.
 */
#include "peers/ScriptedPop3.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "peers/Process.h"

namespace peers {

namespace {

constexpr int kTick = 100;  // ms between checks of the stop flag

// The text as a multi-line reply's body: lines that begin with "." doubled.
std::string Stuffed(const std::string& text) {
  // Example: "a\r\n.b" becomes "a\r\n..b\r\n", so the later ".\r\n" terminator starts its own
  // line. Text ending in '\n' gets nothing added.
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

}  // namespace

ScriptedPop3::ScriptedPop3() = default;

ScriptedPop3::~ScriptedPop3() {
  // stop_ is set before the eventfd write, so the woken thread sees it; the write makes poll
  // return without waiting a full tick.
  stop_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
  }
  // The join comes before the fds are closed, so the thread never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ScriptedPop3::Start() {
  // ListenOnLoopback fills port_. If only one of the two fds opened, the destructor closes it.
  listenFd_ = ListenOnLoopback(port_);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || wakeFd_ < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ScriptedPop3::SetMails(std::vector<Mail> mails) {
  std::lock_guard<std::mutex> lock(mutex_);
  mails_ = std::move(mails);
}

std::vector<ScriptedPop3::Mail> ScriptedPop3::Mails() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mails_;
}

void ScriptedPop3::SetQuit(Quit quit, int lateMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = quit;
  lateMs_ = lateMs;
}

void ScriptedPop3::SetTop(bool offered) {
  std::lock_guard<std::mutex> lock(mutex_);
  top_ = offered;
}

void ScriptedPop3::SetTopBreaks(bool breaks) {
  std::lock_guard<std::mutex> lock(mutex_);
  topBreaks_ = breaks;
}

void ScriptedPop3::SetRetrOnlyLine(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  retrOnly_ = std::move(line);
}

void ScriptedPop3::BreakOn(std::set<std::string> uidls) {
  std::lock_guard<std::mutex> lock(mutex_);
  breakOn_ = std::move(uidls);
}

std::vector<std::string> ScriptedPop3::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void ScriptedPop3::ClearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

void ScriptedPop3::Run() {
  while (!stop_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The poll times out each tick so stop_ is checked again; only a readable listener leads to
    // accept.
    if (::poll(fds, 2, kTick) <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Clients are served one after another; the next one waits in the backlog until this session
    // returns.
    Serve(fd);
    ::close(fd);
  }
}

void ScriptedPop3::Serve(int fd) {
  std::string input;
  // One line, without its CR LF; false when the client is gone or the
  // server stops.
  const auto readLine = [&](std::string& line) {
    for (;;) {
      // Buffered input is used first, so several commands received in one recv are handled in
      // order.
      const size_t end = input.find('\n');
      if (end != std::string::npos) {
        line = input.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        input.erase(0, end + 1);
        return true;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (stop_) return false;
      // POLLHUP lets recv return 0 and end the session when the client hangs up.
      if (::poll(fds, 2, kTick) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      input.append(buf, static_cast<size_t>(n));
    }
  };
  const auto send = [&](const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // Loops over partial sends; MSG_NOSIGNAL gives an error instead of SIGPIPE when the client
      // has gone.
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };

  std::vector<Mail> box;
  std::vector<bool> deleted;
  Quit quit;
  int lateMs;
  bool top;
  bool topBreaks;
  std::string retrOnly;
  std::set<std::string> breakOn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    box = mails_;
    deleted.assign(box.size(), false);
    quit = quit_;
    lateMs = lateMs_;
    top = top_;
    topBreaks = topBreaks_;
    retrOnly = retrOnly_;
    breakOn = breakOn_;
  }
  // The message a command names, or 0.
  const auto message = [&](const std::string& arg) {
    // Text that is not a number parses as 0 and is refused. With three mails, "2" gives 2, "4"
    // gives 0, and a deleted mail gives 0.
    const long n = std::strtol(arg.c_str(), nullptr, 10);
    return n >= 1 && static_cast<size_t>(n) <= box.size() && !deleted[static_cast<size_t>(n - 1)]
               ? static_cast<size_t>(n)
               : 0;
  };
  // Writes the surviving mails back over mails_, replacing anything a setter stored during the
  // session.
  const auto apply = [&] {
    std::vector<Mail> left;
    for (size_t i = 0; i < box.size(); ++i)
      if (!deleted[i]) left.push_back(box[i]);
    std::lock_guard<std::mutex> lock(mutex_);
    mails_ = std::move(left);
  };

  if (!send("+OK ready\r\n")) return;
  std::string line;
  while (readLine(line)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Every line is recorded, PASS included, before it is handled.
      commands_.push_back(line);
    }
    std::istringstream words(line);
    std::string verb, arg, arg2;
    words >> verb >> arg >> arg2;
    // Verbs are matched in any case; words after the second argument are ignored.
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string reply;
    // Any login is accepted.
    if (verb == "USER" || verb == "PASS" || verb == "NOOP") {
      reply = "+OK\r\n";
    } else if (verb == "STAT") {
      size_t count = 0, bytes = 0;
      for (size_t i = 0; i < box.size(); ++i)
        if (!deleted[i]) ++count, bytes += retrOnly.size() + box[i].text.size();
      reply = "+OK " + std::to_string(count) + " " + std::to_string(bytes) + "\r\n";
    } else if ((verb == "LIST" || verb == "UIDL") && arg.empty()) {
      reply = "+OK\r\n";
      for (size_t i = 0; i < box.size(); ++i)
        if (!deleted[i])
          reply += std::to_string(i + 1) + " " +
                   (verb == "LIST" ? std::to_string(retrOnly.size() + box[i].text.size())
                                   : box[i].uidl) +
                   "\r\n";
      reply += ".\r\n";
    } else if (verb == "LIST" || verb == "UIDL") {
      const size_t n = message(arg);
      reply = n == 0
                  ? "-ERR no such message\r\n"
                  : "+OK " + arg + " " +
                        (verb == "LIST" ? std::to_string(retrOnly.size() + box[n - 1].text.size())
                                        : box[n - 1].uidl) +
                        "\r\n";
    } else if (verb == "TOP" && top && topBreaks) {
      // With TOP breaking, the connection closes with no reply and no deletions applied.
      return;
    } else if (verb == "TOP" && top) {
      const size_t n = message(arg);
      if (n == 0) {
        reply = "-ERR no such message\r\n";
      } else {
        const std::string& text = box[n - 1].text;
        // Only the header and its blank line are sent, and TOP's line count is ignored; text
        // without a blank line is sent whole. When TOP is not offered, it falls through to
        // "unknown command".
        const size_t blank = text.find("\r\n\r\n");
        reply = "+OK\r\n" + Stuffed(blank == std::string::npos ? text : text.substr(0, blank + 4)) +
                ".\r\n";
      }
    } else if (verb == "RETR") {
      const size_t n = message(arg);
      if (n == 0) {
        reply = "-ERR no such message\r\n";
      } else if (breakOn.count(box[n - 1].uidl) != 0) {
        const std::string& text = box[n - 1].text;
        // Sends +OK and the first half of the mail unstuffed and without a terminator, then drops
        // the connection without applying deletions.
        send("+OK\r\n" + text.substr(0, text.size() / 2));
        return;
      } else {
        reply = "+OK\r\n" + Stuffed(retrOnly + box[n - 1].text) + ".\r\n";
      }
    } else if (verb == "DELE") {
      const size_t n = message(arg);
      if (n != 0) deleted[n - 1] = true;
      reply = n == 0 ? "-ERR no such message\r\n" : "+OK\r\n";
    } else if (verb == "RSET") {
      deleted.assign(box.size(), false);
      reply = "+OK\r\n";
    } else if (verb == "QUIT") {
      // kOk applies and says bye; kLost applies with no reply; kDropped neither applies nor
      // replies; kLate applies, waits lateMs in ticks (ending early on stop_) and then replies;
      // kNotRemoved replies with an error and applies nothing.
      switch (quit) {
        case Quit::kOk:
          apply();
          send("+OK bye\r\n");
          break;
        case Quit::kLost: apply(); break;
        case Quit::kDropped: break;
        case Quit::kLate:
          apply();
          for (int waited = 0; waited < lateMs && !stop_; waited += kTick)
            std::this_thread::sleep_for(std::chrono::milliseconds(kTick));
          send("+OK bye\r\n");
          break;
        case Quit::kNotRemoved: send("-ERR some deleted messages not removed\r\n"); break;
      }
      // Returning makes Run close the connection.
      return;
    } else {
      reply = "-ERR unknown command\r\n";
    }
    if (!send(reply)) return;
  }
}

}  // namespace peers
