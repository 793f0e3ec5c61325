/*
 * Turns three capability bits of the calling thread off and back on through raw capget and capset
 * calls with the version 3 header, which carries two 32-bit data words. The constructor saves both
 * effective words before clearing the bits, and the destructor writes them back only when that
 * clearing succeeded.
 */
#include "support/FilePermissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace testenv {

namespace {

bool GetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ScopedFilePermissions::ScopedFilePermissions() {
  __user_cap_data_struct data[2] = {};
  if (!GetCaps(data)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // Capability n sits in word n / 32 at bit n % 32.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  changed_ = SetCaps(data);
}

ScopedFilePermissions::~ScopedFilePermissions() {
  if (!changed_) return;
  __user_cap_data_struct data[2] = {};
  if (!GetCaps(data)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  SetCaps(data);
}

}  // namespace testenv
