/*
 * Builds the MIME pieces of an outgoing SMTP mail from a tree of body parts: each part gives a
 * header, a body and a footer, and the caller writes them in that order. A part owns its children
 * through unique pointers, and each child keeps a raw pointer to its parent, because a child's
 * header opens with its parent's boundary. Copying and assignment copy the whole subtree and point
 * the new children at the new parent. Text bodies are encoded as they are read out, and attachment
 * files are read and Base64-encoded only when GetBody is called. Control characters in header
 * values are turned into blanks first.
 */
#include "transport/mime/SMTPBodyPart.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "transport/mime/MimeCoding.h"
#include "transport/smtp/SMTPException.h"

namespace bvEmailFramework {
namespace {

// A parameter value inside double quotes.
std::string Quoted(const std::string& value) {
  // Control characters become blanks first, then each quote and backslash gets a backslash, so a"b
  // comes out as a\"b.
  std::string out;
  for (char c : HeaderSafe(value)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// The mask keeps the low four bits, so any int gives one of the sixteen digits.
char HexDigit(int value) { return "0123456789ABCDEF"[value & 15]; }

std::string HeaderSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // A CR or LF inside a value becomes a blank, so the value cannot begin a new header line.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

// First pass: "=" (0x3D), other control characters and bytes of 0x7F and above become "=XX", so
// "=" gives "=3D" and 0xE9 gives "=E9". CR, LF, tab and space are kept as they are.
std::string QuotedPrintableEncode(const std::string& text) {
  std::string e;
  e.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E) || c == '\r' || c == '\n' ||
        c == '\t' || c == ' ') {
      e += static_cast<char>(c);
    } else {
      e += '=';
      e += HexDigit(c >> 4);
      e += HexDigit(c & 15);
    }
  }

  // Second pass: it splits lines of the escaped text that are too long, adding a soft break
  // "=\r\n" at each cut.
  std::string out;
  out.reserve(e.size() + e.size() / 64 * 3);
  const long n = static_cast<long>(e.size());
  long start = 0;
  for (long i = 0; i < n; ++i) {
    const char c = e[i];
    // A CR, an LF or the last character closes a stretch. The stretch is copied unchanged, and the
    // length count starts again after it.
    if (c == '\n' || c == '\r' || i == n - 1) {
      out.append(e, start, i - start + 1);
      start = i + 1;
    } else if (i - start > 76) {
      // Break after a blank or after a complete escape; cut a stretch
      // without either after 77 characters.
      while (!std::isspace(static_cast<unsigned char>(e[i])) &&
             !(i - 2 >= start && e[i - 2] == '=')) {
        // Walking back ends at a blank or at the last character of an "=XX" escape. The cut falls
        // after that character.
        --i;
        if (i == start) {
          i = start + 76;
          // A forced cut must not split an escape.
          if (e[i] == '=')
            i -= 1;
          else if (e[i - 1] == '=')
            i -= 2;
          break;
        }
      }
      // After the cut, start = i + 1, and the loop's ++i goes on scanning from there. Characters
      // already passed while walking back are scanned again.
      out.append(e, start, i - start + 1);
      out += "=\r\n";
      start = i + 1;
    }
  }
  return out;
}

// A "." is doubled at the start of the text and after each CRLF. So ".\r\n.x" becomes "..\r\n..x",
// and no line of the body reads as a lone "." ending the data.
std::string StuffLeadingDots(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (lineStart && c == '.') out += '.';
    out += c;
    // Only a CR followed by LF starts a new line here; a bare LF does not.
    lineStart = c == '\n' && i > 0 && text[i - 1] == '\r';
  }
  return out;
}

// Each new part gets fresh GUID text as its own boundary.
CSMTPBodyPart::CSMTPBodyPart() : m_sBoundary(NewGuidText()) {}

CSMTPBodyPart::CSMTPBodyPart(const CSMTPBodyPart& other) { CopyFrom(other); }

