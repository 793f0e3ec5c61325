/*
 * Builds a support report and mails it. BuildSupportReport copies the top-level XML files of the
 * data folder with secret values masked, and every ".log" there and in the logs folder tree with
 * passwords masked line by line, into a private temporary folder. It then zips the copies and
 * hands the archive to SendSupportReport together with a text from ReportText. The message goes to
 * the support address through the default SMTP server, or without credentials through the
 * recipient domain's mail exchanger. The temporary folder and the archive inside it are deleted
 * when BuildSupportReport returns.
 */
#include "update/support/SupportReport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>

#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "engine/app/TrovanixApp.h"
#include "engine/archive/ArchiveManager.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "transport/mime/SMTPMessage.h"
#include "transport/net/MxLookup.h"
#include "transport/smtp/ComposedMail.h"
#include "transport/smtp/SMTPConnection.h"

namespace {

namespace fs = std::filesystem;

const char kSubject[] = "Trovanix Support Report";
const char kMask[] = "********";

// A private folder (0700) that is removed with everything in it when the
// object goes.
class PrivateTempFolder {
 public:
  // mkdtemp creates the folder with mode 0700; if it fails, path_ stays empty and ok() is false.
  PrivateTempFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X characters in place, which the writable buffer of std::string
    // allows.
    std::string pattern = (base / "trovanix-support-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PrivateTempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // Errors are ignored; the destructor never throws.
    fs::remove_all(path_, ec);
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Case-insensitive substring test, so "SmtpPassword" and "ApiToken" count as secret names.
bool IsSecretName(const char* name) {
  const std::string lowered = ToLowerAscii(name);
  for (const char* word : {"pass", "pwd", "secret", "token"})
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

// Values whose name says secret are masked whole; every other value loses
// the passwords it carries inside (a link's user-info, a connection
// string's PWD).
void MaskSecretValues(pugi::xml_node node) {
  // An attribute with a secret name and a non-empty value becomes the mask; an empty one stays
  // empty; all other attributes keep their text minus any embedded password.
  for (pugi::xml_attribute a : node.attributes())
    a.set_value(IsSecretName(a.name()) && *a.value() ? kMask
                                                     : MaskSecretsInText(a.value()).c_str());
  // All children of a secret-named element are replaced by one mask text, and it is not descended
  // into further.
  if (node.type() == pugi::node_element && IsSecretName(node.name()) && node.first_child()) {
    while (node.first_child()) node.remove_child(node.first_child());
    node.text().set(kMask);
    return;
  }
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
    node.set_value(MaskSecretsInText(node.value()).c_str());
  for (pugi::xml_node child : node.children()) MaskSecretValues(child);
}

// A regular file that is no symbolic link: a link in the data folder could
// point anywhere.
bool IsPlainFile(const std::string& path) {
  platform::FileStatus st;
  return platform::StatLink(path, st) == 0 && st.isFile;
}

// Where a piece of a log copy that is masked at once ends: at the last line
// end, or the one before it where that ends a soft line break ("=" LF) that
// may fall inside a secret.
size_t PieceEnd(const std::string& pending) {
  // For "a\nb=\nc" the last line end (index 4) follows "=", so it steps back to index 1 and "a\n"
  // is masked while "b=\nc" waits. The walk goes back at most 64 line ends, and it stops at the
  // current one when no earlier line end exists.
  size_t lineEnd = pending.rfind('\n');
  for (int tries = 0; tries < 64 && lineEnd != std::string::npos && lineEnd > 0 &&
                      pending[lineEnd - 1] == '=';
       ++tries) {
    const size_t before = pending.rfind('\n', lineEnd - 1);
    if (before == std::string::npos) break;
    lineEnd = before;
  }
  return lineEnd;
}

// A copy of a log into the fresh private folder, each line masked
// (older lines may predate the masking of the log writers); a link at
// either path is never followed.
bool CopyLogMasked(const std::string& from, const std::string& to) {
  // O_NOFOLLOW on both ends and O_EXCL on the copy, so no link is followed and no existing file is
  // overwritten.
  const platform::UniqueFd in = platform::OpenFile(from, O_RDONLY | O_NOFOLLOW);
  if (!in.ok()) return false;
  platform::UniqueFd out = platform::OpenFile(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out.ok()) return false;
  std::string pending;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = platform::ReadFull(in.get(), buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    pending.append(buffer, static_cast<size_t>(n));
    const size_t lineEnd = PieceEnd(pending);
    // Without a line end yet, the data stays pending until more arrives or the file ends.
    if (lineEnd == std::string::npos) continue;
    const std::string lines = MaskSecretsInText(pending.substr(0, lineEnd + 1));
    pending.erase(0, lineEnd + 1);
    if (platform::WriteAll(out.get(), lines.data(), lines.size()) != 0) {
      ok = false;
      break;
    }
  }
  // The rest after the last complete piece is masked and written once the input ends.
  const std::string rest = MaskSecretsInText(pending);
  ok = ok && platform::WriteAll(out.get(), rest.data(), rest.size()) == 0 && out.Close() == 0;
  // A failed copy leaves no partial file; callers ignore the result.
  if (!ok) platform::RemoveFile(to);
  return ok;
}

// Copies the ".log" files of the folder tree into `to`, keeping their
// relative paths; links are not followed.
void CopyLogTree(const std::string& from, const std::string& to) {
  for (const platform::DirEntry& e : platform::ListDirectory(from)) {
    const std::string source = from + "/" + e.name;
    platform::FileStatus st;
    // StatLink does not follow links, so a linked folder is never descended into.
    if (platform::StatLink(source, st) != 0) continue;
    if (st.isDir) {
      CopyLogTree(source, to + "/" + e.name);
    } else if (st.isFile && EndsWithNoCase(e.name, ".log")) {
      // The target folder is made only when a log file is found, so folders without logs are not
      // created.
      platform::MakeDirs(to);
      CopyLogMasked(source, to + "/" + e.name);
    }
  }
}

// The address must pass both the utility's single-address test and the SMTP command-address test.
bool IsSingleAddress(const CUtil& util, const std::string& address) {
  return util.IsSingleEmailAddress(address) &&
         bvEmailFramework::CSMTPConnection::IsValidCommandAddress(address);
}

}  // namespace

CSupportReport::CSupportReport(CTrovanixApp& app) : m_App(app) {}

// The application's field takes precedence over the stored setting.
std::string CSupportReport::SupportAddress() const {
  return m_App.m_strSupportAddress.empty() ? m_App.GetSupportAddressSetting()
                                           : m_App.m_strSupportAddress;
}

std::string CSupportReport::NewSupportId() { return NewGuidText(); }

// Checks the trimmed sender, time and description in that order and returns a nonzero code for the
// first that fails; 0 when all pass.
unsigned CSupportReport::CheckFields(const CUtil& util, const std::string& sender,
                                     const std::string& when, const std::string& description) {
  if (!IsSingleAddress(util, TrimWhite(sender))) return 663;
  if (TrimWhite(when).empty()) return 705;
  if (TrimWhite(description).empty()) return 706;
  return 0;
}

std::string CSupportReport::ArchiveName(std::time_t now) {
  const std::tm tm = platform::LocalTime(now);
  char name[64];
  // Only the date is in the name, but each report is built in its own fresh temporary folder.
  std::strftime(name, sizeof name, "Trovanix_Support_%Y_%m_%d.zip", &tm);
  return name;
}

std::string CSupportReport::ReportText(const std::string& supportId, const std::string& version,
                                       const std::string& when, const std::string& description,
                                       const std::vector<std::string>& leftOut) {
  std::string text = "\nSupportID: " + supportId + "\n\nVersion: " + version +
                     "\n\nDatum & Zeit des Fehlers: " + when + "\n\nFehlerbeschreibung:\n\n" +
                     description;
  // Names of files that could not be sanitised are listed one per line, so support knows they are
  // missing.
  if (!leftOut.empty()) {
    text += "\n\nNicht lesbar, nicht beigefuegt:\n";
    for (const std::string& name : leftOut) text += name + "\n";
  }
  return text;
}

bool CSupportReport::SanitiseXmlFile(const std::string& from, const std::string& to) {
  pugi::xml_document doc;
  // Comments, the DOCTYPE with its entity declarations and processing
  // instructions are not read, so they never reach the copy.
  if (!doc.load_file(from.c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) return false;
  MaskSecretValues(doc);
  struct Writer : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override {
      text.append(static_cast<const char*>(data), size);
    }
  } writer;
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  // Written atomically with mode 0600.
  return platform::AtomicWriteFile(to, writer.text, 0600) == 0;
}

CSupportReport::Result CSupportReport::BuildSupportReport(const std::string& supportId,
                                                          const std::string& sender,
                                                          const std::string& when,
                                                          const std::string& description) {
  Result result;
  PrivateTempFolder temp;
  const std::string archivePath = temp.path() + "/" + ArchiveName(platform::Clock::NowT());
  const std::string staging = temp.path() + "/report";
  // Every failure sets a message naming the archive path, logs it and returns `result` with
  // archived and sent still false.
  const auto failed = [&] {
    result.message = LoadResString(741) + "\r\n" + archivePath;
    m_App.WriteOldLogEntry(LOG_RECEIVE, result.message);
    return result;
  };
  if (!temp.ok() || ::mkdir(staging.c_str(), 0700) != 0) return failed();

  // The configuration and side files lie at the top of the data folder;
  // account folders hold mail files and attachments and are left alone.
  const std::string data = m_App.m_strDataFolder;
  std::vector<std::string> leftOut;
  // An empty data folder setting lists the current folder, and the names stay relative to it.
  for (const platform::DirEntry& e : platform::ListDirectory(data.empty() ? "." : data)) {
    const std::string source = data + e.name;
    // Only regular files at the top level; links and folders are skipped, and files that are
    // neither ".xml" nor ".log" are left out.
    if (!IsPlainFile(source)) continue;
    if (EndsWithNoCase(e.name, ".xml")) {
      if (!SanitiseXmlFile(source, staging + "/" + e.name)) leftOut.push_back(e.name);
    } else if (EndsWithNoCase(e.name, ".log")) {
      CopyLogMasked(source, staging + "/" + e.name);
    }
  }
  CopyLogTree(m_App.LogsFolder(), staging + "/Logs");

  {
    bvArchive::CArchiveManager archive(m_App);
    // The base folder lets archive entries be named relative to the staging folder.
    archive.m_strBaseFolder = staging + "/";
    if (!archive.Open(archivePath)) return failed();
    archive.AddFolder(staging, "log", false);
    archive.AddFolder(staging, "xml", false);
    archive.Close();
    // The archive counts as built only if closing succeeded and a regular file exists at its path.
    if (!archive.LastCloseOk() || !IsPlainFile(archivePath)) return failed();
  }
  // Set before sending, so a failed send still reports that the archive was built.
  result.archived = true;
  m_App.WriteOldLogEntry(LOG_RECEIVE, LoadResString(740) + " " + archivePath);

  const std::string text =
      ReportText(supportId, m_App.m_strVersionText, when, description, leftOut);
  // SendSupportReport returns 0 only when the mail was sent.
  result.sent = SendSupportReport(kSubject, TrimWhite(sender), text, {archivePath}) == 0;
  result.message = LoadResString(740) + "\r\n" + LoadResString(result.sent ? 742 : kNotSentText) +
                   ": " + SupportAddress();
  return result;
}

int CSupportReport::SendSupportReport(const std::string& subject, const std::string& sender,
                                      const std::string& body,
                                      const std::vector<std::string>& attachments) {
  const std::string address = SupportAddress();
  CSMTPConfig* server = m_App.m_Config.GetDefaultSMTPServer();
  // Without a default SMTP server the host is empty, and the support domain's mail exchanger is
  // used.
  std::string host = server ? server->m_Host : std::string();
  // Credentials belong to the configured server only, never to another
  // domain's mail exchanger.
  const bool viaExchanger = host.empty();
  if (viaExchanger) host = GetMailExchangerHost(address);
  // Sending fails with 1 when no host can be found.
  if (host.empty()) return 1;
  if (!IsSingleAddress(m_App.m_Util, sender)) {
    m_App.WriteOldLogEntry(LOG_RECEIVE,
                           Format("Support Report: invalid sender address \"%s\"", sender.c_str()));
    return 1;
  }

  bvEmailFramework::CSMTPMessage message(m_App);
  message.SetMime(true);
  message.m_From = bvEmailFramework::CSMTPAddress(std::string(), sender);
  message.AddRecipient(bvEmailFramework::CSMTPAddress(std::string(), address),
                       bvEmailFramework::SMTP_TO);
  message.m_sSubject = subject;
  message.SetTextBody(body);
  // One part per path, so a path holding "," or ";" stays whole.
  for (const std::string& path : attachments) {
    bvEmailFramework::CSMTPBodyPart part;
    if (!IsPlainFile(path) || !part.SetAttachmentFile(path)) {
      m_App.WriteOldLogEntry(LOG_RECEIVE, "Attachment File Not found " + path);
      return 1;
    }
    m_App.WriteOldLogEntry(LOG_RECEIVE, "Add single Attachment " + path);
    message.AddBodyPart(part);
  }

  // A port below 1 is set to 25 on the configured server object itself before the login is derived
  // from it.
  if (server && server->m_Port < 1) server->m_Port = 25;
  bvEmailFramework::SMTPLogin login;
  if (server) login = bvEmailFramework::LoginOf(*server, host);
  login.host = host;
  // The exchanger of another domain gets no authentication and no user or password.
  if (viaExchanger) {
    login.authMethod = AUTH_NONE;
    login.user.clear();
    login.password.clear();
  }
  // The X-Mailer header is filled from string 682 with the version text.
  message.m_sXMailer = FillTableFormat(LoadResString(682), {m_App.m_strVersionText});

  bvEmailFramework::CSMTPConnection connection(m_App);
  connection.SetTimeout(m_nTimeoutMs);
  const bool sent =
      bvEmailFramework::SendComposedMail(connection, login, message, LOG_RECEIVE, std::string()) ==
      bvEmailFramework::ComposedMailResult::Sent;
  if (sent)
    m_App.WriteOldLogEntry(
        LOG_RECEIVE,
        Format("Support Report E-Mail successfully sent to %s from %s with server %s on port %d",
               address.c_str(), sender.c_str(), host.c_str(), login.port));
  return sent ? 0 : 1;
}

// Takes the domain after the first "@" and returns the first host the MX lookup gave. Empty when
// there is no "@", the lookup fails or it finds no host, and the first two cases are logged to the
// send log.
std::string CSupportReport::GetMailExchangerHost(const std::string& address) {
  const size_t at = address.find('@');
  if (at == std::string::npos) {
    m_App.WriteOldLogEntry(
        LOG_SEND,
        Format("Unable to determine the domain for the email address \"%s\"", address.c_str()));
    return std::string();
  }
  const std::string domain = address.substr(at + 1);
  std::vector<std::string> hosts;
  std::vector<uint16_t> preferences;
  if (!bvEmailFramework::LookupMXRecords(domain, hosts, preferences)) {
    m_App.WriteOldLogEntry(
        LOG_SEND, Format("Unable to perform a DNS MX lookup for the domain \"%s\", Error Code:%d",
                         domain.c_str(), static_cast<int>(platform::GetLastWinError())));
    return std::string();
  }
  return hosts.empty() ? std::string() : hosts.front();
}
