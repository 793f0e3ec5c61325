#pragma once

namespace platform {

// Makes the process non-dumpable: a crash or a signal leaves no core file
// holding the configuration's passwords, and other users' processes cannot
// attach to it (D44). The process still reads its own /proc entries;
// programs it starts are dumpable again after their exec. False, with
// errno set, when the system refuses.
bool SetNotDumpable();

}  // namespace platform
