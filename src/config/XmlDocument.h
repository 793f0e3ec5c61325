#pragma once
#include <pugixml.hpp>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Util.h"

// The one XML layer of the configuration files (main file and side files).
//
// - Files are read as UTF-8; files of older versions in an 8-bit code page
//   (declared, or undeclared and not valid UTF-8) are converted first.
// - Lookups walk exact element names child by child; no XPath is ever built
//   from data.
// - Element and attribute names that come from data are encoded so that
//   every saved file stays well-formed, and decoded again when read.
// - Saves are atomic: a failed save leaves the old file in place.
namespace xmlfile {

// ---- value forms --------------------------------------------------------

// "true" for any non-zero value, "false" for 0 (the utility object's).
std::string BoolToString(int value);
// 0 for "false" in any letter case, 1 for anything else, "" included.
int StringToBool(const std::string& text);
// The atoi rule: optional leading white space and sign, then the leading
// decimal digits; 0 without digits; saturates instead of overflowing.
int ParseNumber(const std::string& text);
// Signed decimal ("%d").
std::string NumberToString(int value);

// ---- names --------------------------------------------------------------

// True when `name` is an XML 1.0 Name without a colon (namespace-safe).
bool IsXmlName(const std::string& name);
// A valid name for `name`: characters that break the rule become _xHHHH_
// (an underscore that would start such an escape when read back, also
// together with the escape after it, becomes _x005F_), so DecodeName gives
// every UTF-8 name back as it was. Names that are already valid and hold
// nothing that reads as an escape come back unchanged.
// An empty name stays empty (callers skip it).
std::string EncodeName(const std::string& name);
// Reverses EncodeName; any other name comes back unchanged.
std::string DecodeName(const std::string& name);

// ---- text encodings -----------------------------------------------------

bool IsValidUtf8(const std::string& text);
// Valid UTF-8 unchanged; otherwise each byte that is not part of a valid
// sequence is taken as a windows-1252 character.
std::string ToValidUtf8(const std::string& text);
// Text as written into a file: valid UTF-8, control characters other than
// tab, CR and LF turned into blanks.
std::string XmlText(const std::string& text);
// Converts `bytes` in `encoding` (an iconv name) to UTF-8. A byte the
// encoding cannot map is taken as the Latin-1 character of that value.
// False when iconv does not know the encoding.
bool ConvertToUtf8(const std::string& bytes, const std::string& encoding, std::string& out);
// Converts UTF-8 text to `encoding`. A character the encoding lacks becomes
// the byte of its value when below 256 (the inverse of the fallback above),
// else "?". Invalid UTF-8 bytes pass unchanged. False for an unknown encoding.
bool ConvertFromUtf8(const std::string& text, const std::string& encoding, std::string& out);

// ---- the document -------------------------------------------------------

// Codes of XmlParseErrorInfo. File errors carry 0x80070000 | Windows error.
constexpr unsigned long kXmlParseErrorBase = 0xC00CE500;  // + parser status
constexpr unsigned long kXmlEncodingError = 0xC00CE5F0;
constexpr unsigned long kXmlInvalidUtf8Error = 0xC00CE5F1;

class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Reads and parses a file. False when it is missing, unreadable, in an
  // unknown encoding or not well-formed; ParseError() then says why and the
  // document is empty. Everything read is valid UTF-8: bytes that are not,
  // in a file taken as UTF-8, are read as windows-1252 characters.
  bool Load(const std::string& path);
  // The same for bytes in memory.
  bool LoadBytes(const std::string& bytes);
  // With `strict`, a document declared UTF-8 (by its declaration or a
  // byte-order mark) that holds bytes which are not UTF-8 is not
  // well-formed: loading fails and ParseError() says where the first such
  // byte is. Off by default: feeds in the wild carry such bytes.
  void SetStrictUtf8(bool strict) { strictUtf8_ = strict; }

  const XmlParseErrorInfo& ParseError() const { return error_; }
  // The utility object's text of ParseError().
  std::string ParseErrorText() const;

  pugi::xml_document& Doc() { return doc_; }
  const pugi::xml_document& Doc() const { return doc_; }
  // The first element of the document, or a null node.
  pugi::xml_node DocumentElement() const { return doc_.document_element(); }
  void Clear();

  // UTF-8, no declaration, no whitespace between elements.
  std::string Serialize() const;
  // Writes Serialize() to `path` atomically with mode 0600. 0 or an errno.
  int Save(const std::string& path) const;

 private:
  // Fills error_ for the first byte of `text` that is not UTF-8 (at
  // `skip` + its offset in the file); false when there is none.
  bool FindInvalidUtf8(const std::string& text, size_t skip);

  pugi::xml_document doc_;
  XmlParseErrorInfo error_;
  bool strictUtf8_ = false;
};

// ---- lookups ------------------------------------------------------------

// Splits a literal path of the program ("trovx/DataBase/UseDatabase").
std::vector<std::string> PathSteps(const std::string& literalPath);
// All elements reached from `from` by the exact element names of `steps`,
// one level per step, in document order.
std::vector<pugi::xml_node> SelectAll(pugi::xml_node from, const std::vector<std::string>& steps);
std::vector<pugi::xml_node> SelectAll(pugi::xml_node from, const char* literalPath);
// The first of SelectAll, or a null node.
pugi::xml_node SelectFirst(pugi::xml_node from, const std::vector<std::string>& steps);
pugi::xml_node SelectFirst(pugi::xml_node from, const char* literalPath);

// Element children of a node, in document order.
std::vector<pugi::xml_node> ChildElements(pugi::xml_node parent);
// Elements grouped by a key, each group in document order.
using ElementsByKey = std::unordered_map<std::string, std::vector<pugi::xml_node>>;
// The element children of every node in `parents`, grouped by `key(child)`:
// a file of many owners is walked once, not once an owner.
ElementsByKey GroupChildElements(const std::vector<pugi::xml_node>& parents,
                                 const std::function<std::string(pugi::xml_node)>& key);
// The group of `key`; empty when there is none.
const std::vector<pugi::xml_node>& GroupOf(const ElementsByKey& groups, const std::string& key);
// The decoded name of an element (or attribute).
std::string ElementName(pugi::xml_node node);
std::string AttributeName(pugi::xml_attribute attr);
// The text directly inside an element (its text and CDATA children joined).
std::string Text(pugi::xml_node element);

// Reading attributes by their form. Each stores into `out` only when the
// attribute is present and then answers true; `out` is unchanged otherwise.
bool ReadTextAttr(pugi::xml_node element, const char* name, std::string& out);
bool ReadSwitchAttr(pugi::xml_node element, const char* name, int& out);
bool ReadNumberAttr(pugi::xml_node element, const char* name, int& out);

// ---- writing ------------------------------------------------------------

// Appends an element named EncodeName(name); a null node for an empty name.
pugi::xml_node AppendElement(pugi::xml_node parent, const std::string& name);
// Appends an element holding `text`.
pugi::xml_node AppendTextElement(pugi::xml_node parent, const std::string& name,
                                 const std::string& text);
// Adds the attribute EncodeName(name) = value. False, and nothing written,
// for an empty name or when the element already has that attribute (a
// second one would make the file unreadable).
bool AppendAttribute(pugi::xml_node element, const std::string& name, const std::string& value);

}  // namespace xmlfile
