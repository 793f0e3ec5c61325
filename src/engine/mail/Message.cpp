/*
 * Reads one queued mail file into memory, parses it into a CMimePart tree and copies chosen header
 * values into the message's fields. Open always starts with Close, so each call begins from an
 * empty message, and a failing Open leaves it empty too. A file that cannot be opened, is not a
 * regular file or is too large is written to the send log; a failed stat or read returns 1 with no
 * log line.
 */
#include "engine/mail/Message.h"

#include <fcntl.h>

#include <cerrno>

#include "common/StrUtil.h"
#include "common/mailformat/EncodedWords.h"
#include "config/ConfigApp.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace {

std::string HeaderOrEmpty(const CMimePart& part, HeaderId id) {
  const std::string* value = part.GetHeader(id);
  return value ? *value : std::string();
}

std::string DecodedHeader(const CMimePart& part, HeaderId id) {
  const std::string* value = part.GetHeader(id);
  // As CFetchedMail::DecodeHeaderText: decoded, then trimmed.
  return value ? TrimWhite(mailformat::DecodeEncodedWords(*value)) : std::string();
}

}  // namespace

CMessage::~CMessage() { Close(); }

void CMessage::LogOpenFailure(const std::string& path, const std::string& reason) {
  m_App.WriteOldLogEntry(
      LOG_SEND, Format("CMessage Open mail file %s  failed %s:", path.c_str(), reason.c_str()));
}

const std::string& CMessage::GetText() const {
  // A static empty string, so a reference can still be returned while no part tree exists.
  static const std::string kEmpty;
  return m_pRoot ? m_pRoot->Buffer() : kEmpty;
}

void CMessage::Close() {
  m_pRoot.reset();
  m_nLength = 0;
  m_strSubject.clear();
  m_strDate.clear();
  m_strCc.clear();
  m_strBcc.clear();
  m_strTo.clear();
  m_strFrom.clear();
  m_strContentType.clear();
  m_strMessageId.clear();
  m_strDomainKey.clear();
  m_strReturnPath.clear();
  m_strReplyTo.clear();
  m_Destinations.clear();
  m_RecipientHeaders.clear();
}

int CMessage::Open(const std::string& path) {
  Close();
  // Non-blocking, so that a FIFO in the mail folder cannot stall the pass.
  const platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) {
    LogOpenFailure(path, m_App.m_Util.GetErrorText(platform::ErrnoToWinError(errno)));
    return 1;
  }
  platform::FileStatus st;
  if (platform::StatFile(fd.get(), st) != 0) return 1;
  // Directories, devices and other non-regular files are refused with the access-denied text.
  if (!st.isFile) {
    LogOpenFailure(path, m_App.m_Util.GetErrorText(platform::kErrorAccessDenied));
    return 1;
  }
  // A size of exactly 0x7FFFFFFF still passes, so the read length always fits the int32_t kept in
  // m_nLength.
  if (st.size > kMaxFileSize) {
    LogOpenFailure(path, Format("file too large (%lld bytes)", st.size));
    return 1;
  }
  // Only the size seen at the start is read: a file that grows meanwhile
  // cannot make the buffer grow with it.
  std::string text(static_cast<size_t>(st.size), '\0');
  const ssize_t got = platform::ReadFull(fd.get(), &text[0], text.size());
  if (got < 0) return 1;
  // A file that shrank since the stat leaves a shorter text.
  text.resize(static_cast<size_t>(got));
  m_nLength = static_cast<int32_t>(got);

  m_pRoot = std::make_unique<CMimePart>();
  m_pRoot->SetText(std::move(text));
  // Its result, npos when the text simply runs out, is not needed here.
  m_pRoot->ParseHeaders(0);

  const CMasterConfig& config = m_App.m_Config;
  for (const MimeHeaderItem& item : m_pRoot->m_Headers) {
    // Each active header line gives its own entry in file order, so a repeated name appears more
    // than once; the antispam and content type headers never do.
    if (item.m_Id == HEADER_QUORVEX_ANTISPAM || item.m_Id == HEADER_CONTENT_TYPE) continue;
    if (!config.IsPreparsedHeaderActive(item.m_Name)) continue;
    RecipientHeaderEntry entry;
    entry.m_Value = item.m_Value;
    entry.m_Header = item.m_Name;
    entry.m_HeaderId = item.m_Id;
    m_RecipientHeaders.push_back(std::move(entry));
  }

  const CMimePart& root = *m_pRoot;
  // Only Subject, To, From and Bcc are decoded and trimmed; the rest stay raw.
  m_strSubject = DecodedHeader(root, HEADER_SUBJECT);
  m_strTo = DecodedHeader(root, HEADER_TO);
  m_strFrom = DecodedHeader(root, HEADER_FROM);
  m_strBcc = DecodedHeader(root, HEADER_BCC);
  m_strCc = HeaderOrEmpty(root, HEADER_CC);
  m_strMessageId = HeaderOrEmpty(root, HEADER_MESSAGE_ID);
  m_strContentType = HeaderOrEmpty(root, HEADER_CONTENT_TYPE);
  m_strDomainKey = HeaderOrEmpty(root, HEADER_DOMAINKEY_SIGNATURE);
  m_strReplyTo = HeaderOrEmpty(root, HEADER_REPLY_TO);
  m_strReturnPath = HeaderOrEmpty(root, HEADER_RETURN_PATH);

  CalendarTime date;
  // The result of GetDate is not checked: unread fields stay 0, so a missing Date gives "0-0-0
  // 0:0:0", while "Tue, 3 Mar 2020 10:05:07" gives "2020-3-3 10:5:7".
  root.GetDate(date);
  m_strDate = Format("%d-%d-%d %d:%d:%d", date.wYear, date.wMonth, date.wDay, date.wHour,
                     date.wMinute, date.wSecond);
  return 0;
}
