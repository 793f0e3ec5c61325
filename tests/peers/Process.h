#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace peers {

// A child process started without a shell and stopped by its pid.
class Process {
 public:
  Process() = default;
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

  // Starts argv[0] (a path) with argv; stdout and stderr go to `logPath`
  // (or /dev/null). `env` entries "NAME=value" are added to the environment.
  bool Start(const std::vector<std::string>& argv, const std::string& logPath = "",
             const std::vector<std::string>& env = {});
  // SIGTERM, up to `graceMs` to exit, then SIGKILL. Reaps the child.
  void Stop(int graceMs = 5000);
  // Waits for exit; returns the exit status (or -1), or -2 on time-out.
  int Wait(int timeoutMs);
  bool Running();
  // Waits until the file at `logPath` holds `text`; false when the process
  // ends or `timeoutMs` passes first.
  bool WaitForLog(const std::string& logPath, const std::string& text, int timeoutMs);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to completion; returns its exit status (-1 when it could
// not run). Output goes to `output` when given.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutMs = 120000,
        const std::vector<std::string>& env = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A socket listening on a free port of 127.0.0.1 (`type_flags` added to
// SOCK_STREAM | SOCK_CLOEXEC), its port in `port`; -1 when that failed.
int ListenOnLoopback(int& port, int backlog = 8, int typeFlags = 0);

// Waits until 127.0.0.1:port accepts a connection.
bool WaitForPort(int port, int timeoutMs = 10000);

}  // namespace peers
