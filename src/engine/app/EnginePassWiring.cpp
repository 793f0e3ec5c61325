#include "engine/app/ConsoleModule.h"
#include "engine/app/TrovanixApp.h"
#include "rss/RSSFeedManager.h"

// Where each piece of work that start-up and the engine pass call is
// plugged in. One slot per line, kept apart so each can be filled alone.
void CTrovanixApp::ConnectPasses() {
  // Scan lists of the main configuration:
  m_Hooks.loadSpamLists = [this] { m_Config.LoadSpamListsXML(); };

  // Import of the older single configuration file:
  m_Hooks.loadLegacyConfig = [this](const std::string& path) { m_Config.LoadLegacyConfig(path); };

  // Fetched-mail table column check:
  m_Hooks.updateDatabase = [this] { m_Config.UpdateDatabase(); };

  // Receiving one account:
  m_Hooks.receiveAccountMails = [this](CAccounts* account) {
    if (account) ReceiveAccountMails(*account);
  };

  // Send pass over every account:
  m_Hooks.sendAllLists = [this] { SendAllLists(); };

  // Send pass of one account:
  m_Hooks.sendAccountList = [this](int index) { SendAccountList(index); };

  // RSS side file and RSS pass:
  m_Hooks.readRssFile = [this] { m_Config.ReadRSSXML(); };

  m_Hooks.updateAllFeeds = [this] { bvRSSFramework::CRSSFeedManager(*this).UpdateAllFeeds(); };

  m_Hooks.saveRssFile = [this] { m_Config.SaveRSSXML(); };

  // Archive pass:
  m_Hooks.reorgArchive = [this] { ReorgArchive(); };

  // Administration console:
  m_Hooks.runAdminConsole = [this] { return RunConsoleModule(*this); };
}
