/*
 * Runs one engine pass in a fixed order: log header, start command, receiving, virus-check command
 * and sending, RSS feeds, archive, end command. Each stage is skipped when one of the "only" flags
 * selects a different stage, and a stage whose hook is unset does nothing. PullNow handles a
 * single pull account on demand.
 */
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Spawn.h"

namespace {
// The command is wrapped in double quotes so that SplitCommandLine keeps a path with spaces as one
// argument.
std::string Quoted(const std::string& command) { return Format("\"%s\"", command.c_str()); }
}  // namespace

void CTrovanixApp::RunEngine() {
  WriteOldLogEntry(LOG_RECEIVE, "\n******************************");
  WriteOldLogEntry(LOG_RECEIVE,
                   Format("->%s: %s on %s (%s)\n", m_Util.NowString().c_str(),
                          m_strDataFolder.c_str(), m_strFullCmdLine.c_str(), m_strVersion.c_str()));

  if (!m_Config.m_CmdLineStart.empty()) RunExternalCommand(Quoted(m_Config.m_CmdLineStart), true);

  // Accounts set to pull are skipped here; they are handled only through PullNow.
  if (!m_bSendOnly && !m_bRssOnly && !m_bArchiveOnly) {
    for (int i = 0; i < m_Config.m_nAccounts; ++i) {
      CAccounts* account = m_Config.GetAccount(i);
      if (account && account->m_PULL == 0 && m_Hooks.receiveAccountMails)
        m_Hooks.receiveAccountMails(account);
    }
  }

  if (!m_bRecvOnly && !m_bRssOnly && !m_bArchiveOnly) {
    if (!m_Config.m_CmdLineVirusCheck.empty())
      RunExternalCommand(Quoted(m_Config.m_CmdLineVirusCheck), true);
    // An empty SMTP server list logs a line instead of sending.
    if (m_Config.m_SMTPServers.empty())
      WriteOldLogEntry(LOG_SEND, "*** SMTP Server list empty ***");
    else if (m_Hooks.sendAllLists)
      m_Hooks.sendAllLists();
  }

  if (!m_bRecvOnly && !m_bSendOnly && !m_bArchiveOnly) {
    if (m_Hooks.readRssFile) m_Hooks.readRssFile();
    if (m_Hooks.updateAllFeeds) m_Hooks.updateAllFeeds();
    if (m_Hooks.saveRssFile) m_Hooks.saveRssFile();
  }

  // The archive stage runs unless one of the other "only" flags is set.
  if (!m_bRecvOnly && !m_bSendOnly && !m_bRssOnly && m_Hooks.reorgArchive) m_Hooks.reorgArchive();

  if (!m_Config.m_CmdLineEnd.empty()) RunExternalCommand(Quoted(m_Config.m_CmdLineEnd), true);
}

int CTrovanixApp::PullNow(int index) {
  CAccounts* account = m_Config.GetAccount(index);
  // Answers 1 for an index without an account or for an account that is not set to pull; otherwise
  // the account receives, then sends its list, and the method answers 0.
  if (!account || account->m_PULL == 0) return 1;
  if (m_Hooks.receiveAccountMails) m_Hooks.receiveAccountMails(account);
  if (m_Hooks.sendAccountList) m_Hooks.sendAccountList(index);
  return 0;
}

// A command that cannot be started is passed over without a word, as the
// engine does not depend on it; its exit status is not looked at either.
void CTrovanixApp::RunExternalCommand(const std::string& command, bool wait) {
  // An empty command is ignored without spawning anything.
  if (command.empty()) return;
  platform::SpawnProcess(platform::SplitCommandLine(command), wait);
}
