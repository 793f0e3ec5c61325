/*
 * Runs the start-up of the process up to its one run. InitInstance reads the data-folder setting
 * once and uses it both for the instance lock and for SetupDataFolder, so both agree. It recovers
 * an interrupted update only while the lock is held, then reads the command line, version,
 * language, DNS domain and configuration, and finally calls RunSelected. The free helpers parse
 * resolv.conf text and build backup names with no side effects.
 */
#include "engine/app/Startup.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/DebugOutput.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "config/ConfigFile.h"
#include "config/PulledEmailsDb.h"
#include "engine/app/RunSelection.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "platform/Root.h"

namespace {

// Longer registry texts did not fit the buffer they were read into.
constexpr size_t kMaxDomainValue = 255;

// Joins with single spaces, so "a" "b c" and "a b" "c" give the same line. `first` = 1 drops the
// program path.
std::string JoinArgs(const std::vector<std::string>& args, size_t first) {
  std::string line;
  for (size_t i = first; i < args.size(); ++i) {
    if (i > first) line += ' ';
    line += args[i];
  }
  return line;
}

}  // namespace

std::string LastListElement(const std::string& value) {
  // For example, "Example.COM,corp.local" lowers and drops "example.com,", leaving "corp.local". A
  // leading comma stops the loop at once, so ",a,b" is returned whole.
  std::string text = ToLowerAscii(value);
  for (size_t comma = text.find(','); comma != std::string::npos && comma > 0;
       comma = text.find(','))
    text.erase(0, comma + 1);
  return text;
}

std::string DnsDomainFromResolvConf(const std::string& text) {
  std::string domain, search;
  std::istringstream in(text);
  std::string line;
  // A later "domain" or "search" line replaces the value of an earlier one.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    std::string word, value;
    while (words >> word) {
      // A '#' or ';' word ends the line's list. For example, "search a.example b.example # x"
      // gives "a.example,b.example".
      if (word[0] == '#' || word[0] == ';') break;
      if (!value.empty()) value += ',';
      value += word;
    }
    if (keyword == "domain")
      domain = value;
    else if (keyword == "search")
      search = value;
  }
  // "domain" is tried before "search". A value longer than kMaxDomainValue is passed over, so the
  // other keyword can still supply the name.
  for (const std::string* value : {&domain, &search}) {
    if (value->empty() || value->size() > kMaxDomainValue) continue;
    std::string name = LastListElement(*value);
    if (!name.empty()) return name;
  }
  return std::string();
}

std::string ConfigBackupPath(const std::string& dataFolder, const std::tm& time) {
  char stamp[64];
  // The stamp is year-month-day_hour-minute-second, so backups from different seconds get
  // different names that sort by time.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &time);
  return Format("%sQuorvexTrovanix_backup_%s.xml", dataFolder.c_str(), stamp);
}

