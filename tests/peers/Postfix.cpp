/*
 * Runs a private Postfix instance as root from a temporary folder. It relays mail from a local
 * smtpd port to a relay host on 127.0.0.1. Configure writes main.cf, master.cf and a recipient
 * map, then runs postfix check. Start launches the master and waits for its port, and Stop shuts
 * it down and waits for the whole process group. Configure must succeed before Start or Stop,
 * since it creates master_. WaitForEmptyQueue and Log read the queue and log files the instance
 * writes.
 */
#include "peers/Postfix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace peers {
namespace {

std::string DaemonDirectory() {
  std::string out;
  const std::string postconf = testenv::FindProgram("postconf");
  // postconf -dh prints the default value alone; an empty result makes Available false.
  if (postconf.empty() || Run({postconf, "-dh", "daemon_directory"}, &out, 30000) != 0)
    return std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The services of a master.cf that a relay needs, none in a chroot.
const char* kServices =
    "pickup    unix  n       -       n       60      1       pickup\n"
    "cleanup   unix  n       -       n       -       0       cleanup\n"
    "qmgr      unix  n       -       n       300     1       qmgr\n"
    "rewrite   unix  -       -       n       -       -       trivial-rewrite\n"
    "bounce    unix  -       -       n       -       0       bounce\n"
    "defer     unix  -       -       n       -       0       bounce\n"
    "trace     unix  -       -       n       -       0       bounce\n"
    "verify    unix  -       -       n       -       1       verify\n"
    "flush     unix  n       -       n       1000?   0       flush\n"
    "proxymap  unix  -       -       n       -       -       proxymap\n"
    "smtp      unix  -       -       n       -       -       smtp\n"
    "relay     unix  -       -       n       -       -       smtp\n"
    "showq     unix  n       -       n       -       -       showq\n"
    "error     unix  -       -       n       -       -       error\n"
    "retry     unix  -       -       n       -       -       error\n"
    "discard   unix  -       -       n       -       -       discard\n"
    "anvil     unix  -       -       n       -       1       anvil\n"
    "scache    unix  -       -       n       -       1       scache\n"
    "postlog   unix-dgram n  -       n       -       1       postlogd\n";

// Whether a process of the group is still running (a zombie is not).
bool GroupAlive(pid_t group) {
  // Scans /proc for any process of the group; entries without a readable stat file are skipped.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string stat = testenv::ReadFile(entry.path().string() + "/stat");
    // The command name in parentheses may itself hold spaces or parentheses. So the fields are
    // read after the last ')': state, parent pid, then process group.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    char state = 0;
    long parent = 0, pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') return true;
  }
  return false;
}

}  // namespace

bool Postfix::Available() {
  // Needs root, the postfix program, a daemon directory and a postfix user.
  return ::geteuid() == 0 && !testenv::FindProgram("postfix").empty() &&
         !DaemonDirectory().empty() && ::getpwnam("postfix") != nullptr;
}

Postfix::Postfix(int relayPort, const std::vector<std::string>& recipients,
                 const std::string& domain, int filterPort, int hardErrorLimit,
                 long long messageSizeLimit) {
  // Start runs only when Configure succeeded.
  ok_ = Configure(relayPort, recipients, domain, filterPort, hardErrorLimit, messageSizeLimit) &&
        Start();
}

Postfix::~Postfix() {
  // SIGTERM to the master's process group: the master ends its services.
  if (master_) master_->Stop();
}

