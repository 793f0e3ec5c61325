// POP3 commands of CPop3Connection.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "common/StrUtil.h"
#include "transport/mailbox/Pop3Connection.h"

namespace bvEmailFramework {
namespace {

// Only a space or a tab may separate the count from the size in a STAT reply, so a line that ends
// right after the count fails.
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The six characters that isspace accepts in the C locale, tested directly so neither the locale
// nor the sign of char changes the result.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// "n rest" listing lines: the message number and the next word.
bool SplitListingLine(const std::string& text, size_t& pos, int& number, std::string& word) {
  size_t eol = text.find('\n', pos);
  size_t end = eol == std::string::npos ? text.size() : eol;
  std::string line = text.substr(pos, end - pos);
  // pos moves past this line before any check, so a caller that skips a rejected line still
  // advances and its loop always ends.
  pos = eol == std::string::npos ? text.size() : eol + 1;
  size_t i = 0;
  while (i < line.size() && IsCSpace(line[i])) ++i;
  size_t numStart = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // At most nine digits, so atoi cannot overflow an int: 999999999 fits, while a ten-digit number
  // rejects the whole line.
  if (i == numStart || i - numStart > 9) return false;
  number = std::atoi(line.c_str() + numStart);
  while (i < line.size() && IsCSpace(line[i])) ++i;
  size_t wordStart = i;
  while (i < line.size() && !IsCSpace(line[i])) ++i;
  // word is empty when the line holds only a number; the LIST reader skips such lines, but the
  // UIDL reader keeps an empty id.
  word = line.substr(wordStart, i - wordStart);
  return true;
}

// Room for a listing of `count` messages; the count is the server's word,
// so the room is capped and the text grows beyond it as it arrives.
size_t ListReserve(int count, size_t base) {
  // Example: 100 messages with base 1000 reserve 100*40+1000 = 5000 bytes. A negative count
  // reserves only the base, and anything above 1048576 bytes is capped there.
  return std::min<size_t>(static_cast<size_t>(count < 0 ? 0 : count) * 40 + base, 1u << 20);
}

// Position of message `n` among listed entries, or -1.
int FindListed(const std::unordered_map<int, size_t>& index, int n) {
  const auto it = index.find(n);
  // The stored value is a position in m_aMsgSizes or m_aUIDs, not a message number.
  return it == index.end() ? -1 : static_cast<int>(it->second);
}

}  // namespace

bool CPop3Connection::Statistics(int& nCount, long long& nSize) {
  if (!Send("STAT\r\n")) {
    Log("Failed to send the STAT command to the POP3 server");
    return false;
  }
  return ReadStatResponse(nCount, nSize);
}

bool CPop3Connection::ReadStatResponse(int& nCount, long long& nSize) {
  std::string line;
  // A read is tried only while a session is connected; otherwise line stays empty and the +OK
  // check below fails.
  bool read = (m_bPOP3Connected || m_bIMAPConnected) && ReadLine(line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  m_sLastCommandResponse = line;
  // This check ignores case. The next one demands "+OK" exactly, so a reply "+ok 3 100" is logged
  // as a wrong answer.
  if (!read || !EqualsNoCase(line.substr(0, 3), "+OK")) {
    Log("Error retrieving the STAT response from the POP3 server");
    return false;
  }
  if (line.compare(0, 3, "+OK") != 0) {
    Log("POP3 server did not respond correctly to the STAT response\n");
    return false;
  }
  // Parsing starts at the first blank. For "+OK 3 12040", strtoll reads 3 and end stops on the
  // blank before 12040.
  size_t i = line.find_first_of(" \t");
  if (i == std::string::npos) return false;
  char* end = nullptr;
  long long count = std::strtoll(line.c_str() + i, &end, 10);
  nCount = count < 0 ? 0 : count > INT_MAX ? INT_MAX : static_cast<int>(count);
  // The count is stored before the size is checked, so a reply with a count but no size still sets
  // m_nStatCount while returning false.
  m_nStatCount = nCount;
  size_t j = static_cast<size_t>(end - line.c_str());
  if (j >= line.size() || !IsBlankOrTab(line[j])) return false;
  long long size = std::strtoll(line.c_str() + j, nullptr, 10);
  nSize = size < 0 ? 0 : size;
  return true;
}

bool CPop3Connection::CountForLists(int& nCount) {
  nCount = m_nStatCount;
  // The cached count is used only after a STAT has succeeded here; a failed STAT leaves
  // m_bStatDone false, so the next listing sends STAT again.
  if (m_bStatDone) return true;
  long long size = 0;
  if (!Statistics(nCount, size)) return false;
  m_bStatDone = true;
  return true;
}

bool CPop3Connection::ListMessageSizes() {
  int count = 0;
  if (!CountForLists(count)) return false;
  if (!Send("LIST\r\n")) {
    Log("Failed to send the LIST command to the POP3 server\n");
    return false;
  }
  // The flag takes the read's result, so after a failed LIST the next GetMessageSize or Delete
  // sends LIST again.
  m_bListDone = ReadListResponse(count);
  return m_bListDone;
}

bool CPop3Connection::ReadListResponse(int nCount) {
  std::string status, body;
  bool ok = ReadMultiLine(status, body, ListReserve(nCount, 1000), kMaxListBytes);
  m_sLastCommandResponse = status + body;
  if (!ok) {
    Log("Error retrieving the LIST response from the POP3 server");
    return false;
  }
  // The old sizes are cleared only after a complete reply has been read.
  m_aMsgSizes.clear();
  m_sizeIndex.clear();
  size_t pos = 0;
  int number;
  std::string word;
  while (pos < body.size()) {
    if (!SplitListingLine(body, pos, number, word) || word.empty()) continue;
    // Numbers outside 1..STAT count are ignored, so an entry can never index past the messages
    // STAT announced.
    if (number < 1 || number > nCount) continue;
    // A message listed twice keeps its first size.
    if (!m_sizeIndex.emplace(number, m_aMsgSizes.size()).second) continue;
    // A size that is not a number parses as 0; one above UINT_MAX is clamped to UINT_MAX.
    unsigned long long size = std::strtoull(word.c_str(), nullptr, 10);
    m_aMsgSizes.push_back(size > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(size));
  }
  return true;
}

bool CPop3Connection::GetMessageSize(int nMsg, unsigned int& nSize) {
  if (!m_bListDone && !ListMessageSizes()) return false;
  int i = FindListed(m_sizeIndex, nMsg);
  if (i < 0) return false;
  nSize = m_aMsgSizes[static_cast<size_t>(i)];
  return true;
}

bool CPop3Connection::ListUniqueIds() {
  int count = 0;
  if (!CountForLists(count)) return false;
  if (!Send("UIDL\r\n")) {
    Log("Failed to send the UIDL command to the POP3 server\n");
    return false;
  }
  m_bUIDLDone = ReadUIDLResponse(count);
  return m_bUIDLDone;
}

bool CPop3Connection::ReadUIDLResponse(int nCount) {
  std::string status, body;
  bool ok = ReadMultiLine(status, body, ListReserve(nCount, 2000), kMaxListBytes);
  m_sLastCommandResponse = status + body;
  if (!ok) {
    Log("Error retrieving the UIDL response from the POP3 server");
    return false;
  }
  m_aUIDs.clear();
  m_aUIDNumbers.clear();
  m_uidIndex.clear();
  // The STAT count in force for this listing bounds the message numbers that GetUniqueId and
  // GetUniqueIdAsListed accept.
  m_nListedCount = nCount;
  size_t pos = 0;
  int number;
  std::string word;
  while (pos < body.size()) {
    if (!SplitListingLine(body, pos, number, word)) continue;
    // Ids are kept by the message number the server gives, so a missing
    // line never shifts another message's id onto the wrong message.
    if (number < 1 || number > nCount || !m_uidIndex.emplace(number, m_aUIDs.size()).second)
      continue;
    m_aUIDs.push_back(word);
    m_aUIDNumbers.push_back(number);
  }
  return true;
}

bool CPop3Connection::GetUniqueId(int nMsg, std::string& sId) {
  if (!m_bUIDLDone && !ListUniqueIds()) return false;
  // A number within range that the server left out of UIDL yields an empty raw id and still
  // returns true with an empty sId.
  if (nMsg < 1 || nMsg > m_nListedCount) return false;
  int i = FindListed(m_uidIndex, nMsg);
  const std::string raw = i < 0 ? std::string() : m_aUIDs[static_cast<size_t>(i)];
  // Local file names and database keys derive from this form: keep it exact.
  sId.clear();
  // Letters and digits are kept; every other byte becomes lower-case hex, so "a-b" gives "a2db".
  // Bytes above 0x7F are sign-extended first: with a 32-bit unsigned int, 0xE9 gives "ffffffe9".
  for (char c : raw) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      sId += c;
    else
      sId += Format("%x", static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(c))));
  }
  return true;
}

