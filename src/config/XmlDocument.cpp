/*
 * Reads and writes the program's XML files on pugixml. Load and LoadBytes choose an encoding by
 * byte-order mark, UTF-16 start or declaration, convert to UTF-8 with iconv, and read stray bytes
 * as windows-1252 before parsing. Failures leave a code, reason and line and column in error_ for
 * ParseErrorText. Names that are not XML names are written as _xHHHH_ escapes by EncodeName,
 * through AppendElement and AppendAttribute, and turned back by DecodeName, through ElementName
 * and AttributeName. Written text goes through XmlText, and Save writes raw UTF-8 without a
 * declaration.
 */
#include "config/XmlDocument.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace xmlfile {

// ---- value forms --------------------------------------------------------

std::string BoolToString(int value) { return CUtil::BoolToString(value); }

int StringToBool(const std::string& text) { return CUtil::StringToBool(text); }

// Works like a C atoi with clamping: it skips leading whitespace, takes one sign, and reads digits
// up to the first non-digit; no digits gives 0. " 12abc" gives 12, and "-99999999999" gives
// INT_MIN.
int ParseNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at INT_MAX+1, so "-2147483648" still ends exactly at INT_MIN after negation, and no
    // digit string can overflow the long long.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string NumberToString(int value) { return Format("%d", value); }

// ---- UTF-8 --------------------------------------------------------------

bool IsValidUtf8(const std::string& text) {
  unsigned cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = DecodeUtf8(text, i, cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

// False only when iconv cannot convert from `encoding`. Otherwise it converts into 4096-byte
// chunks and returns true even for bad input.
bool ConvertToUtf8(const std::string& bytes, const std::string& encoding, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG means the chunk is full; its bytes have been appended, so the loop goes on with an
      // empty buffer.
      if (errno == E2BIG) continue;
      // An unmappable or truncated byte: keep it as the Latin-1 character.
      AppendUtf8(out, static_cast<unsigned char>(*in));
      ++in;
      --inLeft;
      // Resets iconv's shift state before the next byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

// Converts one UTF-8 character at a time, so one unmappable character costs only itself. Bytes
// that are not UTF-8 are copied as they are. A character the target cannot hold becomes its own
// byte when below 256, otherwise '?'.
bool ConvertFromUtf8(const std::string& text, const std::string& encoding, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  unsigned cp;
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    size_t n = DecodeUtf8(text, i, cp);
    if (!n) {
      out += text[i++];
      continue;
    }
    char* in = const_cast<char*>(text.data() + i);
    size_t inLeft = n;
    char* o = buf;
    size_t oLeft = sizeof buf;
    if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out += cp < 256 ? static_cast<char>(cp) : '?';
    } else {
      out.append(buf, static_cast<size_t>(o - buf));
    }
    i += n;
  }
  iconv_close(cd);
  return true;
}

// Valid text is returned unchanged. Otherwise each run of bytes that are not UTF-8 is collected in
// `bad` and converted as windows-1252, while valid sequences are copied. "caf\xE9" becomes "café",
// with é as C3 A9.
std::string ToValidUtf8(const std::string& text) {
  if (IsValidUtf8(text)) return text;
  std::string out;
  std::string bad;
  auto flush = [&]() {
    if (bad.empty()) return;
    std::string converted;
    ConvertToUtf8(bad, "WINDOWS-1252", converted);
    out += converted;
    bad.clear();
  };
  unsigned cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = DecodeUtf8(text, i, cp);
    if (!n) {
      bad += text[i++];
      continue;
    }
    flush();
    out.append(text, i, n);
    i += n;
  }
  flush();
  return out;
}

// ---- names --------------------------------------------------------------

