#pragma once
#include <string>
#include <vector>

#include "common/Context.h"

#include "transport/mime/SMTPBodyPart.h"

namespace bvEmailFramework {

// An address of a composed mail: display name and e-mail address.
class CSMTPAddress {
 public:
  CSMTPAddress() = default;
  CSMTPAddress(const std::string& name, const std::string& address)
      : m_sName(name), m_sAddress(address) {}
  // "Name <address>" or a bare address.
  explicit CSMTPAddress(const std::string& fullAddress);

  // The header form: the address alone, or "name <address>" with the name
  // encoded for the charset (encode) and quoted when it holds specials.
  std::string FormatForHeader(bool encode, const std::string& charset) const;

  std::string m_sName;
  std::string m_sAddress;
  int m_nFlags = 0;
  std::string m_sNote;
  int m_nIndex = -1;
};

enum SMTPRecipientType { SMTP_TO = 0, SMTP_CC = 1, SMTP_BCC = 2 };

// A mail the program composes itself: envelope, header fields and a MIME
// tree under one root part.
class CSMTPMessage {
 public:
  // The X-Mailer names the version and the computer of `context`; an
  // attached file that cannot be read is a warning line in its log.
  explicit CSMTPMessage(CContext& context);
  CSMTPMessage(const CSMTPMessage& other) = default;
  CSMTPMessage& operator=(const CSMTPMessage& other) = default;
  virtual ~CSMTPMessage() = default;

  int AddRecipient(const CSMTPAddress& address, int type = SMTP_TO);
  int GetNumberOfRecipients(int type = SMTP_TO) const;
  CSMTPAddress GetRecipient(int index, int type = SMTP_TO) const;
  void RemoveRecipient(int index, int type = SMTP_TO);
  // Splits at "," and ";" outside double quotes; returns the count.
  static int ParseMultipleRecipients(const std::string& list, std::vector<CSMTPAddress>& out);

  void SetTextBody(const std::string& text);
  std::string GetTextBody() const;
  void SetHTMLBody(const std::string& html, const std::string& contentBase);
  std::string GetHTMLBody() const;
  static std::string HtmlToPlainText(const std::string& html);
  void SetMime(bool on);
  int AddBodyPart(const CSMTPBodyPart& part);
  // Attaches every existing file of a "," / ";" list; returns how many.
  int AddAttachmentList(const std::string& list);
  void RemoveBodyPart(int index) { m_RootPart.RemoveChildBodyPart(index); }
  CSMTPBodyPart* GetBodyPart(int index) const { return m_RootPart.GetChildBodyPart(index); }
  int GetNumberOfBodyParts() const { return m_RootPart.GetNumberOfChildBodyParts(); }
  void SetCharset(const std::string& charset) { m_RootPart.SetCharset(charset); }
  std::string GetCharset() const { return m_RootPart.GetCharset(); }

  int AddHeaderLine(const std::string& line);
  std::string GetHeaderLine(int index) const;
  int GetNumberOfHeaderLines() const { return static_cast<int>(m_HeaderLines.size()); }
  void RemoveHeaderLine(int index);

  // The header block, ending with the line end of its last line.
  virtual std::string GetHeader() const;
  // "Date: ...\r\n" for the current local time.
  virtual std::string FormatDateHeader() const;

  // Writes what DATA would carry (without dot-stuffing) into a file.
  bool SaveToDisk(const std::string& path) const;
  // The same text as one string; throws CSMTPException for an unreadable
  // attachment.
  std::string ComposeText() const;

  std::vector<CSMTPAddress> m_To;
  std::vector<CSMTPAddress> m_Cc;
  std::vector<CSMTPAddress> m_Bcc;
  CSMTPAddress m_From;
  std::string m_sSubject;
  std::string m_sXMailer;
  CSMTPAddress m_ReplyTo;
  CSMTPBodyPart m_RootPart;
  int m_nPriority = 0;
  int m_bDsnReturnFull = 0;
  int m_nDsnNotify = -1;
  std::string m_sDsnEnvelopeId;
  std::vector<std::string> m_HeaderLines;
  int m_bMime = 0;

 private:
  std::vector<CSMTPAddress>* List(int type);
  const std::vector<CSMTPAddress>* List(int type) const;
  void MakeMultipartRoot();

  CContext* m_pContext;  // never null
};

// RFC 2047 Q encoding of a text that holds 8-bit bytes; others unchanged.
std::string QEncodeWord(const std::string& text, const std::string& charset);
// 70-byte pieces, each through QEncodeWord, joined without separator.
std::string EncodeHeaderText(const std::string& text, const std::string& charset);

}  // namespace bvEmailFramework
