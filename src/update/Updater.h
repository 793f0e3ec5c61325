#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "update/Internet.h"

class CAppCore;
class CUpdateStaging;
class CUpdateUi;

// One entry of the update list or, with fewer fields filled, of the
// installed-files list.
struct tagINFOVERSION {
  std::string m_strVersion;
  std::string m_strFileName;  // may hold a subfolder before a backslash
  std::string m_strTitle;
  int m_nOffer = 1;
  int m_nReplace = 1;  // 1: a ZIP archive to unpack; 0: a file delivered unchanged
  std::string m_strStatus = "Added";
  std::string m_strDescription;
  std::string m_strMD5;
  std::string m_strSHA256;  // 64 hex digits of the downloaded file
  std::string m_strServerFolder;
  std::string m_strServerLink;
  double m_dSize = 0;
  int m_nPriority = 0;
};

// Reads the signed list of published updates, offers what differs from the
// installed files, downloads the offered ones into the program's "updates"
// folder and installs them into the program folder. The update page drives
// every step. Its log lines go to the receive log of the application
// object it is built with, whose program folder it updates.
class CUpdater {
 public:
  static const char* const kServerPath;     // "/dwnld/updates/trovanix8/x86/"
  static const char* const kDefaultServer;  // used while the registry names none
  static const char* const kServerValue;    // registry value of the update server's host
  static const char* const kManagedText;    // shown when the package manager owns the files
  // A list naming more entries is refused.
  static constexpr long kMaxListEntries = 10000;
  // The largest list and signature ("updates.txt.sig") read; they are
  // held in memory.
  static constexpr uint64_t kMaxListBytes = 1 << 20;
  static constexpr uint64_t kMaxSignatureBytes = 4096;

  // The operating system's version `osMajor`:`osMinor` goes into the debug
  // line of each installed entry.
  CUpdater(CAppCore& app, int osMajor, int osMinor);

  // The update server's host (with an optional ":port") from the registry.
  static std::string GetUpdateServer();

  // Downloads "updates.txt" and its signature "updates.txt.sig" from
  // `serverPath` and reads the entries; TRUE when at least one is offered.
  // The list is written into the updates folder only once its signature
  // holds.
  bool ReadUpdateList(const std::string& serverPath);
  // The last ReadUpdateList refused a list whose signature did not verify.
  bool ListSignatureFailed() const { return m_bSignatureFailed; }
  // Downloads every offered entry; progress goes to `window`.
  bool DownloadUpdates(const std::string& serverPath, CUpdateUi* window);
  // Installs the offered entries all or nothing: every one must be
  // downloaded and match its SHA-256 in the list; every file is staged
  // beside its target below the program folder (never through a link)
  // before any is renamed into place, and a failed rename puts the replaced
  // files back; an update cut short earlier is undone first. TRUE only when
  // every offered entry was installed.
  bool InstallUpdates();
  // Removes the files this updater downloaded from the updates folder,
  // never through a link.
  void RemoveDownloads();
  bool FinishCheck();
  bool SetLastCheckTime();
  // "%H:%M:%S %d-%m-%Y", or empty when no check time was stored.
  std::string GetLastCheckTime();
  // Builds the installed-files list (the program file) anew.
  void FillInstalledVersions();
  // True when the system's package manager owns the program file; then
  // nothing is installed.
  bool ProgramFilesManaged() const;

  static int OnDownloadProgress(uint64_t done, uint64_t total, const std::string& server,
                                const std::string& path, void* window);

  std::string UpdatesFolder() const;  // "<program folder>updates/"

  CInternet m_Internet;
  std::vector<tagINFOVERSION> m_arrUpdates;
  std::vector<tagINFOVERSION> m_arrInstalledVersions;
  // PEM of the Ed25519 key that signs the list; built in, tests replace it.
  std::string m_strPublicKey;
  // The list and the signature each end after this long.
  long m_nListTimeoutMs = 120000;

 private:
  bool VerifyListSignature(const std::string& list, const std::string& signature) const;
  void ApplyOfferTest();
  // The updates folder below the program folder, walked without following
  // a link; not ok() (logged unless `log` is false) when it cannot be used.
  platform::UniqueFd OpenUpdatesFolder(bool create, bool log = true);
  // Stages the files of `entry` from its open download; `old` gets the
  // name its replaced copy is kept under.
  bool StageEntry(const tagINFOVERSION& entry, platform::UniqueFd source, CUpdateStaging& staging,
                  std::string& old);
  void Log(const std::string& text) const;
  std::string ErrorText(int err) const;

  // Remembers a name in the updates folder for RemoveDownloads.
  void NoteDownload(const std::string& name);

  CAppCore& m_App;
  int m_nOsMajor, m_nOsMinor;
  bool m_bSignatureFailed = false;
  std::vector<std::string> m_arrDownloaded;  // names in the updates folder
};
