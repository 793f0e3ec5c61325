// Installs an update whose archive holds one file of zeros, once larger than
// the updater's cap (refused) and once below it (installed), and prints the
// peak memory of each installation. Archive entries are written to disk as
// they are read, so neither peak grows with the archive.
//
//   bench_update [oversized-MiB=600] [fitting-MiB=256]
//
// Peak memory must stay below 64 MB in both cases.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PeakMemory.h"
#include "common/AppCore.h"
#include "common/MD5Digest.h"
#include "peers/Process.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"
#include "update/Updater.h"

namespace {

// A ZIP archive holding "trovanix": `mib` MiB of zeros, made by a child
// process so that it costs this one no memory.
bool MakeArchive(const std::string& path, int mib) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "f = z.open('trovanix', 'w', force_zip64=True)\n"
      "block = bytes(1 << 20)\n"
      "for _ in range(int(sys.argv[2])): f.write(block)\n"
      "f.close(); z.close()\n";
  return peers::Run({"/usr/bin/python3", "-c", script, path, std::to_string(mib)}) == 0;
}

bool Measure(const char* label, int mib) {
  testenv::TempDir root;
  CAppCore app;
  app.m_strProgramFolder = root / "prog/";
  app.m_strDataFolder = root / "data/";
  platform::MakeDirs(app.m_strProgramFolder + "updates");
  platform::MakeDirs(app.m_strDataFolder);
  testenv::WriteFile(app.m_strProgramFolder + "trovanix", "old program");
  const std::string archive = app.m_strProgramFolder + "updates/trovanix.zip";
  if (!MakeArchive(archive, mib)) {
    std::printf("%s: the archive could not be made (python3)\n", label);
    return false;
  }

  CUpdater updater(app, 0, 0);
  tagINFOVERSION entry;
  entry.m_strFileName = "trovanix";
  entry.m_strStatus = "Downloaded";
  entry.m_strSHA256 = Sha256OfFile(archive);
  updater.m_arrUpdates.push_back(entry);

  const bool reset = ResetPeakRss();
  const auto start = std::chrono::steady_clock::now();
  const bool installed = updater.InstallUpdates();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
  const bool memoryOk = peakMb < 64.0;
  std::printf(
      "%-9s %5d MiB of zeros, cap %llu MiB: %s in %.1f s, peak memory %s%.1f MB, "
      "goal below 64 MB: %s\n",
      label, mib, static_cast<unsigned long long>(updater.m_Internet.m_nMaxBytes >> 20),
      installed ? "installed" : "refused", seconds, reset ? "" : "(since start) ", peakMb,
      memoryOk ? "met" : "NOT MET");
  return memoryOk;
}

}  // namespace

int main(int argc, char** argv) {
  const int oversized = argc > 1 ? std::atoi(argv[1]) : 600;
  const int fitting = argc > 2 ? std::atoi(argv[2]) : 256;
  bool ok = Measure("oversized", oversized);
  ok = Measure("fitting", fitting) && ok;
  return ok ? 0 : 1;
}
