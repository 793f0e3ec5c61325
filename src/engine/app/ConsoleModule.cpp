#include "engine/app/ConsoleModule.h"

#include <dlfcn.h>

#include <iostream>
#include <string>

#include "common/StrUtil.h"
#include "engine/app/TrovanixApp.h"

// Loads the console module from the program folder and calls its TrovanixConsoleMain entry point
// with `app`.
int RunConsoleModule(CTrovanixApp& app) {
  const std::string path = app.m_strProgramFolder + kConsoleModuleName;
  using Entry = int (*)(CTrovanixApp*);
  Entry entry = nullptr;
  // The module stays loaded until the process ends, so that Qt's clean-up
  // at exit finds its code.
  if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    entry = reinterpret_cast<Entry>(::dlsym(module, "TrovanixConsoleMain"));
  if (!entry) {
    // dlerror describes whichever call failed, dlopen or dlsym; a null answer gives "unknown
    // error".
    const char* reason = ::dlerror();
    const std::string problem = Format("The administration console could not be loaded from %s: %s",
                                       path.c_str(), reason ? reason : "unknown error");
    std::cerr << "trovanix: " << problem << std::endl;
    app.WriteOldLogEntry(LOG_RECEIVE, problem);
    // Exit code 2 tells the caller that the console could not be loaded at all.
    return 2;
  }
  // The console's own exit code is passed through unchanged.
  return entry(&app);
}
