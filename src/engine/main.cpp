#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/app/TrovanixApp.h"
#include "platform/CoreDump.h"
#include "update/UpdateJournal.h"

int main(int argc, char** argv) {
  // Before anything holds a password.
  platform::SetNotDumpable();
  // Data folder, configuration, registry, mail files and logs are the
  // owner's alone.
  ::umask(077);
  CTrovanixApp app;
  // The updater sits above the engine: its recovery is plugged in here.
  app.m_Hooks.recoverUpdate = [&app] { CUpdateJournal::Recover(app, app.m_strProgramFolder); };
  app.InitInstance(std::vector<std::string>(argv, argv + argc));
  return app.ExitInstance();
}