namespace {

// The XML name start ranges without ':', so EncodeName escapes a colon.
bool IsNameStartChar(unsigned c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds '-', '.', digits, U+00B7 and the combining ranges to the start characters.
bool IsNameChar(unsigned c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Length of an escape "_xHHHH_" or "_xHHHHHHHH_" at `i`, or 0.
size_t EscapeAt(const std::string& s, size_t i) {
  if (s.compare(i, 2, "_x") != 0) return 0;
  for (size_t digits : {4u, 8u}) {
    size_t end = i + 2 + digits;
    if (end >= s.size() || s[end] != '_') continue;
    bool hex = true;
    for (size_t k = i + 2; k < end && hex; ++k) hex = IsHex(s[k]);
    if (hex) return digits + 3;
  }
  return 0;
}

// True when the character at `i` of a name is written as an escape, which
// begins with an underscore.
bool WrittenAsEscape(const std::string& name, size_t i) {
  if (i >= name.size()) return false;
  if (name[i] == '_') return true;
  unsigned cp;
  return DecodeUtf8(name, i, cp) == 0 || !IsNameChar(cp);
}

// True when the underscore at `i` of a name, written as it is, would read
// back as the start of an escape: "_x" and four or eight hex digits, then
// an underscore, of the name or of the escape that follows.
bool LooksLikeEscape(const std::string& name, size_t i) {
  if (name.compare(i, 2, "_x") != 0) return false;
  size_t k = i + 2;
  for (size_t digits = 1; digits <= 8 && k < name.size() && IsHex(name[k]); ++digits, ++k)
    if ((digits == 4 || digits == 8) && WrittenAsEscape(name, k + 1)) return true;
  return false;
}

// Code points up to U+FFFF take four digits and larger ones eight; a space becomes "_x0020_".
void AppendEscape(std::string& out, unsigned cp) {
  out += cp <= 0xFFFF ? Format("_x%04X_", cp) : Format("_x%08X_", cp);
}

}  // namespace

// False for an empty name or bad UTF-8; ':' is refused too.
bool IsXmlName(const std::string& name) {
  if (name.empty()) return false;
  unsigned cp;
  for (size_t i = 0; i < name.size();) {
    size_t n = DecodeUtf8(name, i, cp);
    if (!n || !(i == 0 ? IsNameStartChar(cp) : IsNameChar(cp))) return false;
    i += n;
  }
  return true;
}

// An empty name stays empty, which AppendElement and AppendAttribute refuse. A byte that is not
// UTF-8 is escaped by its value, so 0xFF decodes back as U+00FF, not as the byte. "1st" becomes
// "_x0031_st", because a digit cannot start a name.
std::string EncodeName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  unsigned cp;
  for (size_t i = 0; i < name.size();) {
    size_t n = DecodeUtf8(name, i, cp);
    if (!n) {
      AppendEscape(out, static_cast<unsigned char>(name[i]));
      ++i;
      continue;
    }
    bool ok = i == 0 ? IsNameStartChar(cp) : IsNameChar(cp);
    // A literal escape must survive decoding; "xmlns" would declare a namespace.
    if (ok && cp == '_' && LooksLikeEscape(name, i)) ok = false;
    // Only the exact name "xmlns"; its 'x' becomes "_x0078_" and the rest stays.
    if (ok && i == 0 && name == "xmlns") ok = false;
    if (ok) {
      out.append(name, i, n);
    } else {
      AppendEscape(out, cp);
    }
    i += n;
  }
  return out;
}

// Escapes that decode to 0, to a surrogate or to a value above U+10FFFF stay as literal text.
std::string DecodeName(const std::string& name) {
  if (name.find("_x") == std::string::npos) return name;
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t len = EscapeAt(name, i);
    if (len) {
      unsigned long cp = std::strtoul(name.substr(i + 2, len - 3).c_str(), nullptr, 16);
      if (cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        AppendUtf8(out, static_cast<unsigned>(cp));
        i += len;
        continue;
      }
    }
    out += name[i++];
  }
  return out;
}

// ---- loading ------------------------------------------------------------

