#include "engine/TrovanixApp.h"

// Answers the application core as CTrovanixApp, else a static fallback instance.
CTrovanixApp& theApp() {
  if (auto* app = dynamic_cast<CTrovanixApp*>(&AppCore())) return *app;
  static CTrovanixApp fallback;
  return fallback;
}
