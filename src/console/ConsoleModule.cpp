// The entry point of the console module "trovanix-console.so". The trovanix
// executable loads the module only for a console run (engine/app/
// ConsoleModule.cpp), so that an engine run maps no Qt library; the module
// binds to the engine linked into the executable.
#include "console/ConsoleStart.h"
#include "engine/app/TrovanixApp.h"

extern "C" __attribute__((visibility("default"))) int TrovanixConsoleMain(CTrovanixApp* app) {
  return RunConsoleProcess(*app);
}
