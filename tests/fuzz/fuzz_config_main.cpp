// The main configuration file readers: the input as "QuorvexTrovanix.xml"
// read by CMasterConfig::LoadConfig, and the same bytes as an older
// "tolvecfg.xml" read by LoadLegacyConfig. What LoadConfig read is saved
// and read again: the writer must turn whatever the reader took into a file
// that the reader takes and that saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "FuzzSupport.h"
#include "config/ConfigFile.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where two texts part, with some bytes of each from there.
std::string Difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i > 40 ? i - 40 : 0;
  return "at byte " + std::to_string(i) + ": \"" + a.substr(from, 120) + "\" became \"" +
         b.substr(from, 120) + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::App app;
  fuzz::EmptyFolder(app.Folder());
  const std::string path = configfile::MainConfigPath();
  fuzz::WriteFile(path, data, size);
  bool saved = false;
  {
    CMasterConfig config;
    if (config.LoadConfig()) {
      if (!config.SaveConfig()) fuzz::Fail("the configuration read was not saved");
      saved = true;
    }
  }
  if (saved) {
    const std::string first = ReadAll(path);
    CMasterConfig again;
    if (!again.LoadConfig()) fuzz::Fail("the saved configuration was not read");
    if (!again.SaveConfig()) fuzz::Fail("the configuration read back was not saved");
    const std::string second = ReadAll(path);
    if (second != first)
      fuzz::Fail("saving what was read back changed the file " + Difference(first, second));
  }
  const std::string legacy = app.Folder() + "tolvecfg.xml";
  fuzz::WriteFile(legacy, data, size);
  CMasterConfig imported;
  imported.LoadLegacyConfig(legacy);
  return 0;
}
