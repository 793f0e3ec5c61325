#pragma once
#include <string>

namespace platform {

// The single-instance rule: an exclusive flock on a lock file that lives as
// long as this object. The descriptor is O_CLOEXEC so child processes never
// inherit the lock.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock; false when another holds it
  // or the file cannot be opened (`error` gets errno then, 0 when held elsewhere).
  bool Acquire(const std::string& path, int* error = nullptr);
  void Release();
  bool Held() const { return fd_ >= 0; }

  // The lock file of the program: run/lock/QuorvexTrovanix8.lock under the root.
  static std::string DefaultPath();

 private:
  int fd_ = -1;
};

}  // namespace platform
