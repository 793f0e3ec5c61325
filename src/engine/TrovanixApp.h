#pragma once
#include <string>

#include "config/ConfigApp.h"

// The application object of the program: one instance for the process.
class CTrovanixApp : public CConfigApp {
 public:
  CTrovanixApp() = default;
  ~CTrovanixApp() override = default;

  // The file-routing decision of the mail file being delivered: -1 none,
  // 0 copy, 1 move into m_strFileRouteFolder. The send pass resets it
  // before each file and acts on it after a successful delivery.
  int m_nFileRouteMode = -1;
  std::string m_strFileRouteFolder;
};

// The current application object.
CTrovanixApp& theApp();
