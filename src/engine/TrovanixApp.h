#pragma once
#include <string>

#include "config/ConfigApp.h"
#include "engine/ArchiveManager.h"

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

  // Archives of delivered mail and of the logs.
  bvArchive::CArchiveManager m_ArchiveManager;
  int m_bFirstArchive = 1;  // cleared once the registry says the "_All_" archive was made
  // The archive pass: at most once per configured period, packs the
  // ".send" files of every account into the period's archive.
  void ReorgArchive();
  // Archive now: one archive per creation day of the ".send" files.
  void ArchiveMailsOfDate();
  // Packs the log files into a new dated archive and deletes them.
  void ZipLogFiles() override;
};

// The current application object.
CTrovanixApp& theApp();
