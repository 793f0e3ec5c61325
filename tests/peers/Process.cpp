/*
 * Starts and stops child processes through posix_spawn and provides loopback socket helpers. Spawn
 * serves Process::Start, which keeps a long-running child with its output appended to a log, and
 * Run, which waits for a command to finish and can capture its output through a pipe. Each child
 * leads its own process group, so stop signals go to both -pid and pid and also reach the child's
 * helpers. Process keeps one pid; Wait, Running and Stop reap it and reset pid_ to -1.
 */
#include "peers/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/TestEnv.h"

extern char** environ;

namespace peers {
namespace {

// Entries in extra replace inherited ones of the same name, compared up to '='. For example,
// inherited PATH=/bin and HOME=/root with extra PATH=/x gives HOME=/root, PATH=/x.
std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath,
            const std::vector<std::string>& env, int stdoutFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // stdin is /dev/null, so a child never waits for terminal input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    // stdout and stderr both go into the caller's pipe.
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 2);
  } else {
    // Append mode, so a restart with the same log adds to it and does not truncate it.
    const char* out = logPath.empty() ? "/dev/null" : logPath.c_str();
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a stop reaches helpers the peer started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  // An empty mask keeps the child from inheriting signals blocked in the spawning thread.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings = MergedEnv(env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH when argv[0] has no slash. The pid is returned only when the spawn
  // succeeded.
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool Process::Start(const std::vector<std::string>& argv, const std::string& logPath,
                    const std::vector<std::string>& env) {
  // Any earlier child is stopped first, so one object never tracks two pids.
  Stop();
  pid_ = Spawn(argv, logPath, env, -1);
  return pid_ > 0;
}

bool Process::Running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  // The child has exited and is now reaped, so its pid is cleared.
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool Process::WaitForLog(const std::string& logPath, const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testenv::ReadFile(logPath).find(text) != std::string::npos) return true;
    if (!Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // An exit by signal also gives -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0) {
      pid_ = -1;
      return -1;
    }
    // On time-out pid_ stays set, so Stop can still send signals.
    if (std::chrono::steady_clock::now() > deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Both the group and the pid are signalled. If the child outlives graceMs, SIGKILL follows, with
// up to 5 s more to reap it.
void Process::Stop(int graceMs) {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  if (Wait(graceMs) == -2) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    Wait(5000);
  }
  pid_ = -1;
}

int Run(const std::vector<std::string>& argv, std::string* output, int timeoutMs,
        const std::vector<std::string>& env) {
  int fds[2] = {-1, -1};
  // O_CLOEXEC keeps the read end out of the child; the dup2 onto fd 1 gives the child a copy
  // without that flag.
  if (output && pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = Spawn(argv, "", env, output ? fds[1] : -1);
  // The parent closes its write end, so read reaches EOF once the child and everything it started
  // have closed theirs.
  if (output) ::close(fds[1]);
  if (pid <= 0) {
    if (output) ::close(fds[0]);
    return -1;
  }
  if (output) {
    output->clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  // The deadline is set only after output reading has ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Binding to port 0 makes the kernel choose a port. The socket is closed at once, so another
// process can take the port before the caller uses it.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The socket is kept open and listening, so the port stays reserved and the caller owns fd.
// typeFlags can add, for example, SOCK_NONBLOCK.
int ListenOnLoopback(int& port, int backlog, int typeFlags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool WaitForPort(int port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket is made for every try, because a failed connect leaves the old one unusable.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace peers
