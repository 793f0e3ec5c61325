#include <sys/stat.h>

#include <cstdio>

#include "engine/TrovanixApp.h"

int main(int argc, char** argv) {
  ::umask(077);
  CTrovanixApp app;
  std::printf("trovanix %s\n", TROVANIX_VERSION);
  return 0;
}
