#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/app/TrovanixApp.h"
#include "platform/CoreDump.h"

int main(int argc, char** argv) {
  // Before anything holds a password.
  platform::SetNotDumpable();
  // Data folder, configuration, registry, mail files and logs are the
  // owner's alone.
  ::umask(077);
  CTrovanixApp app;
  app.InitInstance(std::vector<std::string>(argv, argv + argc));
  return app.ExitInstance();
}
