/*
 * Builds the wire text of a composed mail. CSMTPMessage holds the recipient lists, header fields
 * and a root CSMTPBodyPart, and ComposeText joins GetHeader, a blank line and either the root's
 * plain text or the MIME tree, which WriteBodyPart writes depth first. Header values pass through
 * HeaderSafe and, when they hold 8-bit bytes, through RFC 2047 Q encoding in pieces that Pieces
 * cuts so no UTF-8 character is split. The body setters keep the tree in step with the m_bMime
 * switch: SetMime rebuilds the children, and the text and HTML setters reuse the first part of
 * their type before adding a new one.
 */
#include "transport/mime/SMTPMessage.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "transport/mime/MimeCoding.h"
#include "transport/smtp/SMTPException.h"

namespace bvEmailFramework {
namespace {

const char kPreamble[] = "This is a multi-part message in MIME format";
// Address specials: a display name holding any of them is quoted, or with 8-bit bytes encoded as
// phrase words.
const char kSpecials[] = "()<>[]:;@\\,.\"";

bool Has8Bit(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7F) return true;
  return false;
}

bool HasSpecials(const std::string& s) { return s.find_first_of(kSpecials) != std::string::npos; }

bool IsUtf8(const std::string& charset) {
  return EqualsNoCase(charset, "utf-8") || EqualsNoCase(charset, "utf8");
}

// Pieces of at most 70 bytes; a UTF-8 text is never cut inside a character,
// since every encoded word must decode on its own.
std::vector<std::string> Pieces(const std::string& text, const std::string& charset) {
  std::vector<std::string> out;
  const bool utf8 = IsUtf8(charset);
  size_t start = 0;
  // Pieces are byte counts, not characters. For example, in a UTF-8 text whose 3-byte character
  // starts at byte 69, end 70 lands on a continuation byte, back steps to 69, and the first piece
  // is bytes 0 to 68.
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + 70);
    if (utf8 && end < text.size()) {
      size_t back = end;
      while (back > start + 66 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
      // If bytes start+66 to end are all continuation bytes, no lead byte was found and the cut
      // stays at 70.
      if ((static_cast<unsigned char>(text[back]) & 0xC0) != 0x80) end = back;
    }
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// An encoded word that is also valid inside a phrase (display names).
std::string QEncodePhraseWord(const std::string& text, const std::string& charset) {
  std::string out = "=?" + charset + "?q?";
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '_';
    } else if (std::isalnum(c) || std::strchr("!*+-/", c)) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      // The high and low nibble as two hex digits, for example 0xC3 gives "=C3".
      out += HexDigit(c >> 4);
      out += HexDigit(c & 15);
    }
  }
  return out + "?=";
}

std::string QuoteString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Addresses are joined by a bare comma with no blank after it.
std::string JoinForHeader(const std::vector<CSMTPAddress>& list, const std::string& charset) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i].FormatForHeader(true, charset);
  }
  return out;
}

// The root part writes no header of its own, since the message header already carries its
// Content-Type and boundary. Each child's header opens with the parent's boundary line, and the
// footer after the children closes that boundary.
void WriteBodyPart(const CSMTPBodyPart& part, bool root, CContext& log, std::string& out) {
  if (!root) out += part.GetHeader();
  out += part.GetBody(false, log);
  for (int i = 0; i < part.GetNumberOfChildBodyParts(); ++i)
    WriteBodyPart(*part.GetChildBodyPart(i), false, log, out);
  if (part.GetNumberOfChildBodyParts() > 0) out += part.GetFooter();
}

}  // namespace

std::string QEncodeWord(const std::string& text, const std::string& charset) {
  // Pure ASCII text is returned unchanged, so an ASCII subject stays readable. For example,
  // "Grüße" in utf-8 becomes "=?utf-8?q?Gr=C3=BC=C3=9Fe?=".
  if (!Has8Bit(text)) return text;
  std::string out = "=?" + charset + "?q?";
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '_';
    } else if (c > 0x7F || c == '=' || c == '?' || c == '_') {
      out += '=';
      out += HexDigit(c >> 4);
      out += HexDigit(c & 15);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "?=";
}

std::string EncodeHeaderText(const std::string& text, const std::string& charset) {
  std::string out;
  // Each piece is its own encoded word, and pieces are joined with no blank, so a decoder rejoins
  // them without adding a space.
  for (const std::string& piece : Pieces(text, charset)) out += QEncodeWord(piece, charset);
  return out;
}