bool CTrovanixApp::InitInstance(const std::vector<std::string>& args) {
  m_strProgramFolder = platform::ProgramFolder();
  DebugOutput(m_strProgramFolder);

  // A user other than root keeps the lock in its data folder, so the folder
  // is read before the lock, once: the lock and the run use the same one.
  const std::string dataFolderSetting = GetDataFolderSetting();
  std::string lockProblem;
  // The lock path comes from the same setting SetupDataFolder later uses, so a non-root user's
  // lock lies in the data folder the run works in.
  if (!m_InstanceLock.Acquire(
          platform::InstanceLock::DefaultPath(DataFolderOfSetting(dataFolderSetting)),
          &lockProblem)) {
    // A refusal with no problem text ends the start quietly with exit code 0. A refusal with a
    // problem text lets the start go on without the lock.
    if (lockProblem.empty()) {
      m_nExitCode = 0;
      return false;
    }
    DebugOutput("instance lock unavailable: " + lockProblem);
  }

  GetOSVersionName();
  DebugOutput(Format("os version %d %d", m_nOsMajor, m_nOsMinor));
  m_bUpdateFileInUse = 0;
  SetupDataFolder(dataFolderSetting);
  // This is written only after SetupDataFolder, because the log lines need the data folder.
  if (!lockProblem.empty())
    WriteOldLogEntry(LOG_RECEIVE, "Quorvex Trovanix 2008: " + lockProblem +
                                      "; this start runs without the single-instance lock, and an "
                                      "interrupted update waits for a start that holds it.");
  // Before anything reads the program folder; its log lines need the data folder.
  if (m_InstanceLock.Held() && m_Hooks.recoverUpdate) m_Hooks.recoverUpdate();
  SetCommandLine(args);
  m_strSupportAddress = GetSupportAddressSetting();

  std::string version = TROVANIX_VERSION;
  std::string cleaned;
  // Spaces are dropped and commas become dots, so a version text such as "1, 2, 3" becomes
  // "1.2.3".
  for (char c : version) {
    if (c == ' ') continue;
    cleaned += c == ',' ? '.' : c;
  }
  m_Config.m_ProgramVersion = cleaned;
  m_strVersion = cleaned;
  m_strVersionText = m_strVersion + " x86";
  DebugOutput("trovanix 2008  1");

  m_nLanguage = DetectUiLanguage() == UiLanguage::German ? 1031 : 1033;
  DebugOutput(Format("german: %d, english_us: %d, langDetected %d", 1031, 1033, m_nLanguage));

  // Writes to a peer that has gone away must fail with EPIPE, not end the process.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    // This failure ends the start with exit code 1 before the configuration is loaded or any run
    // is chosen.
    WriteOldLogEntry(LOG_SEND, LoadResString(101));
    m_nExitCode = 1;
    return false;
  }

  PrepareLogsFolder();
  const std::string lowered = ToLowerAscii(m_strCmdLine);

  // An empty result is stored as it is when resolv.conf is missing or names no domain.
  m_Config.m_DomainName = GetDnsDomain();
  m_strComputerName = GetComputerNameString();

  const std::string startLine = Format("Starting trovanix %s on %s(%s)", m_strVersionText.c_str(),
                                       m_strComputerName.c_str(), m_strOSVersionName.c_str()) +
                                Format(" with %s", lowered.c_str());
  WriteOldLogEntry(LOG_RECEIVE, startLine);
  WriteOldLogEntry(LOG_SEND, startLine);

  // This must come before RunSelected, which reads m_bNoConfig and the account count that loading
  // sets.
  LoadConfiguration();
  WriteTrafficLogHeader();

  RunSelected(lowered);
  // The run has already finished here; the exit code is left in m_nExitCode for ExitInstance.
  return false;
}

void CTrovanixApp::SetCommandLine(const std::vector<std::string>& args) {
  m_strFullCmdLine = JoinArgs(args, 0);
  m_strCmdLine = JoinArgs(args, 1);
}

void CTrovanixApp::GetOSVersionName() {
  struct utsname u {};
  // If uname fails, the name stays empty and both version numbers keep their previous values.
  if (::uname(&u) != 0) return;
  m_strOSVersionName += Format("%s %s %s", u.sysname, u.release, u.machine);
  // "6.1.0-13" yields major 6 and minor 1. A release without a dot leaves the minor value
  // unchanged.
  std::sscanf(u.release, "%d.%d", &m_nOsMajor, &m_nOsMinor);
}

std::string CTrovanixApp::GetDataFolderSetting() const {
  platform::RegistryStore store;
  platform::RegistryStore::Value value;
  // A value that is missing or is not a string type counts as unset, which selects the default
  // data folder.
  if (store.Query(kRegistryKey, "0099BP", value) != platform::RegistryStore::Lookup::Found ||
      value.type != platform::RegistryStore::Type::Sz)
    return std::string();
  return value.data;
}

std::string CTrovanixApp::GetSupportAddressSetting() const {
  const std::optional<std::string> value =
      platform::RegistryStore().GetString(kRegistryKey, "SupportAddress");
  // A blank or whitespace-only value uses the built-in address. Otherwise the trimmed value is
  // used.
  return value && !TrimWhite(*value).empty() ? TrimWhite(*value) : "support@example.com";
}

