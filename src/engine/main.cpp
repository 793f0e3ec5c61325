#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/app/TrovanixApp.h"

int main(int argc, char** argv) {
  // Data folder, configuration, registry, mail files and logs are the
  // owner's alone.
  ::umask(077);
  CTrovanixApp app;
  app.InitInstance(std::vector<std::string>(argv, argv + argc));
  return app.ExitInstance();
}
