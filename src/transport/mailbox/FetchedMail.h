#pragma once
#include <cstddef>
#include <string>

#include "common/Context.h"
#include "config/ConfigContext.h"

class CAccounts;

// One mail exactly as a POP3 or IMAP server delivered it: the raw bytes,
// headers and body with their CRLF line ends, NUL bytes included. Header
// access works on copies and never changes the text.
class CFetchedMail {
 public:
  CFetchedMail() = default;
  CFetchedMail(const CFetchedMail&) = default;
  CFetchedMail& operator=(const CFetchedMail&) = default;
  CFetchedMail(CFetchedMail&&) noexcept = default;
  CFetchedMail& operator=(CFetchedMail&&) noexcept = default;

  // The raw text. GetRawText is null while the mail holds no text; the
  // buffer is NUL-terminated, but GetLength counts every byte of the mail.
  bool HasText() const { return m_bHasText; }
  const std::string& GetText() const { return m_sText; }
  const char* GetRawText() const { return m_bHasText ? m_sText.c_str() : nullptr; }
  size_t GetLength() const { return m_sText.size(); }
  void SetText(std::string text);
  void Clear();

  // Replaces the text by the whole content of a mail file; logs into `log`
  // and leaves the mail empty when the file cannot be read.
  bool LoadFromFile(const std::string& path, CContext& log);

  // Text up to the first empty line (exclusive); all of it when there is none.
  std::string GetHeader() const;
  // Text after the first empty line; empty when there is none.
  std::string GetBody() const;
  // Value of the n-th header item of that name (letter case ignored),
  // folded lines joined; empty when absent. Encoded words stay encoded.
  std::string GetHeaderItem(const std::string& name, int n = 0) const;
  std::string GetTo() const { return GetHeaderItem("To", 0); }
  std::string GetSubject() const { return GetHeaderItem("Subject", 0); }
  std::string GetFrom() const { return GetHeaderItem("From", 0); }
  std::string GetDate() const { return GetHeaderItem("Date", 0); }
  std::string GetReplyTo() const;

  // Prefixes the Subject value with "**SPAM** :".
  void TagSubjectAsSpam();

  // Decodes RFC 2047 encoded words (B and Q) and converts each word from its
  // charset to UTF-8; a charset the system does not know leaves the bytes
  // as they are. Text between words is copied unchanged; the result is
  // trimmed.
  static std::string DecodeHeaderText(const std::string& text);

  // "a <b@c>" -> "b@c"; text without a bracketed part comes back whole.
  static std::string GetAddressPart(const std::string& text);
  // "\"Name\" <b@c>" -> "Name"; empty without a bracketed part.
  static std::string GetDisplayName(const std::string& text);

  // ---- Attachment extraction (AttachmentExtraction.cpp) -------------------
  // Takes the attachments that the GOOD/BAD lists select out of a stored
  // mail file into "Attachments" beside it and writes the mail without them
  // as "<mail>_secured.mail". Returns that copy's path, or empty when
  // nothing was taken out or the extraction failed (the mail is then
  // delivered as received). `context` gives the scan lists and takes the
  // log lines and the warning mails.
  std::string ExtractAttachments(const std::string& mailPath, CAccounts* account,
                                 CConfigContext& context);
  // The upper-cased, trimmed value after the first colon of `line` when the
  // line contains `name` (letter case ignored); empty otherwise.
  static std::string GetLineValue(const std::string& line, const std::string& name);
  // The boundary parameter of a Content-Type line; also sets
  // m_sClosingDelimiter. Empty without one.
  std::string GetBoundary(const std::string& headerLine);
  // The filename= (else name=) parameter of a header line, encoded words
  // decoded; empty without one.
  static std::string GetAttachmentFileName(const std::string& headerLine);
  // Whether the scan lists select an attachment of that name.
  bool ShouldExtractAttachment(const std::string& name, const CMasterConfig& settings) const;

  std::string m_sExtractedNames;    // each extracted name followed by CR LF
  std::string m_sClosingDelimiter;  // "--<boundary>--"
  // ---- end of attachment extraction ---------------------------------------

 private:
  std::string m_sText;
  bool m_bHasText = false;
};