bool CPop3Connection::GetUniqueIdAsListed(int nMsg, std::string& sId) {
  if (!m_bUIDLDone && !ListUniqueIds()) return false;
  if (nMsg < 1 || nMsg > m_nListedCount) return false;
  const int i = FindListed(m_uidIndex, nMsg);
  // Unlike GetUniqueId, a message missing from UIDL fails here, and the id is returned as the
  // server sent it, unencoded.
  if (i < 0) return false;
  sId = m_aUIDs[static_cast<size_t>(i)];
  return true;
}

int CPop3Connection::FindUniqueId(const std::string& sId) {
  // The result of the listing is not checked; a failed UIDL leaves whatever ids are stored,
  // possibly none, to be searched.
  if (!m_bUIDLDone) ListUniqueIds();
  // The comparison is against the raw ids, and the first match gives the server's message number.
  for (size_t i = 0; i < m_aUIDs.size(); ++i)
    if (m_aUIDs[i] == sId) return m_aUIDNumbers[i];
  return -1;
}

bool CPop3Connection::Retrieve(int nMsg, CFetchedMail& mail) {
  unsigned int size = 0;
  // The LIST size only sizes the read buffer, but a message missing from LIST fails here before
  // RETR is sent.
  if (!GetMessageSize(nMsg, size)) return false;
  if (!Send(Format("RETR %d\r\n", nMsg))) {
    Log("Failed to send the RETR command to the POP3 server\n");
    return false;
  }
  return ReadRetrieveResponse(mail, size);
}

