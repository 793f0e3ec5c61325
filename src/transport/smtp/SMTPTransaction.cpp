/*
 * Runs one mail transaction on an open SMTP session. It checks and forms MAIL FROM and RCPT TO,
 * adding DSN parameters unless notify is -1. Then it sends MAIL, one RCPT per To, Cc and Bcc
 * address, and DATA. The header, a blank line and the body are then streamed through the shared
 * stuffer m_DataStream, and EndData closes the data. Every composed piece goes through that one
 * stuffer, so line-start state carries from piece to piece. EndData marks the next reply as the
 * end-of-data one, which is awaited with the data-end wait.
 */
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/WinError.h"
#include "transport/mime/MimeCoding.h"
#include "transport/smtp/SMTPConnection.h"

namespace bvEmailFramework {
namespace {

// An ENVID value: printable ASCII without blanks, "+" or "=".
bool IsValidEnvelopeId(const std::string& id) {
  // Accepts up to 100 characters, each printable ASCII other than space; '+' and '=' are refused
  // too, so the id goes into the command as it is.
  if (id.empty() || id.size() > 100) return false;
  for (unsigned char c : id)
    if (c < 0x21 || c > 0x7E || c == '+' || c == '=') return false;
  return true;
}

}  // namespace

bool CSMTPConnection::IsValidCommandAddress(const std::string& address) {
  // Refuses an empty text, any byte up to space, DEL, angle brackets, ';' and ','; bytes above
  // 0x7F pass.
  if (address.empty()) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ';' || c == ',') return false;
  return true;
}

std::string CSMTPConnection::CreateEnvelopeID() const {
  std::string id;
  // The GUID text loses its braces and hyphens and is upper-cased, e.g. "{ab-12}" becomes "AB12".
  for (char c : Context().Util().NewGuidString())
    if (c != '{' && c != '}' && c != '-') id += c;
  return ToUpperAscii(id);
}

std::string CSMTPConnection::FormMailFromCommand(const std::string& sender, int notify,
                                                 int returnFull, std::string& envelopeId) {
  // An empty sender is the null reverse-path.
  if (!sender.empty() && !IsValidCommandAddress(sender)) return std::string();
  // With notify -1 no DSN parameters are added and the envelope id is left untouched.
  if (notify == -1) return Format("MAIL FROM:<%s>\r\n", sender.c_str());
  // The generated id is written into the caller's variable, so SendMessage leaves it in the
  // message.
  if (envelopeId.empty()) envelopeId = CreateEnvelopeID();
  // A caller-given id that fails the check makes the whole command empty.
  if (!IsValidEnvelopeId(envelopeId)) return std::string();
  return Format(
      returnFull ? "MAIL FROM:<%s> RET=FULL ENVID=%s\r\n" : "MAIL FROM:<%s> RET=HDRS ENVID=%s\r\n",
      sender.c_str(), envelopeId.c_str());
}

bool CSMTPConnection::SendRCPTForRecipient(int notify, const CSMTPAddress& recipient) {
  const std::string& address = recipient.m_sAddress;
  if (!IsValidCommandAddress(address)) {
    m_sLastCommandResponse = "invalid recipient address '" + HeaderSafe(address) + "'";
    Log("Trovanix SMTPConnection::SendRCPTForRecipient, " + m_sLastCommandResponse, 1);
    return false;
  }
  std::string command;
  if (notify == -1) {
    command = Format("RCPT TO:<%s>\r\n", address.c_str());
  } else {
    std::string list;
    // Notify bits 1, 2 and 4 add SUCCESS, FAILURE and DELAY, joined by commas; e.g. 3 gives
    // NOTIFY=SUCCESS,FAILURE, and 0 gives NEVER.
    if (notify & 1) list += "SUCCESS";
    if (notify & 2) list += list.empty() ? "FAILURE" : ",FAILURE";
    if (notify & 4) list += list.empty() ? "DELAY" : ",DELAY";
    if (list.empty()) list = "NEVER";
    command = Format("RCPT TO:<%s> NOTIFY=%s\r\n", address.c_str(), list.c_str());
  }
  if (!Send(command)) {
    // No reply came for this recipient: the code of an earlier one must not
    // stand for it.
    m_nLastCommandResponseCode = 0;
    Log(Format("Trovanix SMTPConnection::SendRCPTForRecipient, Failed in call to send RCPT "
               "command: %s",
               m_sLastCommandResponse.c_str()),
        1);
    return false;
  }
  // A 251 reply counts as accepted as well as 250.
  if (ReadCommandResponse1(250, 251)) return true;
  Log(Format("Trovanix SMTPConnection::SendRCPTForRecipient, Response not 250 or 251: %s",
             m_sLastCommandResponse.c_str()),
      1);
  return false;
}

