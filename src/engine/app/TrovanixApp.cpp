/*
 * Holds the application object's static texts, and its constructor fills the hook slots through
 * ConnectPasses. ExitInstance reports the exit code left by InitInstance.
 */
#include "engine/app/TrovanixApp.h"

#include "common/DebugOutput.h"

const char* const CTrovanixApp::kUsage =
    "/send - start only sending of emails \n /recv - start only receiving of emails \n /rss - "
    "start only rss links pool and forward \n /archive - start only emails archiving \n /admin - "
    "show administrator console";

const char* const CTrovanixApp::kRegistryKey = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";

// Hooks are filled during construction, so they are already in place before InitInstance runs.
CTrovanixApp::CTrovanixApp() : m_strUsage(kUsage), m_ArchiveManager(*this) { ConnectPasses(); }

CTrovanixApp::~CTrovanixApp() = default;

int CTrovanixApp::ExitInstance() {
  DebugOutput("Exit instance done");
  return m_nExitCode;
}