bool Postfix::Configure(int relayPort, const std::vector<std::string>& recipients,
                        const std::string& domain, int filterPort, int hardErrorLimit,
                        long long messageSizeLimit) {
  if (!Available()) return error_ = "postfix is not installed, or not run as root", false;
  daemons_ = DaemonDirectory();
  const std::string T = dir_.path();
  const std::string conf = T + "/conf";
  ::chmod(T.c_str(), 0755);
  for (const char* sub : {"/conf", "/queue", "/data"}) fs::create_directories(T + sub);
  const struct passwd* owner = ::getpwnam("postfix");
  // owner is not null here because Available already checked getpwnam("postfix").
  if (::chown((T + "/data").c_str(), owner->pw_uid, owner->pw_gid) != 0)
    return error_ = "cannot hand the data folder to postfix", false;

  port_ = FreePort();
  std::ostringstream map;
  // Each recipient becomes an "address OK" line. Through relay_recipient_maps, only these
  // addresses are accepted for the relay domain.
  for (const std::string& recipient : recipients) map << recipient << " OK\n";
  testenv::WriteFile(conf + "/recipients", map.str());
  std::ostringstream main;
  main << "compatibility_level = 3.6\n"
       << "config_directory = " << conf << "\n"
       << "queue_directory = " << T << "/queue\n"
       << "data_directory = " << T << "/data\n"
       << "daemon_directory = " << daemons_ << "\n"
       << "maillog_file = " << T << "/maillog\n"
       << "maillog_file_prefixes = " << T << "\n"
       << "myhostname = postfix.test\n"
       << "mydomain = test\n"
       << "mydestination =\n"
       << "alias_maps =\n"
       << "alias_database =\n"
       << "inet_interfaces = 127.0.0.1\n"
       << "inet_protocols = ipv4\n"
       << "mynetworks = 127.0.0.0/8\n"
       << "relay_domains = " << domain << "\n"
       << "relay_recipient_maps = texthash:" << conf << "/recipients\n"
       << "relayhost = [127.0.0.1]:" << relayPort << "\n"
       << "smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination\n"
       << "smtpd_error_sleep_time = 0\n";
  // A zero for any of these three leaves the setting out, so Postfix keeps its default.
  if (filterPort) main << "smtpd_proxy_filter = 127.0.0.1:" << filterPort << "\n";
  if (hardErrorLimit) main << "smtpd_hard_error_limit = " << hardErrorLimit << "\n";
  if (messageSizeLimit) main << "message_size_limit = " << messageSizeLimit << "\n";
  testenv::WriteFile(conf + "/main.cf", main.str());
  // The smtpd on the free port comes first, followed by the fixed services.
  testenv::WriteFile(conf + "/master.cf",
                     "127.0.0.1:" + std::to_string(port_) + " inet n - n - - smtpd\n" + kServices);

  // "check" makes the queue folders with the owners Postfix wants.
  std::string out;
  if (Run({testenv::FindProgram("postfix"), "-c", conf, "check"}, &out, 60000) != 0)
    return error_ = "postfix check failed: " + out + Log(), false;
  // master_ exists only after a successful Configure; Start and Stop use it.
  master_ = std::make_unique<Process>();
  return true;
}

bool Postfix::Start() {
  const std::string T = dir_.path();
  // -d keeps the master in the foreground so master_ tracks its pid.
  if (!master_->Start({daemons_ + "/master", "-c", T + "/conf", "-d"}, T + "/master.out"))
    return error_ = "the postfix master could not be started", false;
  if (!WaitForPort(port_, 15000)) {
    error_ = "postfix did not listen: " + Log();
    // On failure the master is stopped so no instance is left running.
    master_->Stop();
    return false;
  }
  return true;
}

void Postfix::Stop() {
  // The master's pid also serves as its process group, which GroupAlive checks after the master
  // exits.
  const pid_t group = master_ ? master_->pid() : -1;
  if (group <= 0) return;
  Run({testenv::FindProgram("postfix"), "-c", dir_.path() + "/conf", "stop"}, nullptr, 30000);
  // postfix stop asks the master to end. When Wait returns -2 within the 15 s, Process::Stop ends
  // it instead.
  if (master_->Wait(15000) == -2) master_->Stop();
  // The master ends its services with a signal to its process group.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls every 20 ms, for up to 15 s, until no live process remains in the group.
  while (GroupAlive(group) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool Postfix::WaitForEmptyQueue(int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool empty = true;
    std::error_code ec;
    // A missing queue folder sets ec and yields no entries, so it counts as empty. The scan stops
    // at the first regular file.
    for (const char* queue : {"maildrop", "incoming", "active", "deferred", "hold"})
      for (auto it = fs::recursive_directory_iterator(dir_.path() + "/queue/" + queue, ec);
           empty && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) empty = false;
    if (empty) return true;
    // The scan runs once before the deadline is checked, so a timeout of 0 still checks the queue
    // once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string Postfix::Log() const {
  // Postfix's mail log, followed by the master's own output.
  return testenv::ReadFile(dir_.path() + "/maillog") +
         testenv::ReadFile(dir_.path() + "/master.out");
}

}  // namespace peers
