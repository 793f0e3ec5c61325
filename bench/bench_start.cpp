// The start time of the real `trovanix` program: `trovanix /recv` on an
// empty configuration (a main file without accounts), run many times in a
// temporary root. Prints the median and the mean wall-clock milliseconds of
// each binary given, so a build can be compared with an older one:
//
//   bench_start [runs=100] [binary ...]      (default: the binary built)
//
// Goal: the console (Qt) adds nothing to an engine run, within 5 ms of the
// program before it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "support/TestEnv.h"

extern char** environ;

namespace {

// Milliseconds from spawning `binary /recv` to its end; -1 when it failed.
double RunOnce(const std::string& binary) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("/recv"), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  std::vector<std::string> binaries(argv + std::min(argc, 2), argv + argc);
  if (binaries.empty()) binaries.push_back(TROVANIX_BINARY);

  testenv::TempDir root;  // also TROVANIX_ROOT
  const std::string data = root / "var/lib/brivane/Quorvex Trovanix 2008/";
  platform::MakeDirs(data);
  testenv::WriteFile(data + "QuorvexTrovanix.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trovx/>\n");

  // Warm the caches, then alternate the binaries so that drift hits all alike.
  std::vector<std::vector<double>> times(binaries.size());
  for (const auto& binary : binaries)
    for (int i = 0; i < 3; ++i)
      if (RunOnce(binary) < 0) {
        std::fprintf(stderr, "bench_start: %s /recv did not run cleanly\n", binary.c_str());
        return 1;
      }
  for (int i = 0; i < runs; ++i)
    for (size_t b = 0; b < binaries.size(); ++b) {
      const double ms = RunOnce(binaries[b]);
      if (ms < 0) {
        std::fprintf(stderr, "bench_start: %s /recv failed\n", binaries[b].c_str());
        return 1;
      }
      times[b].push_back(ms);
    }

  std::printf("trovanix /recv on an empty configuration, %d runs each\n", runs);
  for (size_t b = 0; b < binaries.size(); ++b) {
    std::vector<double>& t = times[b];
    std::sort(t.begin(), t.end());
    const double mean = std::accumulate(t.begin(), t.end(), 0.0) / t.size();
    std::printf("  %-50s median %6.2f ms  mean %6.2f ms\n", binaries[b].c_str(), t[t.size() / 2],
                mean);
  }
  return 0;
}
