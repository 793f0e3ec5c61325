#include "peers/Dovecot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace peers {
namespace {

bool ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  std::error_code ec;
  if (::chown(path.c_str(), uid, gid) != 0) return false;
  if (!fs::is_directory(path, ec)) return true;
  for (auto& e : fs::recursive_directory_iterator(path, ec))
    if (::lchown(e.path().c_str(), uid, gid) != 0) return false;
  return true;
}

bool MailOwner(uid_t& uid, gid_t& gid) {
  struct passwd* pw = ::getpwnam("dovecot");
  if (!pw) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

std::string BaseName(const std::string& maildirName) {
  return maildirName.substr(0, maildirName.find(':'));
}

}  // namespace

Dovecot::Dovecot() = default;

Dovecot::~Dovecot() { Stop(); }

Dovecot& Dovecot::Shared() {
  // Destroyed at exit, which stops the server and removes its folder.
  static Dovecot instance;
  static bool started = instance.Start();
  (void)started;
  return instance;
}

int Dovecot::PortOf(int serverType) const {
  switch (serverType) {
    case 0: return pop3Port_;
    case 1: return imapPort_;
    case 2: return pop3sPort_;
    default: return imapsPort_;
  }
}

const std::string& Dovecot::caFile() const {
  static const std::string none;
  return ca_ ? ca_->caFile() : none;
}

void Dovecot::TrustCa() const {
  if (ca_) ca_->TrustForProcess();
}

bool Dovecot::Start() {
  Stop();
  error_.clear();
  std::string binary = testenv::FindProgram("dovecot");
  std::string doveadm = testenv::FindProgram("doveadm");
  if (binary.empty() || doveadm.empty()) {
    error_ = "dovecot is not installed";
    return false;
  }
  if (::geteuid() != 0) {
    error_ = "dovecot tests need root";
    return false;
  }
  uid_t uid;
  gid_t gid;
  if (!MailOwner(uid, gid)) {
    error_ = "no dovecot user";
    return false;
  }
  char tmpl[] = "/tmp/dvcXXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return false;
  }
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);
  fs::create_directories(dir_ + "/run");
  fs::create_directories(dir_ + "/mail");
  ChownTree(dir_ + "/mail", uid, gid);

  ca_ = std::make_unique<TestCa>(dir_);
  if (!ca_->ok()) {
    error_ = "test CA could not be created";
    return false;
  }
  TestCa::Cert cert = ca_->Issue("localhost");
  if (!std::ifstream(cert.certFile).good()) {
    error_ = "server certificate could not be created";
    return false;
  }
  fs::create_directories(dir_ + "/users");
  pop3Port_ = FreePort();
  pop3sPort_ = FreePort();
  imapPort_ = FreePort();
  imapsPort_ = FreePort();

  const std::string& T = dir_;
  std::ostringstream c;
  c << "protocols = pop3 imap\n"
    << "listen = 127.0.0.1\n"
    << "base_dir = " << T << "/run\n"
    << "state_dir = " << T << "/run/state\n"
    << "log_path = " << T << "/dovecot.log\n"
    << "ssl = yes\n"
    << "ssl_cert = <" << cert.certFile << "\n"
    << "ssl_key = <" << cert.keyFile << "\n"
    << "mail_location = maildir:" << T << "/mail/%u\n"
    << "default_internal_user = dovecot\n"
    << "default_internal_group = dovecot\n"
    << "default_login_user = dovenull\n"
    << "first_valid_uid = 1\n"
    << "auth_mechanisms = plain login cram-md5\n"
    << "disable_plaintext_auth = no\n"
    << "auth_failure_delay = 0\n"
    << "pop3_uidl_format = %f\n"
    << "mail_max_userip_connections = 100\n"
    << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << T
    << "/users/%u\n}\n"
    << "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" << T << "/mail/%u\n}\n"
    << "service pop3-login {\n  chroot =\n"
    << "  inet_listener pop3 {\n    port = " << pop3Port_ << "\n  }\n"
    << "  inet_listener pop3s {\n    port = " << pop3sPort_ << "\n    ssl = yes\n  }\n}\n"
    << "service imap-login {\n  chroot =\n"
    << "  inet_listener imap {\n    port = " << imapPort_ << "\n  }\n"
    << "  inet_listener imaps {\n    port = " << imapsPort_
    << "\n    ssl = yes\n  }\n}\n"
    // No growing delay after failed logins: tests try wrong passwords.
    << "service anvil {\n  chroot =\n"
    << "  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
  conf_ = T + "/dovecot.conf";
  std::ofstream(conf_) << c.str();

  process_ = std::make_unique<Process>();
  if (!process_->Start({binary, "-F", "-c", conf_}, T + "/dovecot.out")) {
    error_ = "dovecot could not be started";
    return false;
  }
  for (int port : {pop3Port_, pop3sPort_, imapPort_, imapsPort_}) {
    if (!WaitForPort(port, 15000)) {
      error_ = "dovecot did not listen on its ports: " + Log();
      Stop();
      return false;
    }
  }
  ok_ = true;
  return true;
}