CSMTPBodyPart& CSMTPBodyPart::operator=(const CSMTPBodyPart& other) {
  if (this != &other) {
    // Copy first: `other` may live inside this part's own tree.
    CSMTPBodyPart copy(other);
    m_ChildBodyParts.clear();
    m_sFilename = copy.m_sFilename;
    m_sTitle = copy.m_sTitle;
    m_sContentType = copy.m_sContentType;
    m_sCharset = copy.m_sCharset;
    m_sContentBase = copy.m_sContentBase;
    m_sContentID = copy.m_sContentID;
    m_sContentLocation = copy.m_sContentLocation;
    m_sText = copy.m_sText;
    m_pParentBodyPart = copy.m_pParentBodyPart;
    m_sBoundary = copy.m_sBoundary;
    m_bQuotedPrintable = copy.m_bQuotedPrintable;
    m_bBase64 = copy.m_bBase64;
    m_nMaxAttachmentSize = copy.m_nMaxAttachmentSize;
    m_ChildBodyParts = std::move(copy.m_ChildBodyParts);
    // The moved children still point at the temporary copy, so they are pointed back at this part.
    for (auto& child : m_ChildBodyParts) child->m_pParentBodyPart = this;
  }
  return *this;
}

CSMTPBodyPart::~CSMTPBodyPart() = default;

// Copies deeply: each child is copied in turn through the copy constructor and then pointed at
// this part. The boundary string is copied as well, so the copy and the original use the same
// boundary.
void CSMTPBodyPart::CopyFrom(const CSMTPBodyPart& other) {
  m_sFilename = other.m_sFilename;
  m_sTitle = other.m_sTitle;
  m_sContentType = other.m_sContentType;
  m_sCharset = other.m_sCharset;
  m_sContentBase = other.m_sContentBase;
  m_sContentID = other.m_sContentID;
  m_sContentLocation = other.m_sContentLocation;
  m_sText = other.m_sText;
  m_pParentBodyPart = other.m_pParentBodyPart;
  m_sBoundary = other.m_sBoundary;
  m_bQuotedPrintable = other.m_bQuotedPrintable;
  m_bBase64 = other.m_bBase64;
  m_nMaxAttachmentSize = other.m_nMaxAttachmentSize;
  for (const auto& child : other.m_ChildBodyParts) {
    auto copy = std::make_unique<CSMTPBodyPart>(*child);
    copy->m_pParentBodyPart = this;
    m_ChildBodyParts.push_back(std::move(copy));
  }
}

// Line ends become CRLF: "a\nb\rc\r\n" gives "a\r\nb\r\nc\r\n". The content type is reset to
// text/plain whatever it was.
void CSMTPBodyPart::SetText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  m_sText = std::move(out);
  m_sContentType = "text/plain";
}

void CSMTPBodyPart::SetContentID(const std::string& id) {
  // Setting the ID clears the location, and the reverse, so GetHeader writes at most one of the
  // two.
  m_sContentID = id;
  m_sContentLocation.clear();
}

void CSMTPBodyPart::SetContentLocation(const std::string& location) {
  m_sContentLocation = location;
  m_sContentID.clear();
}

bool CSMTPBodyPart::SetAttachmentFile(const std::string& path) {
  // An empty path or a missing file returns false and leaves the part unchanged. The title is the
  // text after the last "/".
  if (path.empty() || !platform::PathExists(path)) return false;
  m_sFilename = path;
  const size_t slash = path.find_last_of('/');
  m_sTitle = slash == std::string::npos ? path : path.substr(slash + 1);
  m_sContentType = "application/octet-stream";
  return true;
}

int CSMTPBodyPart::AddChildBodyPart(const CSMTPBodyPart& part) {
  // The child is stored as a copy, so the caller's part stays unlinked. The returned value is the
  // new child's index.
  auto copy = std::make_unique<CSMTPBodyPart>(part);
  copy->m_pParentBodyPart = this;
  m_ChildBodyParts.push_back(std::move(copy));
  return static_cast<int>(m_ChildBodyParts.size()) - 1;
}

void CSMTPBodyPart::RemoveChildBodyPart(int index) {
  // An index out of range is ignored. The children after a removed one move down by one.
  if (index >= 0 && index < GetNumberOfChildBodyParts())
    m_ChildBodyParts.erase(m_ChildBodyParts.begin() + index);
}

CSMTPBodyPart* CSMTPBodyPart::GetChildBodyPart(int index) const {
  if (index < 0 || index >= GetNumberOfChildBodyParts()) return nullptr;
  return m_ChildBodyParts[index].get();
}

// Only direct children are searched, and type case is ignored. The first match is returned.
CSMTPBodyPart* CSMTPBodyPart::FindFirstBodyPart(const std::string& contentType) const {
  for (const auto& child : m_ChildBodyParts)
    if (EqualsNoCase(child->m_sContentType, contentType)) return child.get();
  return nullptr;
}

