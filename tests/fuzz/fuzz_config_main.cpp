// The main configuration file readers: the input as "QuorvexTrovanix.xml"
// read by CMasterConfig::LoadConfig, and the same bytes as an older
// "tolvecfg.xml" read by LoadLegacyConfig. What LoadConfig read is saved
// and read again: the writer must turn whatever the reader took into a file
// that the reader takes and that saves to the same bytes (unless an account
// name was stored under another name, which it takes once).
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

// Whether an account is stored under another name than its own (a name
// that does not begin with a letter, or holds blanks): read back, it takes
// that name, as the file format has it.
bool Renamed(const CMasterConfig& config) {
  for (const auto& account : config.m_Accounts)
    if (configfile::AccountElementName(account->m_sAccountName) != account->m_sAccountName)
      return true;
  return false;
}

// Reads the main file of `app` and saves it again; false when it cannot be
// read.
bool LoadAndSave(fuzz::App& app, bool* renamed = nullptr) {
  CMasterConfig config(app);
  if (!config.LoadConfig()) return false;
  if (!config.SaveConfig()) fuzz::Fail("the configuration read was not saved");
  if (renamed) *renamed = Renamed(config);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::App app;
  fuzz::EmptyFolder(app.Folder());
  const std::string path = configfile::MainConfigPath(app);
  fuzz::WriteFile(path, data, size);
  bool renamed = false;
  if (LoadAndSave(app, &renamed)) {
    const std::string first = ReadAll(path);
    if (!LoadAndSave(app)) fuzz::Fail("the saved configuration was not read");
    const std::string second = ReadAll(path);
    if (second != first && !renamed)
      fuzz::Fail("saving what was read back changed the file " + Difference(first, second));
    if (!LoadAndSave(app)) fuzz::Fail("the saved configuration was not read");
    const std::string third = ReadAll(path);
    if (third != second)
      fuzz::Fail("saving the file a second time changed it " + Difference(second, third));
  }
  const std::string legacy = app.Folder() + "tolvecfg.xml";
  fuzz::WriteFile(legacy, data, size);
  CMasterConfig imported(app);
  imported.LoadLegacyConfig(legacy);
  return 0;
}
