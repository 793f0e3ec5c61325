#pragma once

class CTrovanixApp;

// File name of the console module, beside the executable.
inline constexpr char kConsoleModuleName[] = "trovanix-console.so";

// The console run, after the display check: loads the
// console module from the program folder and runs it. The console lives in
// a module so that an engine run never loads Qt (src/console/CMakeLists.txt).
// When the module cannot be loaded, says why on stderr and in the receive
// log and answers 2; else answers the console's exit code.
int RunConsoleModule(CTrovanixApp& app);