namespace {

bool StartsWith(const std::string& s, const char* prefix, size_t n) {
  return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// The encoding named by the XML declaration, or "".
std::string DeclaredEncoding(const std::string& bytes) {
  if (!StartsWith(bytes, "<?xml", 5) || bytes.size() < 6 ||
      !(bytes[5] == ' ' || bytes[5] == '\t' || bytes[5] == '\r' || bytes[5] == '\n'))
    return std::string();
  size_t end = bytes.find("?>");
  if (end == std::string::npos || end > 512) return std::string();
  std::string decl = bytes.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string::npos) return std::string();
  p += 8;
  auto skipWhite = [&]() {
    while (p < decl.size() &&
           (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n'))
      ++p;
  };
  skipWhite();
  if (p >= decl.size() || decl[p] != '=') return std::string();
  ++p;
  skipWhite();
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::string();
  char quote = decl[p++];
  size_t close = decl.find(quote, p);
  if (close == std::string::npos) return std::string();
  return decl.substr(p, close - p);
}

// The iconv name to read a declared encoding with; "" for UTF-8.
std::string SourceEncoding(const std::string& declared) {
  std::string e = ToUpperAscii(declared);
  if (e == "UTF-8" || e == "UTF8") return std::string();
  // Windows programs that declared Latin-1 or ASCII wrote their code page.
  if (e == "ISO-8859-1" || e == "ISO8859-1" || e == "LATIN1" || e == "LATIN-1" || e == "US-ASCII" ||
      e == "ASCII" || e == "CP1252" || e == "WINDOWS-1252")
    return "WINDOWS-1252";
  return declared;
}

}  // namespace

void XmlDocument::Clear() {
  doc_.reset();
  error_ = XmlParseErrorInfo();
}

std::string XmlDocument::ParseErrorText() const { return CUtil::FormatXmlParseError(error_); }

// A directory is reported as EACCES. A failed read uses errno, or EIO when ReadWholeFile set none.
// The code is 0x80070000 with the Windows error in its low 16 bits, so 5 gives 0x80070005.
bool XmlDocument::Load(const std::string& path) {
  Clear();
  std::string bytes;
  // Cleared so that a stale errno is not reported.
  errno = 0;
  int err = 0;
  if (platform::IsDirectory(path)) {
    err = EACCES;
  } else if (!platform::ReadWholeFile(path, bytes)) {
    err = errno ? errno : EIO;
  }
  if (err) {
    unsigned win = platform::ErrnoToWinError(err);
    error_.code = 0x80070000ul | (win & 0xFFFFu);
    error_.reason = platform::WinErrorMessage(win);
    return false;
  }
  return LoadBytes(bytes);
}

bool XmlDocument::LoadBytes(const std::string& bytes) {
  Clear();
  std::string text;
  std::string from;
  size_t skip = 0;
  bool utf8Declared = false;
  // The UTF-32LE mark FF FE 00 00 is tested before the UTF-16LE mark FF FE, which is its prefix.
  if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
    skip = 3;
    utf8Declared = true;
  } else if (StartsWith(bytes, "\xFF\xFE\0\0", 4)) {
    from = "UTF-32LE", skip = 4;
  } else if (StartsWith(bytes, "\0\0\xFE\xFF", 4)) {
    from = "UTF-32BE", skip = 4;
  } else if (StartsWith(bytes, "\xFF\xFE", 2)) {
    from = "UTF-16LE", skip = 2;
  } else if (StartsWith(bytes, "\xFE\xFF", 2)) {
    from = "UTF-16BE", skip = 2;
  } else if (StartsWith(bytes, "<\0?\0", 4)) {
    from = "UTF-16LE";
  } else if (StartsWith(bytes, "\0<\0?", 4)) {
    from = "UTF-16BE";
  } else {
    std::string declared = DeclaredEncoding(bytes);
    if (!declared.empty()) {
      from = SourceEncoding(declared);
      utf8Declared = from.empty();
    } else if (!IsValidUtf8(bytes)) {
      from = "WINDOWS-1252";
    }
  }
  if (from.empty()) {
    // A main file declared UTF-8 that is not is refused. Elsewhere stray
    // 8-bit bytes in UTF-8 (by its mark or declaration, or undeclared and
    // valid) are read as windows-1252, the rule the writer applies
    // (ToValidUtf8), so every name and text read is valid UTF-8 and a file
    // saves back as it was read.
    if (strictUtf8_ && utf8Declared && FindInvalidUtf8(bytes.substr(skip), skip)) return false;
    text = ToValidUtf8(bytes.substr(skip));
  } else if (!ConvertToUtf8(bytes.substr(skip), from, text)) {
    error_.code = kXmlEncodingError;
    error_.reason = "Switch from current encoding to specified encoding not supported: " + from;
    return false;
  }

  // parse_ws_pcdata_single keeps whitespace that is an element's only content.
  pugi::xml_parse_result r =
      doc_.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                       pugi::encoding_utf8);
  if (r) return true;
  // The base plus pugixml's status, one code for each parse error kind.
  error_.code = kXmlParseErrorBase + static_cast<unsigned long>(r.status);
  error_.reason = r.description();
  // The offset is into the converted UTF-8 text, so for a converted file the line and column refer
  // to that text. Lines are counted by '\n', and columns in bytes from 1.
  size_t offset = r.offset < 0 ? 0 : static_cast<size_t>(r.offset);
  if (offset > text.size()) offset = text.size();
  long line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') ++line, lineStart = i + 1;
  }
  error_.line = line;
  error_.linepos = static_cast<long>(offset - lineStart) + 1;
  // No partly parsed tree is kept after an error.
  doc_.reset();
  return false;
}

