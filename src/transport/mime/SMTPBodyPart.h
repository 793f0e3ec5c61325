#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/Context.h"

namespace bvEmailFramework {

// One node of the MIME tree of a mail the program composes: a text or a file
// to attach, its content headers and its owned child parts.
class CSMTPBodyPart {
 public:
  CSMTPBodyPart();
  CSMTPBodyPart(const CSMTPBodyPart& other);
  CSMTPBodyPart& operator=(const CSMTPBodyPart& other);
  virtual ~CSMTPBodyPart();

  void SetContentType(const std::string& type) { m_sContentType = type; }
  std::string GetContentType() const { return m_sContentType; }
  void SetCharset(const std::string& charset) { m_sCharset = charset; }
  std::string GetCharset() const { return m_sCharset; }
  // Stores the text with every line end made CRLF and the type "text/plain".
  void SetText(const std::string& text);
  std::string GetText() const { return m_sText; }
  void SetContentBase(const std::string& base) { m_sContentBase = base; }
  std::string GetContentBase() const { return m_sContentBase; }
  // A part carries a Content-ID or a Content-Location, never both.
  void SetContentID(const std::string& id);
  std::string GetContentID() const { return m_sContentID; }
  void SetContentLocation(const std::string& location);
  std::string GetContentLocation() const { return m_sContentLocation; }
  std::string GetBoundary() const { return m_sBoundary; }
  std::string GetTitle() const { return m_sTitle; }
  std::string GetAttachmentFile() const { return m_sFilename; }

  // Makes the part an attachment of the file; false when the file is missing.
  bool SetAttachmentFile(const std::string& path);

  // Appends a deep copy of `part`; returns its index.
  int AddChildBodyPart(const CSMTPBodyPart& part);
  void RemoveChildBodyPart(int index);
  CSMTPBodyPart* GetChildBodyPart(int index) const;
  int GetNumberOfChildBodyParts() const { return static_cast<int>(m_ChildBodyParts.size()); }
  CSMTPBodyPart* GetParentBodyPart() const { return m_pParentBodyPart; }
  CSMTPBodyPart* FindFirstBodyPart(const std::string& contentType) const;

  // Texts for the wire: the part header (opening with the parent's boundary
  // line), the encoded body, and the closing line of this part's children.
  std::string GetHeader() const;
  // Throws CSMTPException, after a warning line in `log`, when an attached
  // file cannot be opened.
  std::string GetBody(bool stuffDots, CContext& log) const;
  std::string GetFooter() const;

  int m_bQuotedPrintable = 1;
  int m_bBase64 = 0;
  int m_nMaxAttachmentSize = 52428800;

 private:
  void CopyFrom(const CSMTPBodyPart& other);
  std::string ReadAttachmentBase64(CContext& log) const;

  std::string m_sFilename;
  std::string m_sTitle;
  std::string m_sContentType = "text/plain";
  std::string m_sCharset = "utf-8";
  std::string m_sContentBase;
  std::string m_sContentID;
  std::string m_sContentLocation;
  std::string m_sText;
  std::vector<std::unique_ptr<CSMTPBodyPart>> m_ChildBodyParts;
  CSMTPBodyPart* m_pParentBodyPart = nullptr;  // not owned
  std::string m_sBoundary;
};

// Quoted-printable with the soft line breaks of composed mails.
std::string QuotedPrintableEncode(const std::string& text);
// Doubles the dot of every line that begins with one.
std::string StuffLeadingDots(const std::string& text);
// '0'-'9', 'A'-'F' for 0 to 15.
char HexDigit(int value);
// Header text made safe for one header line: control characters become blanks.
std::string HeaderSafe(const std::string& text);

}  // namespace bvEmailFramework