void Dovecot::Stop() {
  if (process_) process_->Stop();
  process_.reset();
  ok_ = false;
  if (!dir_.empty() && !std::getenv("TROVANIX_KEEP_TMP")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  dir_.clear();
}

bool Dovecot::WriteUser(const std::string& user, const std::string& password) {
  // One passwd-file per user: Dovecot opens a new file at the first lookup
  // of its user, while a changed file is noticed only a second later.
  std::string path = dir_ + "/users/" + user;
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << user << ":{PLAIN}" << password << "\n";
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool Dovecot::AddUser(const std::string& user, const std::string& password) {
  if (dir_.empty()) return false;
  std::string box = dir_ + "/mail/" + user;
  for (const char* sub : {"/new", "/cur", "/tmp"}) fs::create_directories(box + sub);
  uid_t uid;
  gid_t gid;
  if (!MailOwner(uid, gid) || !ChownTree(box, uid, gid)) return false;
  return WriteUser(user, password);
}

std::string Dovecot::NewUser(const std::string& password) {
  std::string user = "user" + std::to_string(++userCounter_);
  AddUser(user, password);
  return user;
}

bool Dovecot::Seed(const std::string& user, const std::string& fileName, const std::string& content,
                   bool keepOrder) {
  std::string box = dir_ + "/mail/" + user;
  std::string tmp = box + "/tmp/" + fileName;
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) return false;
  }
  uid_t uid;
  gid_t gid;
  if (!MailOwner(uid, gid) || ::chown(tmp.c_str(), uid, gid) != 0) return false;
  if (std::rename(tmp.c_str(), (box + "/new/" + fileName).c_str()) != 0) return false;
  // Dovecot numbers the files of new/ in directory order; syncing after each
  // one makes the numbering follow the order of seeding.
  return !keepOrder || SyncMailbox(user);
}

bool Dovecot::SyncMailbox(const std::string& user) {
  std::string doveadm = testenv::FindProgram("doveadm");
  std::string out;
  if (Run({doveadm, "-c", conf_, "mailbox", "status", "-u", user, "messages", "INBOX"}, &out,
          30000) == 0)
    return true;
  error_ = "doveadm failed: " + out;
  return false;
}

bool Dovecot::Renumber(const std::string& user, bool keepMails) {
  const std::string box = dir_ + "/mail/" + user;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(box, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("dovecot-uidlist", 0) == 0 || name.rfind("dovecot.index", 0) == 0)
      fs::remove(e.path(), ec);
  }
  if (!keepMails)
    for (const char* sub : {"/new", "/cur"})
      for (auto& e : fs::directory_iterator(box + sub, ec)) fs::remove(e.path(), ec);
  return !ec;
}

std::string Dovecot::UidValidity(const std::string& user) const {
  std::string out;
  if (Run({testenv::FindProgram("doveadm"), "-c", conf_, "mailbox", "status", "-u", user,
           "uidvalidity", "INBOX"},
          &out, 30000) != 0)
    return std::string();
  const size_t at = out.find("uidvalidity=");
  if (at == std::string::npos) return std::string();
  const size_t from = at + 12;
  return out.substr(from, out.find_first_not_of("0123456789", from) - from);
}

std::vector<std::string> Dovecot::Messages(const std::string& user) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const char* sub : {"/new", "/cur"})
    for (auto& e : fs::directory_iterator(dir_ + "/mail/" + user + sub, ec))
      names.push_back(BaseName(e.path().filename().string()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string Dovecot::Log() const {
  return testenv::ReadFile(dir_ + "/dovecot.log") + testenv::ReadFile(dir_ + "/dovecot.out");
}

}  // namespace peers