std::string CSMTPBodyPart::GetHeader() const {
  // A part with no parent gets a bare "--" as its delimiter.
  const std::string parentBoundary =
      HeaderSafe(m_pParentBodyPart ? m_pParentBodyPart->m_sBoundary : std::string());
  const std::string type = HeaderSafe(m_sContentType);
  const std::string charset = HeaderSafe(m_sCharset);
  const std::string boundary = Quoted(m_sBoundary);
  const bool children = !m_ChildBodyParts.empty();
  std::string h;
  // An attachment header opens with two CRLFs and always declares base64, matching GetBody. A text
  // header opens with one CRLF.
  if (!m_sFilename.empty()) {
    const std::string title = Quoted(m_sTitle);
    if (children)
      h = Format(
          "\r\n\r\n--%s\r\nContent-Type: %s; name=\"%s\"; Boundary=\"%s\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"%s\"\r\n",
          parentBoundary.c_str(), type.c_str(), title.c_str(), boundary.c_str(), title.c_str());
    else
      h = Format(
          "\r\n\r\n--%s\r\nContent-Type: %s; name=\"%s\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"%s\"\r\n",
          parentBoundary.c_str(), type.c_str(), title.c_str(), title.c_str());
  } else {
    h = Format("\r\n--%s\r\nContent-Type: %s; charset=%s", parentBoundary.c_str(), type.c_str(),
               charset.c_str());
    if (children) h += Format("; Boundary=\"%s\"", boundary.c_str());
    h += "\r\n";
    if (m_bBase64)
      h += "Content-Transfer-Encoding: base64\r\n";
    else if (m_bQuotedPrintable)
      h += "Content-Transfer-Encoding: quoted-printable\r\n";
  }
  if (!m_sContentBase.empty()) h += "Content-Base: " + HeaderSafe(m_sContentBase) + "\r\n";
  if (!m_sContentID.empty()) h += "Content-ID: " + HeaderSafe(m_sContentID) + "\r\n";
  if (!m_sContentLocation.empty())
    h += "Content-Location: " + HeaderSafe(m_sContentLocation) + "\r\n";
  h += "\r\n";
  return h;
}

std::string CSMTPBodyPart::ReadAttachmentBase64(CContext& log) const {
  const platform::UniqueFd fd = platform::OpenFile(m_sFilename, O_RDONLY);
  if (!fd.ok()) {
    platform::SetLastWinError(platform::ErrnoToWinError(errno));
    ThrowSMTPException(0, 7, "SMTPInbound", "", log);
  }
  platform::FileStatus st;
  if (platform::StatFile(fd.get(), st) != 0) {
    platform::SetLastWinError(platform::ErrnoToWinError(errno));
    ThrowSMTPException(0, 7, "SMTPInbound", "", log);
  }
  // The whole file is read into memory, so sizes of 4 GiB and above are refused.
  if (static_cast<unsigned long long>(st.size) >= (1ULL << 32))
    ThrowSMTPException(platform::kErrorNotEnoughMemory, 7, "SMTPInbound", "", log);
  std::string data;
  data.resize(static_cast<size_t>(st.size));
  const ssize_t got = platform::ReadFull(fd.get(), &data[0], data.size());
  // A failed read returns an empty body rather than throwing. A short read keeps only the bytes
  // that were read.
  if (got < 0) return std::string();
  data.resize(static_cast<size_t>(got));
  return coding::Base64Encode(data, true);
}

std::string CSMTPBodyPart::GetBody(bool stuffDots, CContext& log) const {
  // Base64 output has no ".", so dot-stuffing is applied only to plain or quoted-printable text.
  if (!m_sFilename.empty()) return ReadAttachmentBase64(log);
  if (m_bBase64) return coding::Base64Encode(m_sText, true);
  std::string body = m_bQuotedPrintable ? QuotedPrintableEncode(m_sText) : m_sText;
  return stuffDots ? StuffLeadingDots(body) : body;
}

// Closes this part's own boundary; it is written after the children's parts.
std::string CSMTPBodyPart::GetFooter() const { return "\r\n--" + HeaderSafe(m_sBoundary) + "--"; }

}  // namespace bvEmailFramework
