/*
 * Turns a configured command line into an argument list and starts it as a child process without a
 * shell, optionally waiting for its exit status.
 */
#include "platform/Spawn.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace platform {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> argv;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n && IsBlank(commandLine[i])) ++i;
  if (i == n) return argv;

  if (commandLine[i] == '"') {
    size_t close = commandLine.find('"', i + 1);
    if (close == std::string::npos) close = n;
    argv.push_back(commandLine.substr(i + 1, close - i - 1));
    i = close < n ? close + 1 : n;
  } else {
    size_t end = i;
    while (end < n && !IsBlank(commandLine[end])) ++end;
    argv.push_back(commandLine.substr(i, end - i));
    i = end;
  }

  while (i < n) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    // A quote toggles grouping and is dropped, and quoting may start mid-word: -f "c d"e yields
    // "-f" and "c de", and "" alone yields an empty argument.
    while (i < n && (quoted || !IsBlank(commandLine[i]))) {
      if (commandLine[i] == '"')
        quoted = !quoted;
      else
        arg += commandLine[i];
      ++i;
    }
    argv.push_back(arg);
  }
  return argv;
}

bool SpawnProcess(const std::vector<std::string>& argv, bool wait, int* status, int* error) {
  if (error) *error = 0;
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = ENOENT;
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawn takes non-const char pointers but does not change the strings; they stay valid
  // while argv lives, which covers the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The program ignores SIGPIPE for its sockets; an ignored signal would
  // stay ignored in the child, so the child gets the default back.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // A name without a slash goes through posix_spawnp, which searches PATH; a name with one is run
  // as given, relative to the current folder.
  const bool search = argv[0].find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ)
                  : ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = rc;
    return false;
  }
  if (!wait) return true;
  int st = 0;
  // Retries waitpid after a signal; any other failure stores -1 as the status but still answers
  // true, since the process did start.
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) {
      st = -1;
      break;
    }
  }
  if (status) *status = st;
  return true;
}

}  // namespace platform
