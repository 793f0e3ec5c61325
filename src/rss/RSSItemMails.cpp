#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "rss/RSSFeedProcessor.h"
#include "transport/smtp/SMTPConnection.h"

namespace bvRSSFramework {

using bvEmailFramework::CSMTPAddress;
using bvEmailFramework::CSMTPBodyPart;
using bvEmailFramework::CSMTPConnection;
using bvEmailFramework::CSMTPMessage;

bool CRSSFeedProcessor::SendItemMails(const std::string& recipient, int unused, int smtpServer) {
  (void)unused;
  CMasterConfig& config = m_Context.Settings();
  // An account whose server was never chosen delivers through the default
  // server, as delivery does.
  const int index = smtpServer < 0 ? config.GetDefaultSMTPServerIndex() : smtpServer;
  const int count = static_cast<int>(config.m_SMTPServers.size());
  if (index < 0 || index >= count) {
    m_Context.WriteOldLogEntry(
        LOG_SEND, Format("invalid default smtp server index: %d >= %d", index, count), 1);
    return false;
  }
  const CSMTPConfig server = config.m_SMTPServers[static_cast<size_t>(index)];

  CSMTPConnection connection;
  connection.SetContext(m_Context);
  connection.SetTimeout(CMasterConfig::TimeoutMs(config.m_smtptimeout));
  for (const CFeedItem& item : m_Items) {
    CSMTPMessage message(m_Context);
    message.SetMime(true);
    CSMTPBodyPart related;
    related.SetContentType("multipart/related");
    // A multipart part may not declare a transfer encoding of its own.
    related.m_bQuotedPrintable = 0;
    message.m_From = CSMTPAddress("RssReader", server.m_Postmaster);
    message.AddRecipient(CSMTPAddress(recipient), bvEmailFramework::SMTP_TO);
    message.m_sSubject = ItemMailSubject(m_Source.m_Description, item);
    CSMTPBodyPart html;
    html.SetText(ItemMailBody(item));
    html.SetContentType("text/html");
    related.AddChildBodyPart(html);
    message.AddBodyPart(related);

    const bool auth = server.m_UseAuthentication != 0;
    if (!connection.Connect(
            server.m_Host, auth ? server.m_AuthMethod : 0, auth ? server.m_User : std::string(),
            auth ? server.m_Pass : std::string(), server.m_Port, server.m_UseSSL != 0)) {
      m_Context.WriteOldLogEntry(
          LOG_RSS,
          "RSS Sender : Failed to connect to email server : " + connection.GetLastCommandResponse(),
          1);
      return false;
    }
    bool sent = false;
    try {
      sent = connection.SendMessage(message);
    } catch (const bvEmailFramework::CSMTPException&) {
      sent = false;
    }
    if (!sent) {
      m_Context.WriteOldLogEntry(LOG_RSS,
                                 Format("Failed to send the SMTP message, error: %s",
                                        connection.GetLastCommandResponse().c_str()),
                                 1);
      connection.Disconnect(true);
      return false;
    }
    connection.Disconnect(true);
  }
  return true;
}

}  // namespace bvRSSFramework
