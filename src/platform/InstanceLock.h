#pragma once
#include <string>

namespace platform {

// The single-instance rule: an exclusive flock on a lock file that lives as
// long as this object. The descriptor is O_CLOEXEC so child processes never
// inherit the lock. Like a mutex of the user's own session, the file lies
// where no other user can create it, and a file that another user owns or
// may open is not taken.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock. False when another process
  // holds it (`why` empty), or when the file cannot be used: `why` says why
  // ("the lock file ... belongs to user 65534").
  bool Acquire(const std::string& path, std::string* why = nullptr);
  void Release();
  bool Held() const { return fd_ >= 0; }

  // The lock file of the program: run/QuorvexTrovanix8.lock under the root
  // for root; for any other user QuorvexTrovanix8.lock in its data folder
  // `dataFolder` (ending in '/'), which exists without a login session and
  // does not come and go between two starts as a runtime folder does.
  static std::string DefaultPath(const std::string& dataFolder);

 private:
  int fd_ = -1;
};

}  // namespace platform
