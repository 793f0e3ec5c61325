#pragma once
#include <sys/resource.h>

#include <cstdio>

// Lets the peak count from now on (Linux: "5" to clear_refs resets the
// high-water mark that getrusage reports), so that setting up does not
// count.
inline bool ResetPeakRss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The peak resident memory of this process in KiB.
inline long PeakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}
