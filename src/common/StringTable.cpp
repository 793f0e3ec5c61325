#include "common/StringTable.h"

#include <cstdlib>
#include <cstring>

namespace {
UiLanguage g_language = DetectUiLanguage();
}

UiLanguage DetectUiLanguage() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::strncmp(v, "de", 2) == 0 ? UiLanguage::German : UiLanguage::English;
  }
  return UiLanguage::English;
}

void SetUiLanguage(UiLanguage language) { g_language = language; }
UiLanguage GetUiLanguage() { return g_language; }

// Filled from resources/ by the string-table work.
std::string LoadResString(unsigned) { return std::string(); }