std::string CTrovanixApp::DataFolderOfSetting(const std::string& setting) {
  if (setting.empty()) return platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/";
  // "/srv/trovanix" becomes "/srv/trovanix/", and a value already ending in '/' is kept.
  return setting.back() == '/' ? setting : setting + '/';
}

void CTrovanixApp::SetupDataFolder() { SetupDataFolder(GetDataFolderSetting()); }

void CTrovanixApp::SetupDataFolder(const std::string& setting) {
  DebugOutput(Format(" Get registry special folder %s", setting.c_str()));
  if (setting.empty()) {
    // The common application-data folder always exists on Windows; under a
    // fresh root its parents are created too.
    const std::string brivane = platform::CommonAppDataFolder() + "brivane";
    if (!platform::IsDirectory(brivane)) {
      DebugOutput(Format(" Create special folder %s", brivane.c_str()));
      platform::MakeDirs(brivane);
    }
  }
  m_strDataFolder = DataFolderOfSetting(setting);
  DebugOutput(Format(" setting special folder %s", m_strDataFolder.c_str()));
  // Only one level is created here. A custom setting whose parent is missing is not created by
  // this call.
  if (!platform::IsDirectory(m_strDataFolder)) platform::MakeDir(m_strDataFolder);

  // The console stores the data folder here and the archive pass its
  // values, and neither creates the key.
  platform::RegistryStore store;
  if (!store.KeyExists(kRegistryKey)) store.CreateKey(kRegistryKey);
}

std::string CTrovanixApp::GetDnsDomain() const {
  std::string text;
  if (!platform::ReadWholeFile(platform::MachinePath("etc/resolv.conf"), text))
    return std::string();
  return DnsDomainFromResolvConf(text);
}

void CTrovanixApp::PrepareLogsFolder() {
  const std::string logs = m_strDataFolder + "Logs";
  // The migration runs only on the start that creates Logs. Return values of MoveNoReplace are
  // ignored.
  if (platform::IsDirectory(logs)) return;
  platform::MakeDir(logs);
  for (const char* name : {"tolvreceive.log", "tolvesend.log", "tolverss.log", "trovanix.log"})
    platform::MoveNoReplace(m_strDataFolder + name, logs + "/" + name);
}

std::string CTrovanixApp::MainConfigPath() const { return configfile::MainConfigPath(*this); }

void CTrovanixApp::LoadConfiguration() {
  const std::string mainFile = MainConfigPath();
  if (m_Util.FileExists(mainFile)) {
    m_bNoConfig = 0;
    m_Config.LoadConfig();
    if (m_Hooks.loadSpamLists) m_Hooks.loadSpamLists();
    // An unreadable main file is moved aside, so the next start treats the situation as having no
    // main configuration.
    if (!m_Config.m_bConfigLoaded) {
      m_strConfigBackupPath = ConfigBackupPath(m_strDataFolder, platform::Clock::LocalNow());
      int err = platform::MoveNoReplace(mainFile, m_strConfigBackupPath);
      if (err) {
        DebugOutput(Format("config backup failed, errno %d", err));
        // The console reports a rename only when there was one.
        m_strConfigBackupPath.clear();
      }
    }
    return;
  }

  // The program folder is read-only on this platform: the default database
  // file lives in the data folder.
  if (m_Config.m_AccessDatabase.empty()) m_Config.m_AccessDatabase = DefaultDbFile(m_strDataFolder);
  const std::string legacyFile = m_strProgramFolder + "tolvecfg.xml";
  // Without the hook, the older file is never looked for, and m_bNoConfigAtAll is set even if the
  // file exists.
  if (m_Hooks.loadLegacyConfig && m_Util.FileExists(legacyFile)) {
    m_bNoConfig = 0;
    m_Hooks.loadLegacyConfig(legacyFile);
    if (m_Hooks.updateDatabase) m_Hooks.updateDatabase();
  } else {
    // m_bNoConfig stays 1 on this path, so SelectRun chooses the console.
    m_bNoConfigAtAll = 1;
    // The older file's import adds them itself; a first-run configuration
    // gets the built-in recipient headers here, so it searches TO, CC and BCC.
    m_Config.InitDefaultPreparsed();
  }
}