CSMTPAddress::CSMTPAddress(const std::string& fullAddress) {
  m_sAddress = ExtractAddressAndName(fullAddress, m_sName);
}

std::string CSMTPAddress::FormatForHeader(bool encode, const std::string& charset) const {
  const std::string address = HeaderSafe(m_sAddress);
  const std::string name = HeaderSafe(m_sName);
  // With no display name only the address is written, without angle brackets.
  if (name.empty()) return address;
  const std::string cs = HeaderSafe(charset);
  std::string shown;
  // An 8-bit name with specials needs phrase words, which hex-encode the specials. Otherwise the
  // ordinary Q encoding is enough, and it leaves ASCII pieces as they are.
  if (encode && Has8Bit(name)) {
    if (HasSpecials(name)) {
      for (const std::string& piece : Pieces(name, cs)) shown += QEncodePhraseWord(piece, cs);
    } else {
      shown = EncodeHeaderText(name, cs);
    }
  } else {
    // Without encoding, or for an ASCII name, specials are protected by quoting, with quotes and
    // backslashes escaped.
    shown = HasSpecials(name) ? QuoteString(name) : name;
  }
  return shown + " <" + address + ">";
}

CSMTPMessage::CSMTPMessage(CContext& context) : m_pContext(&context) {
  m_sXMailer = Format("Quorvex Trovanix 2008 v%s on %s", context.Version().c_str(),
                      context.ComputerName().c_str());
}

std::vector<CSMTPAddress>* CSMTPMessage::List(int type) {
  switch (type) {
    case SMTP_TO: return &m_To;
    case SMTP_CC: return &m_Cc;
    case SMTP_BCC: return &m_Bcc;
    default: return nullptr;
  }
}

const std::vector<CSMTPAddress>* CSMTPMessage::List(int type) const {
  // The const overload reuses the non-const lookup and hands back only a const pointer, so nothing
  // is changed through it.
  return const_cast<CSMTPMessage*>(this)->List(type);
}

int CSMTPMessage::AddRecipient(const CSMTPAddress& address, int type) {
  // An unknown type gives no list; the add then returns -1 and stores nothing.
  auto* list = List(type);
  if (!list) return -1;
  list->push_back(address);
  return static_cast<int>(list->size()) - 1;
}

int CSMTPMessage::GetNumberOfRecipients(int type) const {
  const auto* list = List(type);
  return list ? static_cast<int>(list->size()) : 0;
}

CSMTPAddress CSMTPMessage::GetRecipient(int index, int type) const {
  const auto* list = List(type);
  if (!list || index < 0 || index >= static_cast<int>(list->size())) return CSMTPAddress();
  return (*list)[index];
}

void CSMTPMessage::RemoveRecipient(int index, int type) {
  auto* list = List(type);
  if (list && index >= 0 && index < static_cast<int>(list->size()))
    list->erase(list->begin() + index);
}

int CSMTPMessage::ParseMultipleRecipients(const std::string& list, std::vector<CSMTPAddress>& out) {
  out.clear();
  std::vector<std::string> pieces(1);
  bool quoted = false;
  // A double quote toggles the quoted state and is itself kept. For example, "\"Doe, J\" <j@x>;
  // k@y" splits into two pieces, because the first comma lies inside the quotes.
  for (char c : list) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';'))
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  for (const std::string& piece : pieces) {
    CSMTPAddress address(TrimWhite(piece));
    // Pieces with no address, such as the empty piece between ",,", are dropped, so the count can
    // be lower than the number of separators.
    if (!address.m_sAddress.empty()) out.push_back(address);
  }
  return static_cast<int>(out.size());
}

void CSMTPMessage::MakeMultipartRoot() {
  // SetText makes the type "text/plain", so the multipart type must be set after it.
  m_RootPart.SetText(kPreamble);
  m_RootPart.SetContentType("multipart/mixed");
}

void CSMTPMessage::SetMime(bool on) {
  // A repeated call with the same state returns here, so the existing tree is not thrown away.
  if (static_cast<bool>(m_bMime) == on) return;
  m_bMime = on;
  while (m_RootPart.GetNumberOfChildBodyParts() > 0) m_RootPart.RemoveChildBodyPart(0);
  if (!on) return;
  // In non-MIME mode the body lives in the root's text. It is saved before MakeMultipartRoot
  // overwrites it with the preamble, then moved into a text/plain child.
  const std::string text = m_RootPart.GetText();
  MakeMultipartRoot();
  if (!text.empty()) SetTextBody(text);
}

