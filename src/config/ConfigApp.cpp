#include "config/ConfigApp.h"

CConfigApp& ConfigApp() {
  if (auto* app = dynamic_cast<CConfigApp*>(&AppCore())) return *app;
  static CConfigApp fallback;  // becomes current; lives until exit like the real one
  return fallback;
}
