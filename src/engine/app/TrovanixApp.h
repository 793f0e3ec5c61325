#pragma once
#include <functional>
#include <string>
#include <vector>

#include "config/ConfigApp.h"
#include "engine/archive/ArchiveManager.h"
#include "engine/send/WarningMail.h"
#include "platform/InstanceLock.h"

class CAccounts;

// The work of other parts of the engine that start-up, the run selection
// and the engine pass call. CTrovanixApp::ConnectPasses fills each slot
// where its work is built; an empty slot is skipped. Tests set slots to
// watch the order of a run.
struct CEngineHooks {
  // Start-up, under the single-instance lock, before the configuration:
  // undoes an update of the program folder cut short (D47).
  std::function<void()> recoverUpdate;
  // Start-up, after the main configuration file was read.
  std::function<void()> loadSpamLists;  // CMasterConfig::LoadSpamListsXML
  // Import of the older single configuration file; while the slot is empty
  // the older file is not looked for.
  std::function<void(const std::string& path)> loadLegacyConfig;  // CMasterConfig::LoadLegacyConfig
  std::function<void()> updateDatabase;                           // CMasterConfig::UpdateDatabase

  // Engine pass and pull-now run.
  std::function<void(CAccounts* account)> receiveAccountMails;  // receive one account
  std::function<void()> sendAllLists;                           // send pass over every account
  std::function<void(int index)> sendAccountList;               // send pass of one account
  std::function<void()> readRssFile;                            // CMasterConfig::ReadRSSXML
  std::function<void()> updateAllFeeds;                         // the RSS pass
  std::function<void()> saveRssFile;                            // CMasterConfig::SaveRSSXML
  std::function<void()> reorgArchive;                           // the archive pass

  // The console run once a display is known to be there: the import
  // question when no configuration was found (m_bNoConfigAtAll), the note
  // about a main file moved to m_strConfigBackupPath, the RSS links file and
  // the console itself. Its result is the process exit code.
  std::function<int()> runAdminConsole;
};

// The application object of the program: one instance for the process.
// main() constructs it, calls InitInstance (start-up and the one run) and
// returns ExitInstance().
class CTrovanixApp : public CConfigApp {
 public:
  CTrovanixApp();
  ~CTrovanixApp() override;

  // The usage text of the command line.
  static const char* const kUsage;
  // Registry key of the program's machine-wide values.
  static const char* const kRegistryKey;

  int m_bUpdateFileInUse = 0;
  int m_bNoConfig = 1;                // no main or legacy configuration file was loaded
  int m_bNoConfigAtAll = 0;           // start-up found no configuration file of any kind
  std::string m_strConfigBackupPath;  // where an unreadable main file was moved
  std::string m_strUsage;
  int m_bRecvOnly = 0;
  int m_bSendOnly = 0;
  int m_bRssOnly = 0;
  int m_bArchiveOnly = 0;
  std::string m_strSupportAddress;
  int m_nOsMajor = 0;
  int m_nOsMinor = 0;
  int m_nLanguage = 1033;  // 1031 German, 1033 English; the console uses it
  int m_bMailboxThreadRunning = 0;
  int m_bMailboxThreadStop = 0;
  std::vector<std::string> m_arrNewAccountNames;

  // The command line after the program name, and the whole of it with the
  // program path, as the process received them.
  std::string m_strCmdLine;
  std::string m_strFullCmdLine;

  CEngineHooks m_Hooks;

  // The whole start-up and the one run; `args` is main's argv. Always
  // returns false: the process ends after it.
  bool InitInstance(const std::vector<std::string>& args);
  // The process exit code.
  int ExitInstance();
  int m_nExitCode = 0;

  // Start-up steps.
  void SetCommandLine(const std::vector<std::string>& args);
  std::string GetDataFolderSetting() const;
  // The support report's address: the registry value "SupportAddress", or
  // an address of a reserved example domain.
  std::string GetSupportAddressSetting() const;
  // Sets m_strDataFolder from the registry value or the default, creates it
  // and makes sure the program's registry key exists.
  void SetupDataFolder();
  // The same with the registry value `setting` read already.
  void SetupDataFolder(const std::string& setting);
  // The data folder that the registry value `setting` names (the default
  // one when it is empty), ending in '/'.
  static std::string DataFolderOfSetting(const std::string& setting);
  std::string GetDnsDomain() const;
  // Fills m_strOSVersionName ("Linux 6.1.0 x86_64") and the version numbers.
  void GetOSVersionName();
  // Creates "<data folder>Logs" when missing and moves the older log files in.
  void PrepareLogsFolder();
  // Loads the main configuration file (or the older one) and checks the
  // fetched-mail table.
  void LoadConfiguration();
  std::string MainConfigPath() const;

  // Run selection: runs what the lowered command line asks for.
  void RunSelected(const std::string& loweredCmdLine);
  void ShowUsage();
  void RunConsole();

  // Engine pass and external commands.
  void RunEngine();
  int PullNow(int index);
  // Fetches the mail of one account into mail files of its folder.
  void ReceiveAccountMails(CAccounts& account);
  void RunExternalCommand(const std::string& command, bool wait);

  // Warning mails: true once one server took the mail.
  bool SendWarningEmail(WarningMailRequest request);
  bool SendWarningEmail(const std::string& recipient, const std::string& subject, int kind,
                        const std::string& text, const std::string& text2, int domainAccount,
                        CAccounts* account) override;

  // Send passes: deliver the queued ".mail" files of every account (with
  // retry counting and "BadEmails"), or of the account at `index` (a
  // failed file simply stays queued).
  void SendAllLists();
  void SendAccountList(int index);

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

 private:
  // Fills m_Hooks with the passes that are built.
  void ConnectPasses();

  platform::InstanceLock m_InstanceLock;
};
