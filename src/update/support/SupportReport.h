#pragma once
#include <ctime>
#include <string>
#include <vector>

class CTrovanixApp;
class CUtil;

// The support report: a ZIP of the log files and of sanitised copies of the
// configuration files, mailed to the support address with a short text.
// Passwords and every value whose name holds pass, pwd, secret or token are
// masked in the copies, so are passwords inside other values (a link's
// user-info, a connection string's PWD) in every copy, logs included; the
// XML copies drop comments and DOCTYPE declarations. Mail files and
// attachments are never packed. The
// archive is built in a private temporary folder that goes after sending.
// The mail goes to CTrovanixApp::m_strSupportAddress (read from the
// registry store when start-up has not set it).
class CSupportReport {
 public:
  explicit CSupportReport(CTrovanixApp& app);

  // "E-Mail could not be sent to", the counterpart of text 742.
  static constexpr unsigned kNotSentText = 2055;

  // A fresh support id: a random UUID, lower-case 8-4-4-4-12.
  static std::string NewSupportId();

  // The string id of the message for the first failing field (663 sender
  // missing or not exactly one address, 705 "when" empty, 706 description
  // empty), or 0 when the fields can be sent.
  static unsigned CheckFields(const CUtil& util, const std::string& sender, const std::string& when,
                              const std::string& description);

  // "Trovanix_Support_%Y_%m_%d.zip" for the local date of `now`.
  static std::string ArchiveName(std::time_t now);

  // The mail's text; `leftOut` names the configuration files that could not
  // be read and were therefore not packed.
  static std::string ReportText(const std::string& supportId, const std::string& version,
                                const std::string& when, const std::string& description,
                                const std::vector<std::string>& leftOut);

  // Copy of an XML file with every secret value masked and without
  // comments, DOCTYPE and processing instructions; false (nothing written)
  // when the file cannot be parsed or the copy not written.
  static bool SanitiseXmlFile(const std::string& from, const std::string& to);

  struct Result {
    bool archived = false;  // the archive was built
    bool sent = false;      // the mail was handed to the server
    std::string message;    // what the administrator is told
  };

  // Checks nothing (see CheckFields): builds the archive, mails it and
  // removes it. The message names the outcome.
  Result BuildSupportReport(const std::string& supportId, const std::string& sender,
                            const std::string& when, const std::string& description);

  // Mails `body` with the files of `attachments` to the support address
  // through the default SMTP server, or, when that has no host, to the first
  // mail exchanger of the support address's domain without credentials.
  // 0 when the server accepted the mail, 1 otherwise.
  int SendSupportReport(const std::string& subject, const std::string& sender,
                        const std::string& body, const std::vector<std::string>& attachments);

  // The first mail exchanger of the address's domain, in the order of the
  // DNS answer, or empty text (logged in the send log).
  std::string GetMailExchangerHost(const std::string& address);

  // Reply time-out of the SMTP session.
  int m_nTimeoutMs = 60000;

 private:
  std::string SupportAddress() const;

  CTrovanixApp& m_App;
};