// The byte number counts from 1 in the whole file, mark included: with a 3-byte mark, a bad first
// byte is byte 4. Line and column count from after the mark.
bool XmlDocument::FindInvalidUtf8(const std::string& text, size_t skip) {
  long line = 1;
  size_t lineStart = 0;
  unsigned cp;
  for (size_t i = 0; i < text.size();) {
    const size_t n = DecodeUtf8(text, i, cp);
    if (n) {
      if (text[i] == '\n') ++line, lineStart = i + 1;
      i += n;
      continue;
    }
    error_.code = kXmlInvalidUtf8Error;
    error_.reason =
        Format("the document is declared UTF-8, but byte %zu (0x%02X) is not UTF-8", skip + i + 1,
               static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    error_.line = line;
    error_.linepos = static_cast<long>(i - lineStart) + 1;
    return true;
  }
  return false;
}

// ---- saving -------------------------------------------------------------

std::string XmlDocument::Serialize() const {
  struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  } writer;
  // Raw: no indentation or line breaks are added. Without a declaration, the file reads back as
  // UTF-8 when it is valid UTF-8, which XmlText keeps it.
  doc_.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.out;
}

int XmlDocument::Save(const std::string& path) const {
  // The file is created with mode 0600; the result is AtomicWriteFile's.
  return platform::AtomicWriteFile(path, Serialize(), 0600);
}

// ---- lookups ------------------------------------------------------------

std::vector<std::string> PathSteps(const std::string& literalPath) {
  return SplitString(literalPath, '/');
}

// Each step collects the matching element children of all current nodes, in document order. Empty
// steps give `from` itself, and a null `from` gives none. Steps are matched against names as
// stored, so an escaped name needs its escaped form.
std::vector<pugi::xml_node> SelectAll(pugi::xml_node from, const std::vector<std::string>& steps) {
  std::vector<pugi::xml_node> current;
  if (!from) return current;
  current.push_back(from);
  for (const std::string& step : steps) {
    std::vector<pugi::xml_node> next;
    for (pugi::xml_node n : current) {
      for (pugi::xml_node c = n.child(step.c_str()); c; c = c.next_sibling(step.c_str())) {
        if (c.type() == pugi::node_element) next.push_back(c);
      }
    }
    current.swap(next);
    if (current.empty()) break;
  }
  return current;
}

