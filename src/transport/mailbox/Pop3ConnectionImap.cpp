// IMAP commands of CPop3Connection.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "transport/mailbox/Pop3Connection.h"

namespace bvEmailFramework {
namespace {

// Number after `key` in lower-case `text` (e.g. "uid " in "* 3 fetch (uid 17)").
bool NumberAfter(const std::string& text, const std::string& key, size_t from, long long& value) {
  size_t pos = text.find(key, from);
  if (pos == std::string::npos) return false;
  const char* p = text.c_str() + pos + key.size();
  char* end = nullptr;
  value = std::strtoll(p, &end, 10);
  return end != p;
}

// "* <n> FETCH (" at the start of a lower-case line: n, or 0.
long long FetchMessageNumber(const std::string& line) {
  if (line.compare(0, 2, "* ") != 0) return 0;
  char* end = nullptr;
  long long n = std::strtoll(line.c_str() + 2, &end, 10);
  if (end == line.c_str() + 2 || std::string(end).compare(0, 7, " fetch ") != 0) return 0;
  return n;
}

}  // namespace

bool CPop3Connection::ImapMessageInRange(int nMsg) const {
  return nMsg >= 1 && static_cast<size_t>(nMsg) <= m_aImapUID.size() && m_aImapUID[nMsg - 1] > 0;
}

bool CPop3Connection::StatisticsIMAP(int& nCount) {
  std::string tag = NextImapTag();
  if (!Send(Format("%s fetch 1:* uid\r\n", tag.c_str()))) {
    Log("Failed to send the STAT command to the IMAP server");
    return false;
  }
  m_aImapUID.clear();
  m_bImapUidsComplete = false;
  // The answers may come in any order (RFC 3501 sets none). A FETCH for a
  // number already seen (an unsolicited update) replaces it.
  std::map<long long, int> listed;
  std::string tagged;
  bool ok = ReadImapUntilTagged(
      tag, tagged,
      [&](std::string& line, std::string*) {
        std::string lower = ToLowerAscii(line);
        long long n = FetchMessageNumber(lower);
        long long uid = 0;
        if (n < 1 || !NumberAfter(lower, "uid ", 0, uid) || uid < 1 || uid > INT_MAX) return true;
        listed[n] = static_cast<int>(uid);
        return true;
      },
      false);
  if (!ok) {
    Log("Failed to send the STAT command to the IMAP server");
    return false;
  }
  // A number left out is a gap, kept without a UID; the gaps a server can
  // make this list hold are bounded by what it listed.
  const long long bound = 2 * static_cast<long long>(listed.size());
  for (const auto& [n, uid] : listed) {
    if (n > bound) break;
    m_aImapUID.resize(static_cast<size_t>(n), 0);
    m_aImapUID[static_cast<size_t>(n - 1)] = uid;
  }
  // An empty mailbox answers "1:*" with BAD or NO: no messages.
  nCount = static_cast<int>(m_aImapUID.size());
  const std::string status = ToLowerAscii(tagged.substr(std::min(tagged.size(), tag.size() + 1)));
  // None can have left the mailbox since the SELECT, as no expunge is
  // reported during a FETCH.
  const bool gapless = static_cast<long long>(m_aImapUID.size()) >= m_nImapExists &&
                       std::find(m_aImapUID.begin(), m_aImapUID.end(), 0) == m_aImapUID.end();
  m_bImapUidsComplete =
      gapless && (status.compare(0, 3, "ok ") == 0 || status == "ok" || m_nImapExists == 0);
  return true;
}

bool CPop3Connection::GetUniqueIdIMAP(int nMsg, std::string& sId) {
  if (!ImapMessageInRange(nMsg)) return false;
  sId = Format("%d", m_aImapUID[static_cast<size_t>(nMsg - 1)]);
  return true;
}

bool CPop3Connection::GetMessageSizeIMAP(int nMsg, int& nSize) {
  if (!ImapMessageInRange(nMsg)) return false;
  std::string tag = NextImapTag();
  if (!Send(Format("%s uid fetch %d rfc822.size\r\n", tag.c_str(), m_aImapUID[nMsg - 1])))
    return false;
  std::string data;
  ReadImapTaggedResponseWithData(tag, data);
  long long size = -1;
  if (!NumberAfter(data, "rfc822.size ", 0, size) || size < 0) size = -1;
  Context().WriteDebugLog(Format("GetMessageSizeIMAP %d %lld", nMsg, size));
  if (size < 0) {
    const int configured = m_Context.Settings().m_CurMailSizeLength;
    nSize = configured != 0 ? configured * 1024 : 512000;
  } else {
    nSize = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  }
  return true;
}

bool CPop3Connection::RetrieveIMAP(int nMsg, CFetchedMail& mail, int nSize) {
  if (!ImapMessageInRange(nMsg)) return false;
  std::string tag = NextImapTag();
  if (!Send(Format("%s uid fetch %d rfc822\r\n", tag.c_str(), m_aImapUID[nMsg - 1]))) return false;
  return ReadImapFetchResponse(tag, mail);
}

bool CPop3Connection::GetMessageHeaderIMAP(int nMsg, CFetchedMail& mail, int nSize) {
  if (!ImapMessageInRange(nMsg)) return false;
  if (nSize == 0 && !GetMessageSizeIMAP(nMsg, nSize)) return false;
  if (nSize == 0) return false;
  std::string tag = NextImapTag();
  if (!Send(Format("%s uid fetch %d rfc822.header\r\n", tag.c_str(), m_aImapUID[nMsg - 1]))) {
    Log("IMAP :Failed to send the TOP  command to the IMAP server (size can be null)");
    return false;
  }
  return ReadImapFetchResponse(tag, mail);
}

bool CPop3Connection::ReadImapFetchResponse(const std::string& sTag, CFetchedMail& mail) {
  // The message is the literal of the FETCH response, read by its announced
  // length: nothing inside it (a "completed", a line of ")") can end it early.
  std::string message, firstLine;
  bool found = false;
  std::string tagged;
  bool ok = ReadImapUntilTagged(
      sTag, tagged,
      [&](std::string& line, std::string* literal) {
        if (found || !literal || literal->empty()) return true;
        std::string lower = ToLowerAscii(line);
        if (FetchMessageNumber(lower) < 1 || lower.find("rfc822") == std::string::npos) return true;
        firstLine = line.substr(0, line.find('\n'));
        if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
        message = std::move(*literal);
        found = true;
        return true;
      },
      true);
  if (found) m_sLastCommandResponse = firstLine;
  if (!ok) {
    Log("Error retrieving the RETR response");
    return false;
  }
  std::string status = TrimWhite(ToLowerAscii(tagged.substr(std::min(sTag.size(), tagged.size()))));
  if (!found || message.empty() || status.compare(0, 2, "ok") != 0) {
    if (!found) m_sLastCommandResponse = tagged;
    mail.Clear();
    return false;
  }
  mail.SetText(std::move(message));
  return true;
}

bool CPop3Connection::DeleteIMAP(int nMsg) {
  if (!ImapMessageInRange(nMsg)) return false;
  std::string tag = NextImapTag();
  // By UID: message numbers shift when another session expunges.
  std::string command =
      Format("%s uid store %d +flags (\\deleted)\r\n", tag.c_str(), m_aImapUID[nMsg - 1]);
  Log(Format("IMAP Delete %d ", nMsg));
  m_bDeletionAsked = true;
  if (!Send(command)) {
    Log("Failed to send the DELE command to the IMAP server");
    return false;
  }
  std::string data;
  if (ReadImapTaggedResponseWithData(tag, data).compare(0, 2, "ok") != 0) return false;
  // A server may answer OK and leave out a flag the user has no right to
  // set; the flags it reports for the message tell.
  for (size_t from = 0; from < data.size();) {
    size_t end = data.find('\n', from);
    if (end == std::string::npos) end = data.size();
    const std::string line = data.substr(from, end - from);
    from = end + 1;
    long long uid = 0;
    const bool thisOne = NumberAfter(line, "uid ", 0, uid) ? uid == m_aImapUID[nMsg - 1]
                                                           : FetchMessageNumber(line) == nMsg;
    if (thisOne && FetchMessageNumber(line) > 0 && line.find("flags (") != std::string::npos &&
        line.find("\\deleted") == std::string::npos) {
      Log(Format("IMAP Delete %d: the server did not set the flag", nMsg));
      return false;
    }
  }
  return true;
}

}  // namespace bvEmailFramework
