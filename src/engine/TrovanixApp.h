#pragma once
#include <string>

#include "config/ConfigApp.h"

// The application object of the program: one instance for the process.
class CTrovanixApp : public CConfigApp {
 public:
  CTrovanixApp() = default;
  ~CTrovanixApp() override = default;
};

// The current application object.
CTrovanixApp& theApp();