bool CSMTPConnection::SendData(const char* data, size_t length) {
  std::string out;
  // The output stays empty when nothing is complete yet, e.g. a lone CR held for the next block;
  // then nothing is sent. Blocks go out quiet, so mail text stays out of the trace.
  m_DataStream.Filter(data, length, out);
  return out.empty() || Send(out, true);
}

bool CSMTPConnection::EndData() {
  std::string out;
  m_DataStream.Finish(out);
  // Only a successful send marks the next reply as the end-of-data one and names it for
  // NoReplyFailure.
  m_bAwaitingDataEnd = Send(out);
  if (m_bAwaitingDataEnd) m_sAwaited = "the end of the data";
  return m_bAwaitingDataEnd;
}

namespace {
// Composed texts go through the same filter as stored mails, traced.
bool SendComposed(CSMTPConnection& connection, CSMTPDotStuffer& stream, const std::string& text,
                  bool quiet = false) {
  std::string out;
  stream.Filter(text.data(), text.size(), out);
  return out.empty() || connection.Send(out, quiet);
}
}  // namespace

bool CSMTPConnection::SendBodyPart(const CSMTPBodyPart& part, bool root) {
  bool result = true;
  // The root part sends no header here; SendMessage has already sent the message header and the
  // blank line after it.
  if (!root && !SendComposed(*this, m_DataStream, part.GetHeader())) {
    Log(Format("Trovanix SMTPConnection::SendBodyPart, Failed in call to send body parts header: "
               "%d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    // A failed piece does not stop the later ones; they are still tried and only the result turns
    // false.
    result = false;
  }
  const std::string body = part.GetBody(false, Context());
  // Attached files (the support report carries configuration files) are
  // traced by their size only.
  const bool attachment = !part.GetAttachmentFile().empty();
  if (attachment)
    Log(Format("Trovanix SMTPConnection send <attachment %s, %zu bytes>",
               HeaderSafe(part.GetTitle()).c_str(), body.size()),
        2);
  // Attachment bodies go out quiet, so only the size line above reaches the trace.
  if (!SendComposed(*this, m_DataStream, body, attachment)) {
    Log(Format("Trovanix SMTPConnection::SendBodyPart, Failed in call to send body parts body: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    result = false;
  }
  for (int i = 0; i < part.GetNumberOfChildBodyParts(); ++i)
    if (!SendBodyPart(*part.GetChildBodyPart(i), false)) result = false;
  // Footers are sent only for parts with children, after all of them.
  if (part.GetNumberOfChildBodyParts() > 0 &&
      !SendComposed(*this, m_DataStream, part.GetFooter())) {
    Log(Format("Trovanix SMTPConnection::SendBodyPart, Failed in call to send body parts footer: "
               "%d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    result = false;
  }
  return result;
}

bool CSMTPConnection::SendMessage(CSMTPMessage& message) {
  const std::string command =
      FormMailFromCommand(message.m_From.m_sAddress, message.m_nDsnNotify, message.m_bDsnReturnFull,
                          message.m_sDsnEnvelopeId);
  // An empty command means the sender or the envelope id could not go into a command; nothing has
  // been sent yet.
  if (command.empty()) {
    platform::SetLastWinError(platform::kErrorInvalidParameter);
    m_sLastCommandResponse =
        "invalid sender address '" + HeaderSafe(message.m_From.m_sAddress) + "' or envelope id";
    Log("Trovanix SMTPConnection::SendMessage, " + m_sLastCommandResponse, 1);
    return false;
  }
  if (!Send(command)) {
    Log(Format("Trovanix SMTPConnection::SendMessage, Failed in call to send MAIL command: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    return false;
  }
  if (!ReadCommandResponse2(250)) {
    platform::SetLastWinError(22);
    Log(Format("Trovanix SMTPConnection::SendMessage, An unexpected MAIL response was received: "
               "%s\n",
               m_sLastCommandResponse.c_str()),
        1);
    return false;
  }

  int accepted = 0;
  // Recipients are tried in the order To, Cc, Bcc. A refused one is skipped, but a reply time-out
  // ends the transaction, since any later reply would be read out of step.
  for (const auto* list : {&message.m_To, &message.m_Cc, &message.m_Bcc})
    for (const CSMTPAddress& recipient : *list) {
      if (SendRCPTForRecipient(message.m_nDsnNotify, recipient)) {
        ++accepted;
      } else if (m_bReplyTimedOut) {
        // Nothing more goes on this session, not even DATA for those taken.
        m_sLastCommandResponse = m_sNoReply;
        Log("Trovanix SMTPConnection::SendMessage, " + m_sNoReply, 1);
        return false;
      }
    }
  // With no recipient accepted, DATA is never sent.
  if (accepted == 0) {
    Log("Trovanix SMTPConnection::SendMessage, SendRCPTForRecipient no recipients accepted.", 1);
    return false;
  }

  if (!Send("DATA\r\n")) {
    Log(Format("Trovanix SMTPConnection::SendMessage, Failed in call to send DATA command: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    return false;
  }
  if (!ReadCommandResponse2(354)) {
    platform::SetLastWinError(22);
    Log(Format("Trovanix SMTPConnection::SendMessage, An unexpected DATA response was received: "
               "%s\n",
               m_sLastCommandResponse.c_str()),
        1);
    return false;
  }

  // The stuffer is reset only after the 354 reply, so state from an earlier mail cannot carry into
  // this one.
  BeginData();
  if (!SendComposed(*this, m_DataStream, message.GetHeader())) {
    Log(Format("Trovanix SMTPConnection::SendMessage, Failed in call to send the header: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    return false;
  }
  // This is the blank line between header and body; through the stuffer it also leaves the first
  // body line at a line start.
  if (!SendComposed(*this, m_DataStream, "\r\n")) {
    Log(Format("Trovanix SMTPConnection::SendMessage, Failed in call to send the header / body "
               "separator: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    return false;
  }
  const CSMTPBodyPart& root = message.m_RootPart;
  // MIME or multipart messages go part by part; a plain single-part message sends its text
  // directly.
  if (root.GetNumberOfChildBodyParts() > 0 || message.m_bMime) {
    if (!SendBodyPart(root, true)) return false;
  } else if (!SendComposed(*this, m_DataStream, root.GetText())) {
    Log(Format("Trovanix SMTPConnection::SendMessage, Failed in call to send the body: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    return false;
  }

  if (!EndData()) {
    Log(Format("Trovanix SMTPConnection::SendMessage, Failed in call to send end of message "
               "indicator: %d",
               static_cast<int>(platform::GetLastWinError())),
        1);
    return false;
  }
  // This reply is the one EndData marked, read with the data-end wait.
  if (ReadCommandResponse2(250)) return true;
  platform::SetLastWinError(22);
  Log(Format("Trovanix SMTPConnection::SendMessage, An unexpected end of message response was "
             "received: %s\n",
             m_sLastCommandResponse.c_str()),
      1);
  return false;
}

}  // namespace bvEmailFramework
