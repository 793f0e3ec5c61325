/*
 * Clears the process's dumpable flag and reports whether prctl succeeded.
 */
#include "platform/CoreDump.h"

#include <sys/prctl.h>

namespace platform {

bool SetNotDumpable() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace platform
