#pragma once
#include <string>

#include "support/TestEnv.h"

namespace peers {

// Name lookups of this thread, and of the threads it starts from now on, go
// to a name server that reads every query and answers none: a private mount
// namespace lays a resolv.conf of its own over /etc/resolv.conf. The
// resolver waits 30 seconds for its first answer before it asks again.
// Needs root (CAP_SYS_ADMIN); ok() is false elsewhere.
class SilentResolver {
 public:
  SilentResolver();
  ~SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  // The queries that arrived so far.
  int Queries();

 private:
  void Fail(const std::string& what);

  testenv::TempDir dir_{false};
  std::string address_;
  std::string error_;
  int fd_ = -1;
  bool mounted_ = false;
  int queries_ = 0;
};

}  // namespace peers