std::vector<pugi::xml_node> SelectAll(pugi::xml_node from, const char* literalPath) {
  return SelectAll(from, PathSteps(literalPath));
}

pugi::xml_node SelectFirst(pugi::xml_node from, const std::vector<std::string>& steps) {
  // Depth-first, so the first hit is the first in document order.
  if (!from) return pugi::xml_node();
  if (steps.empty()) return from;
  // Copied at each level, so a path of n steps makes n shrinking copies.
  std::vector<std::string> rest(steps.begin() + 1, steps.end());
  for (pugi::xml_node c = from.child(steps[0].c_str()); c; c = c.next_sibling(steps[0].c_str())) {
    if (c.type() != pugi::node_element) continue;
    pugi::xml_node hit = SelectFirst(c, rest);
    if (hit) return hit;
  }
  return pugi::xml_node();
}

pugi::xml_node SelectFirst(pugi::xml_node from, const char* literalPath) {
  return SelectFirst(from, PathSteps(literalPath));
}

std::vector<pugi::xml_node> ChildElements(pugi::xml_node parent) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element) out.push_back(c);
  }
  return out;
}

// Within a group, children follow the order of `parents` and then document order.
ElementsByKey GroupChildElements(const std::vector<pugi::xml_node>& parents,
                                 const std::function<std::string(pugi::xml_node)>& key) {
  ElementsByKey groups;
  for (pugi::xml_node parent : parents)
    for (pugi::xml_node child : ChildElements(parent)) groups[key(child)].push_back(child);
  return groups;
}

// A missing key gives a static empty vector, so the reference stays valid.
const std::vector<pugi::xml_node>& GroupOf(const ElementsByKey& groups, const std::string& key) {
  static const std::vector<pugi::xml_node> kNone;
  const auto found = groups.find(key);
  return found == groups.end() ? kNone : found->second;
}

std::string ElementName(pugi::xml_node node) { return DecodeName(node.name()); }

std::string AttributeName(pugi::xml_attribute attr) { return DecodeName(attr.name()); }

// Joins only the direct text and CDATA children; text inside nested elements is left out.
std::string Text(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node c : element.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// True for an empty value too; the name is looked up as given, not encoded.
bool ReadTextAttr(pugi::xml_node element, const char* name, std::string& out) {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) return false;
  out = a.value();
  return true;
}

bool ReadSwitchAttr(pugi::xml_node element, const char* name, int& out) {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) return false;
  out = StringToBool(a.value());
  return true;
}

// A present value without digits reads as 0 and does not return false.
bool ReadNumberAttr(pugi::xml_node element, const char* name, int& out) {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) return false;
  out = ParseNumber(a.value());
  return true;
}

// ---- writing ------------------------------------------------------------

std::string XmlText(const std::string& text) {
  // XML 1.0 cannot hold other control characters, not even as references.
  std::string out = ToValidUtf8(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes of multibyte UTF-8 sequences are all 0x80 or above, so this never breaks a character.
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
  }
  return out;
}

pugi::xml_node AppendElement(pugi::xml_node parent, const std::string& name) {
  std::string encoded = EncodeName(name);
  // An empty name gives a null node instead of an element.
  if (encoded.empty()) return pugi::xml_node();
  return parent.append_child(encoded.c_str());
}

pugi::xml_node AppendTextElement(pugi::xml_node parent, const std::string& name,
                                 const std::string& text) {
  pugi::xml_node e = AppendElement(parent, name);
  // Empty text adds no text node.
  if (e && !text.empty()) e.text().set(XmlText(text).c_str());
  return e;
}

bool AppendAttribute(pugi::xml_node element, const std::string& name, const std::string& value) {
  std::string encoded = EncodeName(name);
  // False for a null element, an empty name, or a name already present; the first value written
  // wins.
  if (!element || encoded.empty() || element.attribute(encoded.c_str())) return false;
  element.append_attribute(encoded.c_str()).set_value(XmlText(value).c_str());
  return true;
}

}  // namespace xmlfile
