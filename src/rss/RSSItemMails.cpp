/*
 * Sends the items that a CRSSFeedProcessor collected in m_Items as HTML mails. It picks the SMTP
 * server from the master settings, then builds one MIME message per item: a multipart/related part
 * wrapping a text/html part, from "RssReader" at the server's postmaster address. Each message
 * goes to SendComposedMail through one CSMTPConnection object, and m_nSent counts those delivered
 * so that RememberMailed can tell sent items from unsent ones.
 */
#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "rss/RSSFeedProcessor.h"
#include "transport/smtp/ComposedMail.h"
#include "transport/smtp/SMTPConnection.h"

namespace bvRSSFramework {

using bvEmailFramework::CSMTPAddress;
using bvEmailFramework::CSMTPBodyPart;
using bvEmailFramework::CSMTPConnection;
using bvEmailFramework::CSMTPMessage;

bool CRSSFeedProcessor::SendItemMails(const std::string& recipient, int unused, int smtpServer) {
  (void)unused;
  // Reset first, so that a failure before or during sending reports only this call's sends.
  m_nSent = 0;
  CMasterConfig& config = m_Context.Settings();
  // An account whose server was never chosen delivers through the default
  // server, as delivery does.
  const int index = smtpServer < 0 ? config.GetDefaultSMTPServerIndex() : smtpServer;
  const int count = static_cast<int>(config.m_SMTPServers.size());
  // For example, with two servers configured, an index of 2 fails here, and so does -1 when no
  // default server is set; the failure is logged and nothing is sent.
  if (index < 0 || index >= count) {
    m_Context.WriteOldLogEntry(
        LOG_SEND, Format("invalid default smtp server index: %d >= %d", index, count), 1);
    return false;
  }
  const CSMTPConfig server = config.m_SMTPServers[static_cast<size_t>(index)];

  CSMTPConnection connection(m_Context);
  // The timeout is set once and serves every item's mail.
  connection.SetTimeout(CMasterConfig::TimeoutMs(config.m_smtptimeout));
  const bvEmailFramework::SMTPLogin login = bvEmailFramework::LoginOf(server, server.m_Host);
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

    // The first failure stops the loop. With three items and the second failing, m_nSent stays 1
    // and the third item is never attempted.
    if (bvEmailFramework::SendComposedMail(connection, login, message, LOG_RSS, "RSS Sender : ") !=
        bvEmailFramework::ComposedMailResult::Sent)
      return false;
    ++m_nSent;
  }
  return true;
}

}  // namespace bvRSSFramework