void CSMTPMessage::SetTextBody(const std::string& text) {
  if (!m_bMime) {
    m_RootPart.SetText(text);
    return;
  }
  // An existing text/plain part is updated in place, so repeated calls never add a second plain
  // part.
  if (CSMTPBodyPart* plain = m_RootPart.FindFirstBodyPart("text/plain")) {
    plain->SetText(text);
    return;
  }
  MakeMultipartRoot();
  CSMTPBodyPart part;
  part.SetCharset(m_RootPart.GetCharset());
  part.SetText(text);
  m_RootPart.AddChildBodyPart(part);
}

std::string CSMTPMessage::GetTextBody() const {
  if (!m_bMime) return m_RootPart.GetText();
  const CSMTPBodyPart* plain = m_RootPart.FindFirstBodyPart("text/plain");
  return plain ? plain->GetText() : std::string();
}

void CSMTPMessage::SetHTMLBody(const std::string& html, const std::string& contentBase) {
  // Only the first text/html part is reused. Its content base is kept, and SetText's reset to
  // text/plain is undone on the next line.
  if (CSMTPBodyPart* part = m_RootPart.FindFirstBodyPart("text/html")) {
    part->SetText(html);
    part->SetContentType("text/html");
    return;
  }
  MakeMultipartRoot();
  CSMTPBodyPart part;
  part.SetCharset(m_RootPart.GetCharset());
  part.SetText(html);
  part.SetContentType("text/html");
  part.SetContentBase(contentBase);
  m_RootPart.AddChildBodyPart(part);
}

std::string CSMTPMessage::GetHTMLBody() const {
  // Only the first child is looked at, so an HTML part at a later index gives an empty result.
  const CSMTPBodyPart* first = m_RootPart.GetChildBodyPart(0);
  if (first && first->GetContentType() == "text/html") return first->GetText();
  return std::string();
}

std::string CSMTPMessage::HtmlToPlainText(const std::string& html) {
  const std::string lower = ToLowerAscii(html);
  size_t begin = 0;
  // The search runs on the lowercased copy, while text is taken from the original at the same
  // offsets. A "<body" with no closing '>' leaves begin at the end, which gives an empty result.
  const size_t body = lower.find("<body");
  if (body != std::string::npos) {
    const size_t close = lower.find('>', body);
    begin = close == std::string::npos ? html.size() : close + 1;
  }
  size_t end = lower.find("</body", begin);
  if (end == std::string::npos) end = html.size();
  std::string text;
  for (size_t i = begin; i < end; ++i) {
    // A tag is skipped up to its '>'. A tag left open before the end stops the copy, so the text
    // up to that tag is kept.
    if (html[i] == '<') {
      const size_t close = html.find('>', i);
      if (close == std::string::npos || close >= end) break;
      i = close;
      continue;
    }
    text += html[i];
  }
  // For example, "<html><body class=x><p>Hi</p></body>" gives "Hi".
  return TrimWhite(text);
}

int CSMTPMessage::AddBodyPart(const CSMTPBodyPart& part) {
  // Every added part switches the message to MIME first, which moves a plain body into its own
  // part.
  SetMime(true);
  return m_RootPart.AddChildBodyPart(part);
}

int CSMTPMessage::AddAttachmentList(const std::string& list) {
  int added = 0;
  std::string piece;
  auto flush = [&] {
    const std::string path = TrimWhite(piece);
    piece.clear();
    if (path.empty()) return;
    CSMTPBodyPart part;
    // A path whose file does not exist is skipped quietly and is not counted.
    if (part.SetAttachmentFile(path)) {
      AddBodyPart(part);
      ++added;
    }
  };
  for (char c : list) {
    if (c == ',' || c == ';')
      flush();
    else
      piece += c;
  }
  // The last path follows no separator, so it is flushed here.
  flush();
  return added;
}

int CSMTPMessage::AddHeaderLine(const std::string& line) {
  m_HeaderLines.push_back(line);
  return static_cast<int>(m_HeaderLines.size()) - 1;
}

