/*
 * Reads and writes the main XML configuration with pugixml. Global settings live in one table,
 * GlobalSettings, whose rows give the element, the attribute, the form and a member pointer.
 * WriteGlobals and ReadGlobals walk that table in two passes split by beforeDatabase, so the
 * database part sits between them both in the file and in LoadConfig's reading order. LoadConfig
 * reads the version first, because PlainPassword tells the stored password form by m_bHasVersion.
 * It then reads the other parts in a fixed order, with Probe naming each step for a test hook.
 * SaveConfig builds the whole document afresh and saves it.
 */
#include "config/ConfigFile.h"

#include <exception>

#include "common/AppCore.h"
#include "common/NetPort.h"
#include "common/StrUtil.h"
#include "config/ConfigFileParts.h"
#include "config/MasterConfig.h"
#include "config/XmlDocument.h"
#include "platform/WinError.h"

namespace configfile {

namespace {

// A function-local static: the hook exists from first use and stays empty unless
// SetReadProbeForTest sets it.
std::function<void(const char*)>& ReadProbe() {
  static std::function<void(const char*)> probe;
  return probe;
}

using M = CMasterConfig;
constexpr Form S = Form::Switch;
constexpr Form N = Form::Number;
constexpr Form T = Form::Text;

// Num fills only the number member pointer and Txt only the text one. The form chosen decides
// which pointer WriteGlobals and ReadGlobals dereference, so Form::Text must come with a text
// member.
GlobalSetting Num(const char* e, const char* a, Form f, int M::*m, bool before,
                  const char* absent) {
  return GlobalSetting{e, a, f, m, nullptr, before, absent};
}
GlobalSetting Txt(const char* e, const char* a, std::string M::*m, bool before,
                  const char* absent) {
  return GlobalSetting{e, a, T, nullptr, m, before, absent};
}

// Consecutive rows with the same element name share one element. A new element is appended only
// when the name changes, so the rows of one element must stay adjacent in the table, or the
// element is written twice.
void WriteGlobals(const CMasterConfig& config, pugi::xml_node root, bool beforeDatabase) {
  pugi::xml_node element;
  const char* current = nullptr;
  for (const GlobalSetting& s : GlobalSettings()) {
    if (s.beforeDatabase != beforeDatabase) continue;
    if (!current || std::string(current) != s.element) {
      element = xmlfile::AppendElement(root, s.element);
      current = s.element;
    }
    std::string value;
    switch (s.form) {
      // Switches and numbers go through the xmlfile converters. Text is written as it is held,
      // made valid UTF-8 only for element text.
      case Form::Switch: value = xmlfile::BoolToString(config.*s.number); break;
      case Form::Number: value = xmlfile::NumberToString(config.*s.number); break;
      case Form::Text: value = config.*s.text; break;
    }
    // An attribute is written even when its value is empty. Element text is set only for a
    // non-empty value, leaving an empty element otherwise.
    if (s.attribute) {
      xmlfile::AppendAttribute(element, s.attribute, value);
    } else if (!value.empty()) {
      element.text().set(xmlfile::ToValidUtf8(value).c_str());
    }
  }
}

void ReadGlobals(CMasterConfig& config, pugi::xml_node doc, bool beforeDatabase) {
  // Each row of the chosen pass is read on its own; a row whose element or attribute is missing
  // keeps the member's current value.
  for (const GlobalSetting& s : GlobalSettings())
    if (s.beforeDatabase == beforeDatabase) parts::ReadGlobal(config, doc, s);
}

}  // namespace

const std::vector<GlobalSetting>& GlobalSettings() {
  // Row order is the write order within each pass. Rows marked true are read and written before
  // the database part, and the rest after it.
  static const std::vector<GlobalSetting> table = {
      Num("Archiving", "on", S, &M::m_ArchivingOn, true, "0"),
      Num("Archiving", "period", N, &M::m_ArchivingPeriod, true, "0"),
      Txt("Archiving", "folder", &M::m_ArchivingFolder, true, nullptr),  // data folder + "Archives"
      Num("Archiving", "delete", S, &M::m_ArchivingDelete, true, "0"),
      Num("Archiving", "deleteonly", S, &M::m_ArchivingDeleteOnly, true, "0"),
      Num("LogArchiving", "on", S, &M::m_LogArchivingOn, true, "0"),
      Num("LogArchiving", "period", N, &M::m_LogArchivingPeriod, true, "0"),
      Txt("LogArchiving", "folder", &M::m_LogArchivingFolder, true, ""),
      Num("LogArchiving", "delete", S, &M::m_LogArchivingDelete, true, "0"),
      Num("LogArchiving", "deleteonly", S, &M::m_LogArchivingDeleteOnly, true, "0"),
      Num("Hyperlink", "on", S, &M::m_HyperlinkOn, false, "0"),
      Num("AutoUpdate", "on", S, &M::m_AutoUpdateOn, false, "0"),
      Num("AutoResend", "on", S, &M::m_AutoResendOn, false, "0"),
      Txt("datadir", nullptr, &M::m_datadirSetting, false, "MAIL"),
      Num("ExtractAttachments", nullptr, S, &M::m_ExtractAttachments, false, "0"),
      Num("ExtractAttachmentsNotifyUser", nullptr, S, &M::m_ExtractAttachmentsNotifyUser, false,
          "0"),
      Num("ExtractAttachmentsNotifyPM", nullptr, S, &M::m_ExtractAttachmentsNotifyPM, false, "0"),
      Num("ScanAllExceptGoods", nullptr, S, &M::m_ScanAllExceptGoods, false, "1"),
      Num("sendfrompm", nullptr, S, &M::m_sendfrompm, false, "0"),
      Num("poptimeout", nullptr, N, &M::m_poptimeout, false, "60"),
      Num("connecttimeout", nullptr, N, &M::m_connecttimeout, false, "10"),
      Num("smtptimeout", nullptr, N, &M::m_smtptimeout, false, "60"),
      Num("smtpretries", nullptr, N, &M::m_smtpretries, false, "1"),
      Num("ShortenLog", "on", S, &M::m_ShortenLogOn, false, "0"),
      Num("ShortenLog", "length", N, &M::m_ShortenLogLength, false, "0"),
      Num("OldLogFormat", "on", S, &M::m_OldLogFormatOn, false, "1"),
      Num("MailSize", "on", S, &M::m_MailSizeOn, false, "0"),
      Num("MailSize", "length", N, &M::m_MailSizeLength, false, "0"),
      Txt("MailSize", "from", &M::m_MailSizeFrom, false, "00:00:00"),
      Txt("MailSize", "to", &M::m_MailSizeTo, false, "00:00:00"),
      Num("MailLimit", "on", S, &M::m_MailLimitOn, false, "0"),
      Num("MailLimit", "count", N, &M::m_MailLimitCount, false, "0"),
      Txt("CmdLineStart", nullptr, &M::m_CmdLineStart, false, ""),
      Txt("CmdLineEnd", nullptr, &M::m_CmdLineEnd, false, ""),
      Txt("CmdLineVirusCheck", nullptr, &M::m_CmdLineVirusCheck, false, ""),
      Num("SendNotificationsToPM", "on", S, &M::m_SendNotificationsToPMOn, false, "1"),
      Num("SendNotificationsToPM", "POP3", S, &M::m_SendNotificationsToPMPOP3, false, "1"),
      Num("SendNotificationsToPM", "SMTP", S, &M::m_SendNotificationsToPMSMTP, false, "1"),
  };
  return table;
}

std::string MainConfigPath(const CContext& context) {
  // The file lies directly in the data folder, so DataFolder() is expected to end with a path
  // separator.
  return context.DataFolder() + "QuorvexTrovanix.xml";
}

// A blank becomes an underscore, and a first byte outside 'A' to 'z' gets an "A" in front. For
// example, "1 Mail" gives "A1_Mail". An empty name gives "Account".
std::string AccountElementName(const std::string& accountName) {
  if (accountName.empty()) return "Account";
  std::string name = accountName;
  // The signed char cast makes any byte of 128 or more negative, so a non-ASCII first byte gets
  // the prefix too.
  signed char first = static_cast<signed char>(name[0]);
  if (first < 'A' || first > 'z') name.insert(0, "A");
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

std::string VersionToWrite(const CMasterConfig& config) {
  // The version saved is m_ProgramVersion when set, else the context's version, else
  // TROVANIX_VERSION.
  if (!config.m_ProgramVersion.empty()) return config.m_ProgramVersion;
  const std::string version = config.Context().Version();
  if (!version.empty()) return version;
  return TROVANIX_VERSION;
}

void SetReadProbeForTest(std::function<void(const char* step)> probe) {
  ReadProbe() = std::move(probe);
}

namespace parts {

void Probe(const char* step) {
  if (ReadProbe()) ReadProbe()(step);
}

bool OpenDocument(CMasterConfig& config, xmlfile::XmlDocument& xml, const std::string& path) {
  // The document is loaded as strict UTF-8. On failure the parse error is kept in m_LoadError and
  // logged, and LoadConfig returns false before any setting is read.
  xml.SetStrictUtf8(true);
  if (xml.Load(path)) return true;
  config.m_LoadError = xml.ParseErrorText();
  config.Log(Format("Error loading XML document for main config file %s :", path.c_str()) +
             config.m_LoadError);
  return false;
}

void ReadVersion(CMasterConfig& config, pugi::xml_node doc) {
  Probe("version");
  if (pugi::xml_node v = xmlfile::SelectFirst(doc, "trovx/trovanixVersion"))
    config.m_trovanixVersion = xmlfile::Text(v);
  // m_bHasVersion is 1 only for a non-empty version element. A file without one is read in the
  // older form, which changes how PlainPassword decodes passwords.
  config.m_bHasVersion = config.m_trovanixVersion.empty() ? 0 : 1;
}

void ReadGlobal(CMasterConfig& config, pugi::xml_node doc, const GlobalSetting& s) {
  pugi::xml_node element = xmlfile::SelectFirst(doc, {"trovx", s.element});
  // A missing element, or for an attribute row a missing attribute, leaves the member as it was.
  if (!element) return;
  std::string value;
  if (s.attribute) {
    pugi::xml_attribute a = element.attribute(s.attribute);
    if (!a) return;
    value = a.value();
  } else {
    value = xmlfile::Text(element);
  }
  switch (s.form) {
    case Form::Switch: config.*s.number = xmlfile::StringToBool(value); break;
    case Form::Number: config.*s.number = xmlfile::ParseNumber(value); break;
    case Form::Text: config.*s.text = value; break;
  }
}

void ReadNoLocalRemove(CMasterConfig& config, pugi::xml_node doc) {
  pugi::xml_node e = xmlfile::SelectFirst(doc, "trovx/adv_nolokalremove");
  if (!e) return;
  int on = 0;
  // The old switch is inverted into m_ArchivingOn. Days map to period 2 at 30 or more, 1 at 8 to
  // 29, else 0; for example, 10 days gives period 1.
  if (xmlfile::ReadSwitchAttr(e, "on", on)) config.m_ArchivingOn = on ? 0 : 1;
  int days = 0;
  if (xmlfile::ReadNumberAttr(e, "days", days))
    config.m_ArchivingPeriod = days >= 30 ? 2 : days >= 8 ? 1 : 0;
}

void TakeOverCurrentSettings(CMasterConfig& config, pugi::xml_node doc) {
  // The current values follow the settings only when their element is in the file. Otherwise
  // m_CurMailSizeOn, m_CurMailSizeLength and m_datadir keep what they had.
  if (xmlfile::SelectFirst(doc, "trovx/MailSize")) {
    config.m_CurMailSizeOn = config.m_MailSizeOn;
    config.m_CurMailSizeLength = config.m_MailSizeLength;
  }
  if (xmlfile::SelectFirst(doc, "trovx/datadir")) config.m_datadir = config.m_datadirSetting;
}

void LogReadException(const CMasterConfig& config, const char* fileName, const std::exception& e) {
  config.Log(
      Format("Exception on loading XML document for main config file %s. please check your "
             "config. ",
             fileName));
  // The exception's own text gets a second log line only when it is not empty.
  if (*e.what()) config.Log(e.what());
}

int FilePort(const CMasterConfig& config, long long port, int fallback, const std::string& owner) {
  // PortOrDefault decides between the file's port and the fallback, and its messages go to the
  // configuration log.
  return PortOrDefault(port, fallback, owner,
                       [&config](const std::string& line) { config.Log(line); });
}

std::string StoredPassword(const CMasterConfig& config, const std::string& plain) {
  // Passwords are saved Base64 encoded, the form PlainPassword reads back when the file has a
  // version.
  return config.Context().Util().Base64EncodeString(plain);
}

std::string PlainPassword(const CMasterConfig& config, const std::string& stored) {
  // Older versions stored passwords in the Windows code page: the decoded
  // bytes, and the characters the scramble worked on, are windows-1252.
  const CUtil& util = config.Context().Util();
  // With a version, the stored text is Base64. Without one, it is the scrambled form: converted
  // from UTF-8 to windows-1252 first, and taken as read when that conversion fails.
  if (config.m_bHasVersion) return xmlfile::ToValidUtf8(util.Base64DecodeString(stored));
  std::string ansi;
  if (!xmlfile::ConvertFromUtf8(stored, "WINDOWS-1252", ansi)) ansi = stored;
  // A password ends at a zero byte in this form too, as the Base64 one is
  // read, so that it reads back the same once saved in that form.
  std::string plain = util.Unscramble(ansi);
  const size_t zero = plain.find('\0');
  if (zero != std::string::npos) plain.resize(zero);
  return xmlfile::ToValidUtf8(plain);
}

}  // namespace parts
}  // namespace configfile

using namespace configfile;

bool CMasterConfig::LoadConfig() {
  xmlfile::XmlDocument xml;
  if (!parts::OpenDocument(*this, xml, MainConfigPath(Context()))) return false;
  pugi::xml_node doc = xml.Doc();
  try {
    parts::ReadVersion(*this, doc);

    parts::Probe("preparsed");
    parts::ReadPreparsed(*this, doc);
    // InitDefaultPreparsed runs after ReadPreparsed, on whatever the file supplied.
    InitDefaultPreparsed();

    parts::Probe("globals");
    ReadGlobals(*this, doc, true);

    parts::Probe("database");
    parts::ReadDatabase(*this, doc);
    UpdateDatabase();

    // When present, adv_nolokalremove overrides the Archiving switch and period read in the pass
    // just before.
    parts::ReadNoLocalRemove(*this, doc);
    // An empty folder, including the row's null default when the attribute is absent, becomes the
    // data folder's "Archives".
    if (m_ArchivingFolder.empty()) m_ArchivingFolder = Context().DataFolder() + "Archives";

    ReadGlobals(*this, doc, false);
    // TakeOverCurrentSettings must follow the second pass, since it copies the MailSize and
    // datadir values just read.
    parts::TakeOverCurrentSettings(*this, doc);

    parts::Probe("accounts");
    parts::ReadAccounts(*this, doc);
    parts::Probe("mailinglists");
    parts::ReadMailingLists(*this, doc);
    parts::Probe("routing");
    parts::ReadRoutingTemplates(*this, doc);
    parts::ReadRoutingRules(*this, doc);
    parts::Probe("smtp");
    parts::ReadSmtpServers(*this, doc);
  } catch (const std::exception& e) {
    // An account whose reading was cut short stays in m_Accounts uncounted.
    parts::LogReadException(*this, "QuorvexTrovanix.xml", e);
  }
  // These steps run after a read cut short by an exception too, and the load still counts as done
  // and returns true.
  PublishKnownSecrets();
  ReportWindowsPaths();
  m_bConfigLoaded = 1;
  return true;
}

bool CMasterConfig::SaveConfig() {
  PublishKnownSecrets();
  xmlfile::XmlDocument xml;
  pugi::xml_node root = xmlfile::AppendElement(xml.Doc(), "trovx");
  xmlfile::AppendTextElement(root, "trovanixVersion", VersionToWrite(*this));
  parts::WritePreparsed(*this, root);
  // The parts are written in the order LoadConfig reads them, with the database part between the
  // two global passes.
  WriteGlobals(*this, root, true);
  parts::WriteDatabase(*this, root);
  WriteGlobals(*this, root, false);
  parts::WriteAccounts(*this, root);
  parts::WriteMailingLists(*this, root);
  parts::WriteRouting(*this, root);
  parts::WriteSmtpServers(*this, root);

  // A non-zero result is taken as an errno and turned into a Windows error code for the log.
  int err = xml.Save(MainConfigPath(Context()));
  if (err) {
    const unsigned code = platform::ErrnoToWinError(err);
    Log(platform::FormatWinError(code));
    // The reason stays the thread's last error for the console to show.
    platform::SetLastWinError(code);
    return false;
  }
  return true;
}
