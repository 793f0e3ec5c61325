#pragma once
#include <string>
#include <vector>

namespace platform {

// Splits a command line as the program's configured commands are written:
// a line that begins with a double quote names the program up to the next
// double quote (blanks included; an unclosed quote takes the rest of the
// line), otherwise the program is the first blank-delimited word. The rest
// is split at blanks and tabs into arguments; double quotes group blanks
// into an argument and are removed. No other escapes, no shell.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts argv[0] with argv, the caller's environment and current folder,
// without a shell (a name without '/' is looked up on PATH). With `wait`
// the call returns once the process has ended and stores its wait status
// in `status`. Returns false, with errno in `error`, when the process could
// not be started.
bool SpawnProcess(const std::vector<std::string>& argv, bool wait, int* status = nullptr,
                  int* error = nullptr);

}  // namespace platform
