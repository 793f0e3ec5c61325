#pragma once
#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnv.h"

namespace peers {

// Name lookups of this thread, and of the threads it starts from now on, go
// to a name server that reads every query and answers none: a private mount
// namespace lays a resolv.conf of its own over /etc/resolv.conf. The
// resolver waits 30 seconds for its first answer before it asks again.
// Needs root (CAP_SYS_ADMIN); ok() is false elsewhere.
//
// With `noSuchName` it answers every query at once: no such name. At its
// end it gives that answer to every query it kept silent about, so no
// lookup of a test outlives it.
class SilentResolver {
 public:
  explicit SilentResolver(bool noSuchName = false);
  ~SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  // The queries that arrived so far.
  int Queries();

 private:
  struct Query {
    std::string bytes;
    sockaddr_in from;
  };
  void Fail(const std::string& what);
  // Takes the queries that arrived; waits up to `waitMs` for the first.
  void Receive(int waitMs);
  void AnswerNoSuchName(const Query& query);

  testenv::TempDir dir_{false};
  std::string address_;
  std::string error_;
  int fd_ = -1;
  bool mounted_ = false;
  std::mutex lock_;  // over what follows
  std::vector<Query> unanswered_;
  int queries_ = 0;
  std::atomic<bool> stop_{false};
  std::thread answering_;
};

}  // namespace peers
