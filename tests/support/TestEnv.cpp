/*
 * Helpers the tests share: temporary folders that become TROVANIX_ROOT, file and log readers, and
 * searches for a secret in written text, plain or unwrapped. Also the choice of table rows and
 * steps for split runs, and runners that fork children. The children bound hangs with an alarm,
 * start work at one moment, see flock fail under a seccomp filter, or hold a lock as user 65534.
 */
#include "support/TestEnv.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"

namespace testenv {

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TempDir::TempDir(bool setRoot) : setRoot_(setRoot) {
  // mkdtemp fills in the six X's in place, so the template must be a writable array; the folder is
  // then opened to 0755 so other users, such as the child of OtherUserLock, can reach it.
  char tmpl[] = "/tmp/trvXXXXXX";
  char* p = mkdtemp(tmpl);
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
  ::chmod(path_.c_str(), 0755);
  if (setRoot_) {
    // The previous value is kept so the destructor can restore it, or unset the variable when
    // there was none.
    const char* old = std::getenv("TROVANIX_ROOT");
    hadRoot_ = old != nullptr;
    if (old) oldRoot_ = old;
    setenv("TROVANIX_ROOT", path_.c_str(), 1);
  }
}

TempDir::~TempDir() {
  if (setRoot_) {
    if (hadRoot_)
      setenv("TROVANIX_ROOT", oldRoot_.c_str(), 1);
    else
      unsetenv("TROVANIX_ROOT");
  }
  // Any value of TROVANIX_KEEP_TMP leaves the folder on disk.
  if (!std::getenv("TROVANIX_KEEP_TMP")) {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& path) {
  // Read at its size: the tests read program files of tens of megabytes at
  // every step of a loop.
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  struct stat st {};
  // An empty or unstatable file starts with no buffer, and all its bytes then come through the
  // chunk branch.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  char chunk[1 << 16];
  for (;;) {
    // Past its size (a file that grew), in chunks.
    const bool inData = got < data.size();
    const ssize_t n =
        inData ? ::read(fd, &data[got], data.size() - got) : ::read(fd, chunk, sizeof chunk);
    // A read cut by a signal is retried; end of file or an error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!inData) data.append(chunk, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Trims the buffer when the file shrank after fstat: a size of 100 with only 60 bytes read
  // leaves 60.
  data.resize(got);
  return data;
}

std::string ReadLogs(const std::string& dataFolder, const std::string& prefix) {
  std::string logs = dataFolder;
  if (!logs.empty() && logs.back() != '/') logs += '/';
  logs += "Logs/";
  std::string all;
  for (const auto& e : platform::ListDirectory(logs))
    if (e.name.rfind(prefix, 0) == 0) all += ReadFile(logs + e.name);
  return all;
}

std::vector<std::string> ReadFilesBelow(const std::string& dir,
                                        const std::vector<std::string>& except) {
  std::vector<std::string> texts;
  for (const auto& e : platform::ListDirectory(dir)) {
    const std::string path = dir + "/" + e.name;
    // Subfolders are always descended; `except` is matched against file names only, at any depth.
    if (e.isDir) {
      for (std::string& text : ReadFilesBelow(path, except)) texts.push_back(std::move(text));
    } else if (std::find(except.begin(), except.end(), e.name) == except.end()) {
      texts.push_back(path + ":\n" + ReadFile(path));
    }
  }
  return texts;
}

std::vector<std::string> SecretForms(const std::string& secret) {
  std::string encoded;
  // Each byte outside letters, digits and '-' becomes %XX in upper-case hex, so a space becomes
  // %20.
  for (unsigned char c : secret)
    encoded +=
        std::isalnum(c) || c == '-' ? std::string(1, static_cast<char>(c)) : Format("%%%02X", c);
  return {secret, encoded, CUtil().Base64EncodeString(secret)};
}

std::string Unwrapped(const std::string& text) {
  static const std::pair<const char*, const char*> kNamed[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  std::string joined;
  // Every '=', CR and LF is dropped before references are read, so a secret split over wrapped
  // lines reads as one run.
  for (char c : text)
    if (c != '=' && c != '\r' && c != '\n') joined += c;
  std::string out;
  for (size_t i = 0; i < joined.size(); ++i) {
    bool replaced = false;
    // On a named match i moves to the ';' and the loop's ++i steps past it.
    for (const auto& [name, c] : kNamed)
      if (joined.compare(i, std::strlen(name), name) == 0) {
        out += c;
        i += std::strlen(name) - 1;
        replaced = true;
        break;
      }
    const size_t end = joined.find(';', i);
    // A numeric reference counts only when its ';' lies within 12 characters; &#x41; gives 0x41
    // and is emitted as one byte, while 0 or values from 0x80 up are copied through unchanged.
    if (!replaced && joined.compare(i, 2, "&#") == 0 && end != std::string::npos && end < i + 12) {
      const bool hex = i + 2 < joined.size() && (joined[i + 2] == 'x' || joined[i + 2] == 'X');
      const long cp = std::strtol(joined.c_str() + i + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
      if (cp > 0 && cp < 0x80) {
        out += static_cast<char>(cp);
        i = end;
        replaced = true;
      }
    }
    if (!replaced) out += joined[i];
  }
  return out;
}

std::string SecretLeak(const std::string& text, const std::string& secret) {
  // A 15-character secret adds stretches starting at 0 to 3, four more needles; a secret under 12
  // characters adds none.
  constexpr size_t kStretch = 12;
  std::vector<std::string> needles = SecretForms(secret);
  for (size_t i = 0; i + kStretch <= secret.size(); ++i) needles.push_back(secret.substr(i, kStretch));
  // The raw text is searched before its unwrapped form, and the first needle found is returned.
  for (const std::string& searched : {text, Unwrapped(text)})
    for (const std::string& needle : needles)
      if (searched.find(needle) != std::string::npos) return needle;
  return std::string();
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  // Searching again from p + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

namespace {

// TROVANIX_TEST_ROWS as {k, n}; {1, 1} when it is not set.
std::pair<unsigned, unsigned> RowGroupOfThisRun() {
  const char* spec = std::getenv("TROVANIX_TEST_ROWS");
  if (spec == nullptr || *spec == '\0') return {1, 1};
  unsigned group = 0, groups = 0;
  char end = 0;
  // The trailing %c makes sscanf return 3 on extra text, so "1/2x" is rejected, as are "0/2" and
  // "3/2".
  if (std::sscanf(spec, "%u/%u%c", &group, &groups, &end) != 2 || group < 1 || group > groups) {
    ADD_FAILURE() << "TROVANIX_TEST_ROWS=" << spec << " is not k/n with 1 <= k <= n";
    return {1, 1};
  }
  return {group, groups};
}

}  // namespace

std::pair<size_t, size_t> RowGroupBounds(size_t count) {
  const auto [group, groups] = RowGroupOfThisRun();
  // Integer division spreads the rows: 10 rows in group 2 of 3 give first 3 and last 6, rows 4 to
  // 6.
  const size_t first = count * (group - 1) / groups, last = count * group / groups;
  if (groups > 1) std::printf("rows %zu to %zu of %zu\n", first + 1, last, count);
  return {first, last};
}

bool TakesStep(int step) {
  const auto [group, groups] = RowGroupOfThisRun();
  // Steps below 1 run in every group; with n = 2, group 1 takes steps 1, 3, 5 and group 2 steps 2,
  // 4, 6.
  return step < 1 || static_cast<unsigned>(step - 1) % groups == group - 1;
}

std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide from the zone whether daylight saving applies.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fixed folders come after PATH, so a program on PATH wins.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return std::string();
}

int ExitCodeInChild(const std::function<int()>& work, unsigned seconds) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it runs no atexit handlers and flushes no stdio buffers
  // copied from the parent.
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(work());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal maps as a shell does: signal 9 answers 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<int> ExitCodesTogether(const std::vector<std::function<int()>>& works,
                                   unsigned seconds) {
  int ready[2];
  // Without the pipe no child is started and every result is -1.
  if (::pipe(ready) != 0) return std::vector<int>(works.size(), -1);
  std::vector<pid_t> children;
  for (const auto& work : works) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(seconds);
      ::close(ready[1]);
      char go = 0;
      // Each child blocks until it gets its byte; end of file without one exits with 100.
      if (::read(ready[0], &go, 1) != 1) ::_exit(100);
      ::_exit(work());
    }
    children.push_back(pid);
  }
  ::close(ready[0]);
  // Closing the pipe lets every child go at once.
  const std::string go(works.size(), 'g');
  // One byte per child goes out in a single write only after all are forked; a short write reports
  // every result as -1, though each child is still reaped.
  const bool sent = ::write(ready[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
  ::close(ready[1]);
  std::vector<int> codes;
  for (const pid_t pid : children) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !sent)
      codes.push_back(-1);
    else
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return codes;
}

#if defined(__x86_64__)
constexpr __u32 kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kAuditArch = AUDIT_ARCH_AARCH64;
#else
// Here ExitCodeWithoutLocks answers kNoLockFilter without forking.
constexpr __u32 kAuditArch = 0;
#endif

int ExitCodeWithoutLocks(const std::function<int()>& work) {
  if (!kAuditArch) return kNoLockFilter;
  return ExitCodeInChild([&] {
    // Kills the process on a foreign architecture, whose call numbers differ, answers flock with
    // ENOLCK and allows every other call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // No-new-privileges must be set before an unprivileged process may install a filter; both
    // happen only in the child, so the test process keeps a working flock.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return kNoLockFilter;
    return work();
  });
}

OtherUserLock::OtherUserLock(const std::string& path) {
  int ready[2] = {-1, -1};
  // If a pipe cannot be made, no child starts and held() stays false.
  if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release_[1]);
    char held = '0';
    // Groups and gid are dropped before uid, since after setuid the process may no longer change
    // them; any failure leaves held at '0'.
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held = '1';
    }
    if (::write(ready[1], &held, 1) == 1) {
      char end;
      // Blocks until end of file, which comes when the destructor closes release_[1]; _exit then
      // drops the lock.
      while (::read(release_[0], &end, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release_[0]);
  // The ends closed above let each side see end of file; held_ is true only when the child reports
  // '1'.
  char held = '0';
  held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
  ::close(ready[0]);
}

OtherUserLock::~OtherUserLock() {
  ::close(release_[1]);
  // Reaping the child means its lock is gone before the destructor returns.
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace testenv