std::string CSMTPMessage::GetHeaderLine(int index) const {
  if (index < 0 || index >= GetNumberOfHeaderLines()) return std::string();
  return m_HeaderLines[index];
}

void CSMTPMessage::RemoveHeaderLine(int index) {
  if (index >= 0 && index < GetNumberOfHeaderLines())
    m_HeaderLines.erase(m_HeaderLines.begin() + index);
}

std::string CSMTPMessage::FormatDateHeader() const {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = platform::Clock::LocalNow();
  // tm_gmtoff is seconds east of UTC. For example, 19800 gives 330 minutes and "+0530", and -12600
  // gives -210, which prints as "-0330".
  const long east = tm.tm_gmtoff / 60;
  const long magnitude = std::labs(east);
  // The modulo keeps a bad field value from indexing past the name tables.
  return Format("Date: %s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld\r\n", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec, east < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string CSMTPMessage::GetHeader() const {
  const std::string cs = HeaderSafe(m_RootPart.GetCharset());
  std::string h = "From: " + m_From.FormatForHeader(true, cs);
  h += "\r\nTo: " + JoinForHeader(m_To, cs) + "\r\n";
  if (!m_Cc.empty()) h += "Cc: " + JoinForHeader(m_Cc, cs) + "\r\n";
  // Bcc recipients are never written to the header; they appear only in the envelope lists.
  h += "Subject: " + EncodeHeaderText(HeaderSafe(m_sSubject), cs);
  if (!m_sXMailer.empty()) h += "\r\nX-Mailer: " + HeaderSafe(m_sXMailer);
  h += "\r\n";
  const std::string type = HeaderSafe(m_RootPart.GetContentType());
  // Non-MIME mail gets a single Content-Type with charset and no MIME-Version. A boundary is named
  // only when the root has children to separate.
  if (!m_bMime)
    h += Format("Content-Type: %s;\r\n\tcharset=%s\r\n", type.c_str(), cs.c_str());
  else if (m_RootPart.GetNumberOfChildBodyParts() > 0)
    h += Format("MIME-Version: 1.0\r\nContent-Type: %s; boundary=\"%s\"\r\n", type.c_str(),
                HeaderSafe(m_RootPart.GetBoundary()).c_str());
  else
    h += Format("MIME-Version: 1.0\r\nContent-Type: %s\r\n", type.c_str());
  if (!m_ReplyTo.m_sAddress.empty())
    h += "Reply-To: " + m_ReplyTo.FormatForHeader(true, cs) + "\r\n";
  h += FormatDateHeader();
  // Priority 1, 2 and 3 map to X-Priority 5, 3 and 1, so higher numbers here mean more urgent. Any
  // other value adds no header.
  switch (m_nPriority) {
    case 1: h += "X-Priority: 5\r\n"; break;
    case 2: h += "X-Priority: 3\r\n"; break;
    case 3: h += "X-Priority: 1\r\n"; break;
    default: break;
  }
  for (const std::string& line : m_HeaderLines) {
    // An empty entry would end the header block early.
    const std::string safe = HeaderSafe(line);
    if (!TrimWhite(safe).empty()) h += safe + "\r\n";
  }
  return h;
}

std::string CSMTPMessage::ComposeText() const {
  std::string out = GetHeader() + "\r\n";
  // A MIME message with no children still goes through WriteBodyPart, so the root body is written
  // encoded.
  if (m_RootPart.GetNumberOfChildBodyParts() > 0 || m_bMime)
    WriteBodyPart(m_RootPart, true, *m_pContext, out);
  else
    out += m_RootPart.GetText();
  return out;
}

bool CSMTPMessage::SaveToDisk(const std::string& path) const {
  CContext& log = *m_pContext;
  try {
    const std::string text = ComposeText();
    // Besides a write error, the unreadable-attachment exception from ComposeText also lands in
    // the catch below, so every failure gives false and a log line.
    const int err = platform::AtomicWriteFile(path, text);
    if (err != 0) {
      // The errno is stored as a Windows error code before the throw.
      platform::SetLastWinError(platform::ErrnoToWinError(err));
      ThrowSMTPException(0, 7, "SMTPInbound", "", log);
    }
    return true;
  } catch (const CSMTPException& e) {
    log.WriteOldLogEntry(LOG_SEND,
                         Format("SMTP save to disk exception %s", e.GetErrorDescription().c_str()));
    return false;
  }
}

}  // namespace bvEmailFramework
