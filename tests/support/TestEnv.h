#pragma once
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

// True when the tests run under CI (CI=true): a missing peer fails there.
bool UnderCi();

// A temporary folder (short path, removed at destruction) that also becomes
// TROVANIX_ROOT while the object lives.
class TempDir {
 public:
  explicit TempDir(bool setRoot = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
  std::string oldRoot_;
  bool hadRoot_ = false;
  bool setRoot_;
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);

// Everything written to the log files in "<dataFolder>/Logs" whose names
// begin with `prefix` ("trovanixreceive_", "trovanixsend_", "Trovanix_").
std::string ReadLogs(const std::string& dataFolder, const std::string& prefix);

// The path and contents of every file below `dir`, each as one text, but
// those whose names are in `except`.
std::vector<std::string> ReadFilesBelow(const std::string& dir,
                                        const std::vector<std::string>& except);

// The forms a secret must not stand in anywhere: as typed, percent-encoded
// (all but letters, digits and "-") and in Base64.
std::vector<std::string> SecretForms(const std::string& secret);

// `text` as a wrapped or escaped secret shows whole in it: without "=" and
// line breaks, and HTML character references read as their characters.
std::string Unwrapped(const std::string& text);

// What of `secret` stands in `text`, as it is or unwrapped: one of its
// forms (SecretForms) or any 12-character stretch of it; empty when none.
std::string SecretLeak(const std::string& text, const std::string& secret);

// Milliseconds since `start`: a time bound on it prints what it measured.
inline long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Number of times `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);

template <typename Row>
struct RowRange {
  Row* first;
  Row* last;
  Row* begin() const { return first; }
  Row* end() const { return last; }
};
// [first, last) of `count` rows for this run (RowGroup).
std::pair<size_t, size_t> RowGroupBounds(size_t count);
// The rows of a table test that this run takes: all of them, or with
// TROVANIX_TEST_ROWS=k/n (a CTest entry for each group of a long table's
// rows) the k-th of n about equal groups, in order.
template <typename Row, size_t N>
RowRange<Row> RowGroup(Row (&rows)[N]) {
  const auto [first, last] = RowGroupBounds(N);
  return {rows + first, rows + last};
}
// A test that kills its work at every step in turn, until a run is no
// longer cut, takes every n-th step of them instead, so that each group
// still reaches the end.
bool TakesStep(int step);

// A local date and time (month 1-12), daylight saving as the zone has it.
std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second = 0);

// Path of a program on PATH or in /usr/sbin, /usr/lib/..., or empty.
std::string FindProgram(const std::string& name);

// Runs `work` in a forked child that an alarm ends after `seconds`, so a
// hang fails the test instead of stopping it: the child's exit code (what
// `work` answered), or 128 plus the signal that ended it (SIGALRM: it hung).
int ExitCodeInChild(const std::function<int()>& work, unsigned seconds = 60);
// Runs each of `works` in a forked child of its own, all let go at once,
// each ended by an alarm after `seconds`: their exit codes as above, in
// order.
std::vector<int> ExitCodesTogether(const std::vector<std::function<int()>>& works,
                                   unsigned seconds = 60);

// Runs `work` in a forked child where every flock fails with ENOLCK, as in
// a folder on NFS without a lock service: the exit code of `work`, or
// kNoLockFilter when the filter cannot be set on this machine.
constexpr int kNoLockFilter = 98;
int ExitCodeWithoutLocks(const std::function<int()>& work);

// A process of user 65534 that creates (where it may) and locks `path` as
// the program does, and holds the lock while the object lives.
class OtherUserLock {
 public:
  explicit OtherUserLock(const std::string& path);
  ~OtherUserLock();
  OtherUserLock(const OtherUserLock&) = delete;
  OtherUserLock& operator=(const OtherUserLock&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

}  // namespace testenv

// Skips the test when a peer is missing; fails under CI instead.
#define REQUIRE_PEER(ok, what)                                                   \
  do {                                                                           \
    if (!(ok)) {                                                                 \
      if (::testenv::UnderCi()) FAIL() << "peer unavailable under CI: " << what; \
      GTEST_SKIP() << "peer unavailable: " << what;                              \
    }                                                                            \
  } while (0)
