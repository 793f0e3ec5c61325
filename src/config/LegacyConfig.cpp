// Import of the older single configuration file ("tolvecfg.xml"): the root
// and most elements are those of the main file, read by the main reader's
// parts; the SMTP server is described by loose elements, and the database,
// routing and attachment settings do not exist.
#include <cstring>
#include <exception>

#include "common/AppCore.h"
#include "common/NetPort.h"
#include "config/ConfigFile.h"
#include "config/ConfigFileParts.h"
#include "config/MasterConfig.h"
#include "config/XmlDocument.h"

namespace {

using configfile::GlobalSetting;
namespace parts = configfile::parts;

// False for the settings of the main file that the older schema did not have.
bool InOldSchema(const GlobalSetting& s) {
  static const char* const kNewElements[] = {"LogArchiving",
                                             "ExtractAttachments",
                                             "ExtractAttachmentsNotifyUser",
                                             "ExtractAttachmentsNotifyPM",
                                             "ScanAllExceptGoods",
                                             "smtpretries",
                                             "SendNotificationsToPM"};
  for (const char* e : kNewElements)
    if (std::strcmp(s.element, e) == 0) return false;
  return !(s.attribute && std::strcmp(s.attribute, "deleteonly") == 0);
}

void ReadOldSettings(CMasterConfig& config, pugi::xml_node doc, bool beforeDatabase) {
  for (const GlobalSetting& s : configfile::GlobalSettings())
    if (s.beforeDatabase == beforeDatabase && InOldSchema(s)) parts::ReadGlobal(config, doc, s);
}

bool ReadText(pugi::xml_node doc, const char* element, std::string& out) {
  pugi::xml_node e = xmlfile::SelectFirst(doc, {"trovx", element});
  if (e) out = xmlfile::Text(e);
  return static_cast<bool>(e);
}

void ReadSmtpAuth(const CMasterConfig& config, pugi::xml_node doc, CSMTPConfig& server) {
  if (pugi::xml_node e = xmlfile::SelectFirst(doc, "trovx/UseSMTPAuth")) {
    xmlfile::ReadSwitchAttr(e, "on", server.m_UseAuthentication);
    xmlfile::ReadNumberAttr(e, "method", server.m_AuthMethod);
    xmlfile::ReadTextAttr(e, "smtpuser", server.m_User);
    std::string stored;
    if (xmlfile::ReadTextAttr(e, "smtppass", stored))
      server.m_Pass = parts::PlainPassword(config, stored);
  }
  std::string ssl;
  if (ReadText(doc, "smtpusessl", ssl)) server.m_UseSSL = xmlfile::StringToBool(ssl);
}

// "smtphost" names the server and may carry the port after a colon; a
// separate "smtpport" wins.
void ReadSmtpHost(const CMasterConfig& config, pugi::xml_node doc, CSMTPConfig& server) {
  if (ReadText(doc, "smtphost", server.m_Host)) server.m_Name = server.m_Host;
  std::string port = "25";
  const size_t colon = server.m_Host.find(':');
  if (colon != std::string::npos) {
    port = server.m_Host.substr(colon + 1);
    server.m_Host.resize(colon);
  }
  ReadText(doc, "smtpport", port);
  server.m_Port = parts::FilePort(config, PortNumber(port), 25, "SMTP server " + server.m_Name);
  ReadText(doc, "pmaddress", server.m_Postmaster);
}

}  // namespace

bool CMasterConfig::LoadLegacyConfig(const std::string& path) {
  xmlfile::XmlDocument xml;
  if (!parts::OpenDocument(*this, xml, path)) return false;
  pugi::xml_node doc = xml.Doc();
  const size_t firstAccount = m_Accounts.size();
  try {
    parts::ReadVersion(*this, doc);

    m_SMTPServers.clear();
    CSMTPConfig server;
    server.Reset();
    server.m_DefaultServer = 1;
    parts::Probe("smtp");
    ReadSmtpAuth(*this, doc, server);

    parts::Probe("preparsed");
    parts::ReadPreparsed(*this, doc);
    InitDefaultPreparsed();

    parts::Probe("globals");
    ReadOldSettings(*this, doc, true);
    parts::ReadNoLocalRemove(*this, doc);
    if (m_ArchivingFolder.empty()) m_ArchivingFolder = Context().DataFolder() + "Archives";
    ReadOldSettings(*this, doc, false);
    parts::TakeOverCurrentSettings(*this, doc);
    ReadSmtpHost(*this, doc, server);
    m_SMTPServers.push_back(server);

    parts::Probe("accounts");
    parts::ReadAccounts(*this, doc);
    parts::Probe("mailinglists");
    parts::ReadMailingLists(*this, doc);
  } catch (const std::exception& e) {
    // An account whose reading was cut short stays in m_Accounts uncounted.
    parts::LogReadException(*this, "tolvecfg.xml", e);
  }
  // The older accounts knew no server choice and no directory import.
  for (size_t i = firstAccount; i < m_Accounts.size(); ++i) {
    m_Accounts[i]->m_SMTPSERVER = -1;
    m_Accounts[i]->m_ADIMPORTONLYPRIMARY = 1;
  }
  // The older file names no database file. Without the main reader's
  // default the database in use would have no file, and every fetched mail
  // would go unrecorded. An empty node reads nothing else.
  parts::ReadDatabase(*this, pugi::xml_node());
  PublishKnownSecrets();
  ReportWindowsPaths();
  m_bConfigLoaded = 1;
  return true;
}