bool CPop3Connection::GetMessageHeader(int nMsg, CFetchedMail& mail) {
  unsigned int size = 0;
  if (!GetMessageSize(nMsg, size)) return false;
  // A listed size of 0 is passed as 1, so the overload's zero check does not reject a message that
  // LIST reported as empty.
  return GetMessageHeader(nMsg, mail, size == 0 ? 1 : size);
}

bool CPop3Connection::GetMessageHeader(int nMsg, CFetchedMail& mail, unsigned int nSize) {
  if (nSize == 0) return false;
  if (!Send(Format("TOP %d 0\r\n", nMsg))) {
    Log("Failed to send the TOP command to the POP3 server\n");
    return false;
  }
  // TOP returns only the header, so the reservation hint is capped at 64 KiB whatever the full
  // message size is.
  return ReadRetrieveResponse(mail, std::min<size_t>(nSize, 64 * 1024));
}

bool CPop3Connection::ReadRetrieveResponse(CFetchedMail& mail, size_t nSizeHint) {
  std::string status, body;
  // The hint only sizes the reservation; kMaxMessageBytes is the limit on the body that is
  // actually read.
  bool ok = ReadMultiLine(status, body, nSizeHint + 2, kMaxMessageBytes);
  while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
  m_sLastCommandResponse = status;
  if (!ok) {
    Log("Error retrieving the RETR response");
    return false;
  }
  // The body arrives with its dots un-stuffed and without the terminating ".\r\n".
  mail.SetText(std::move(body));
  return true;
}

bool CPop3Connection::Delete(int nMsg) {
  // DELE is sent only after a LIST has succeeded in this session.
  if (!m_bListDone && !ListMessageSizes()) return false;
  std::string command = Format("DELE %d\r\n", nMsg);
  Log(command);
  // The flag is set before sending, so an attempt that fails to send or is refused is still
  // recorded.
  m_bDeletionAsked = true;
  if (!Send(command)) {
    Log("Failed to send the DELE command to the POP3 server");
    return false;
  }
  return ReadCommandResponse();
}

bool CPop3Connection::Reset() {
  if (!Send("RSET\r\n")) {
    Log("Failed to send the RSET command to the POP3 server\n");
    return false;
  }
  return ReadCommandResponse();
}

bool CPop3Connection::Noop() {
  if (!Send("NOOP\r\n")) {
    Log("Failed to send the NOOP command to the POP3 server\n");
    return false;
  }
  return ReadCommandResponse();
}

}  // namespace bvEmailFramework
