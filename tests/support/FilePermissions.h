#pragma once

namespace testenv {

// While it lives, the calling thread obeys file permissions even as root:
// it drops CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from its
// effective capabilities and raises them again at the end. So a read-only
// folder refuses a test's writes under CI (which runs as root) as it does
// for a user. Capabilities belong to a thread; other threads keep theirs.
class ScopedFilePermissions {
 public:
  ScopedFilePermissions();
  ~ScopedFilePermissions();
  ScopedFilePermissions(const ScopedFilePermissions&) = delete;
  ScopedFilePermissions& operator=(const ScopedFilePermissions&) = delete;

 private:
  bool changed_ = false;
  unsigned saved_[2] = {0, 0};  // effective sets of the two 32-bit words
};

}  // namespace testenv
