// Attachment extraction: takes the attachments that the scan lists select
// out of a stored mail file and writes a secured copy of the mail without
// them.
//
// The mail is read once, line by line. Only delimiter lines of the known
// boundaries ("--b" or "--b--", RFC 2046) separate parts, so a body line
// that merely mentions a boundary changes nothing; a part's header ends at
// its empty line, so body text never decides about a part. Nested
// multiparts are walked to kMaxDepth levels.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/StrUtil.h"
#include "common/TextSearch.h"
#include "common/Util.h"
#include "common/mailformat/EncodedWords.h"
#include "common/mailformat/HeaderFields.h"
#include "common/mailformat/Lines.h"
#include "common/mailformat/Multipart.h"
#include "common/mailformat/Parameters.h"
#include "config/MasterConfig.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "transport/mailbox/FetchedMail.h"

namespace {

using mailformat::WithoutLineEnd;

constexpr int kMaxDepth = 8;
constexpr size_t kMaxPathLength = 260;
constexpr size_t kMaxUnknownExtension = 32;
constexpr size_t kOutBuffer = 1 << 16;

bool ContainsNoCase(const std::string& hay, const std::string& needle) {
  return ToUpperAscii(hay).find(ToUpperAscii(needle)) != std::string::npos;
}

enum class Mode { TopHeader, Body, PartHeader, PartBody, Extracting };

// One run of the extraction over one mail file.
class Extraction {
 public:
  Extraction(CFetchedMail& mail, const std::string& mailPath, CAccounts* account,
             CConfigContext& context)
      : mail_(mail), mailPath_(mailPath), account_(account), context_(context) {}

  std::string Run();

 private:
  void Log(const std::string& text) { context_.WriteOldLogEntry(LOG_SEND, text); }
  std::string ErrorText(int err) const {
    return context_.Util().GetErrorText(platform::ErrnoToWinError(err));
  }
  enum class Step { Go, Stop, Abort };

  Step Feed(const std::string& line);
  Step Delimiter(const std::string& line, int level, bool closing);
  Step DecidePart();
  Step FinishAttachment();
  // Level of the boundary whose delimiter `line` is, innermost first; -1
  // for any other line.
  int DelimiterLevel(const std::string& line, bool& closing) const;
  bool Write(const std::string& text);
  bool FlushOut();
  bool FlushHeld();
  void StartPart();
  void AddHeaderLine(std::vector<std::string>& unfolded, const std::string& line);
  std::string AttachmentFileName() const;
  int CreateAttachmentFile(std::string& path);
  // An extraction that fails leaves none of its attachment files behind.
  void RemoveCreatedFiles();
  void Notify(const std::string& report);

  CFetchedMail& mail_;
  const std::string mailPath_;
  CAccounts* account_;
  CConfigContext& context_;
  std::string folder_, title_, securedPath_, tempPath_;
  std::vector<std::string> created_;       // attachment files written by this run
  std::map<std::string, int> nextNumber_;  // per name, the first counter not yet tried
  platform::UniqueFd out_;
  std::string outBuf_;
  bool writeFailed_ = false;
  int writeErr_ = 0;

  Mode mode_ = Mode::TopHeader;
  std::vector<std::string> topHeader_;  // unfolded
  std::string topHeaderText_;
  std::vector<std::string> boundaries_;  // outermost first
  std::vector<std::string> held_;        // raw lines of the current part
  std::vector<std::string> partHeader_;  // unfolded
  std::vector<std::string> body_;        // raw body lines of an attachment
  std::string name_;
  bool typed_ = false;
  int encoding_ = 0;  // 1 Base64, 2 quoted-printable
  std::string innerBoundary_;
};

bool Extraction::Write(const std::string& text) {
  outBuf_ += text;
  if (outBuf_.size() >= kOutBuffer) return FlushOut();
  return !writeFailed_;
}

bool Extraction::FlushOut() {
  if (!writeFailed_) {
    if (const int err = platform::WriteAll(out_.get(), outBuf_.data(), outBuf_.size())) {
      writeFailed_ = true;
      writeErr_ = err;
    }
  }
  outBuf_.clear();
  return !writeFailed_;
}

bool Extraction::FlushHeld() {
  for (const std::string& line : held_)
    if (!Write(line)) return false;
  held_.clear();
  return true;
}

void Extraction::StartPart() {
  held_.clear();
  partHeader_.clear();
  body_.clear();
  name_.clear();
  typed_ = false;
  encoding_ = 0;
  innerBoundary_.clear();
}

// A continuation line is trimmed and joined after one blank.
void Extraction::AddHeaderLine(std::vector<std::string>& unfolded, const std::string& line) {
  if (mailformat::ContinuesField(line) && !unfolded.empty())
    mailformat::AppendContinuation(unfolded.back(), line, mailformat::Unfolding::kTrimmedOneBlank);
  else
    unfolded.emplace_back(WithoutLineEnd(line));
}

int Extraction::DelimiterLevel(const std::string& line, bool& closing) const {
  const std::string_view text = WithoutLineEnd(line);
  for (int level = static_cast<int>(boundaries_.size()) - 1; level >= 0; --level) {
    const mailformat::Delimiter d =
        mailformat::MatchDelimiter(text, boundaries_[static_cast<size_t>(level)]);
    if (d == mailformat::Delimiter::kNone) continue;
    closing = d == mailformat::Delimiter::kClosing;
    return level;
  }
  return -1;
}

Extraction::Step Extraction::Delimiter(const std::string& line, int level, bool closing) {
  // A delimiter of an outer boundary also ends the multiparts inside it.
  boundaries_.resize(static_cast<size_t>(level) + 1);
  if (closing) {
    boundaries_.pop_back();
    mode_ = Mode::Body;
    return Write(line) ? Step::Go : Step::Abort;
  }
  StartPart();
  held_.push_back(line);
  mode_ = Mode::PartHeader;
  return Step::Go;
}

Extraction::Step Extraction::Feed(const std::string& line) {
  bool closing = false;
  switch (mode_) {
    case Mode::TopHeader: {
      if (!Write(line)) return Step::Abort;
      topHeaderText_ += line;
      if (!WithoutLineEnd(line).empty()) {
        AddHeaderLine(topHeader_, line);
        return Step::Go;
      }
      for (const std::string& h : topHeader_) {
        const std::string type = CFetchedMail::GetLineValue(h, "CONTENT-TYPE");
        if (type.substr(0, type.find(';')).find("MULTIPART") == std::string::npos) continue;
        std::string b = mail_.GetBoundary(h);
        if (!b.empty()) {
          boundaries_.push_back(b);
          break;
        }
      }
      // Not multipart: there is nothing to take out.
      if (boundaries_.empty()) return Step::Stop;
      mode_ = Mode::Body;
      return Step::Go;
    }
    case Mode::Body:
    case Mode::PartBody: {
      int level = DelimiterLevel(line, closing);
      if (level >= 0) return Delimiter(line, level, closing);
      return Write(line) ? Step::Go : Step::Abort;
    }
    case Mode::PartHeader: {
      int level = DelimiterLevel(line, closing);
      if (level >= 0) {
        // A header that never ended: the part stays as it is.
        if (!FlushHeld()) return Step::Abort;
        return Delimiter(line, level, closing);
      }
      held_.push_back(line);
      if (!WithoutLineEnd(line).empty()) {
        AddHeaderLine(partHeader_, line);
        return Step::Go;
      }
      return DecidePart();
    }
    case Mode::Extracting: {
      int level = DelimiterLevel(line, closing);
      if (level < 0) {
        body_.push_back(line);
        return Step::Go;
      }
      Step s = FinishAttachment();
      if (s != Step::Go) return s;
      return Delimiter(line, level, closing);
    }
  }
  return Step::Go;
}

// Examines the header of a part at its empty line.
Extraction::Step Extraction::DecidePart() {
  for (const std::string& h : partHeader_) {
    const std::string mimeVersion = CFetchedMail::GetLineValue(h, "MIME-VERSION");
    if (ContainsNoCase(h, "MIME-VERSION") && std::strtod(mimeVersion.c_str(), nullptr) < 1)
      return Step::Abort;

    const std::string value = CFetchedMail::GetLineValue(h, "CONTENT-TYPE");
    // The kind is read from the media type alone: parameters such as a
    // boundary or a name may hold any of the words.
    const std::string type = TrimWhite(value.substr(0, value.find(';')));
    if (!type.empty()) {
      // The name a type line gives; a name the part already has from its
      // disposition is not replaced by nothing or by a made-up one.
      const std::string given = CFetchedMail::GetAttachmentFileName(h);
      size_t slash = type.find('/');
      std::string subtype = slash == std::string::npos ? std::string() : type.substr(slash + 1);
      subtype = subtype.substr(0, subtype.find_first_of(" \t"));
      const char* fallback = nullptr;
      if (type.find("APPLICATION") != std::string::npos) {
        fallback = "unknown_APPLICATION.";
      } else if (type.find("IMAGE") != std::string::npos) {
        fallback = "unknown_image.";
      } else if (type.find("AUDIO") != std::string::npos) {
        fallback = "unknown_audio.";
      } else if (type.find("VIDEO") != std::string::npos) {
        fallback = "unknown_video.";
      } else if (type.find("TEXT") != std::string::npos) {
        fallback = "";
      } else if (type.find("MESSAGE") != std::string::npos) {
        // An attached mail: its inner parts are not taken apart.
        return Step::Abort;
      } else if (type.find("MULTIPART") != std::string::npos) {
        innerBoundary_ = mail_.GetBoundary(h);
      }
      if (fallback) {
        typed_ = true;
        if (!given.empty())
          name_ = given;
        else if (name_.empty() && *fallback)
          name_ = fallback + subtype;
      }
    }

    const std::string encoding = CFetchedMail::GetLineValue(h, "CONTENT-TRANSFER-ENCODING");
    if (encoding.find("BASE64") != std::string::npos)
      encoding_ = 1;
    else if (encoding.find("QUOTED-PRINTABLE") != std::string::npos ||
             encoding.find("7BIT") != std::string::npos)
      encoding_ = 2;

    const std::string disposition = CFetchedMail::GetLineValue(h, "CONTENT-DISPOSITION");
    const std::string from7th = disposition.size() > 6 ? disposition.substr(6) : std::string();
    if (disposition.find("ATTACHMENT") != std::string::npos) {
      if (name_.empty() || StartsWithNoCase(name_, "unknown")) {
        std::string given = CFetchedMail::GetAttachmentFileName(h);
        if (!given.empty()) name_ = given;
        if (name_.empty()) name_ = Format("unknown_ATTACHMENT.%s", from7th.c_str());
      }
    } else if (disposition.find("INLINE") != std::string::npos && name_.empty()) {
      name_ = CFetchedMail::GetAttachmentFileName(h);
      if (name_.empty()) name_ = Format("unknown_INLINE.%s", from7th.c_str());
    }
  }

  if (!innerBoundary_.empty() && static_cast<int>(boundaries_.size()) < kMaxDepth) {
    boundaries_.push_back(innerBoundary_);
    mode_ = Mode::Body;
    return FlushHeld() ? Step::Go : Step::Abort;
  }
  if (!name_.empty() && typed_ && (encoding_ == 1 || encoding_ == 2) &&
      mail_.ShouldExtractAttachment(name_, context_.Settings())) {
    // The part's delimiter and header stay held back: they are dropped
    // when the attachment is written, and written when the mail ends first.
    mode_ = Mode::Extracting;
    return Step::Go;
  }
  mode_ = Mode::PartBody;
  return FlushHeld() ? Step::Go : Step::Abort;
}

// The letters and digits of an extension, at most kMaxUnknownExtension of
// them, with its dot; empty when none are left.
std::string SafeExtension(const std::string& extension) {
  std::string kept;
  for (char c : extension) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) &&
        kept.size() < kMaxUnknownExtension)
      kept += c;
  }
  return kept.empty() ? kept : "." + kept;
}

std::string Extraction::AttachmentFileName() const {
  const CUtil& util = context_.Util();
  const size_t dot = name_.rfind('.');
  const std::string extension = dot == std::string::npos ? name_ : name_.substr(dot + 1);
  std::string file = dot == std::string::npos
                         ? Format("%s_%s.%s", title_.c_str(), name_.c_str(), extension.c_str())
                         : Format("%s_%s", title_.c_str(), name_.c_str());
  const bool safe = name_.find('\0') == std::string::npos && util.IsValidFileName(name_) &&
                    util.IsValidFileName(file) &&
                    folder_.size() + 13 + file.size() <= kMaxPathLength;  // "/Attachments/"
  if (safe) return file;
  return "Unknown_" + util.MakeUniqueId() + SafeExtension(extension);
}

// Creates the attachment file without ever replacing or following
// anything; a name that is taken gets a counter, and past the counter's
// end a fresh unique id. -1 with errno on failure; the file is noted for
// removal should the extraction fail.
int Extraction::CreateAttachmentFile(std::string& path) {
  const std::string dir = folder_ + "/Attachments";
  if (!context_.Util().DirectoryExists(dir)) platform::MakeDirs(dir);
  const std::string file = AttachmentFileName();
  const size_t dot = file.rfind('.');
  const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  constexpr int kNumbered = 1000;
  constexpr int kUniqueTries = 100;
  // Names this run took already are not tried again.
  int& next = nextNumber_[file];
  for (int n = next; n < kNumbered + kUniqueTries; ++n) {
    next = std::min(n + 1, kNumbered);
    if (n == 0)
      path = dir + "/" + file;
    else if (n < kNumbered)
      path = dir + "/" + Format("%s_%d%s", stem.c_str(), n, ext.c_str());
    else
      path = dir + "/" + title_ + "_" + context_.Util().MakeUniqueId() + SafeExtension(ext);
    platform::UniqueFd fd =
        platform::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd.ok()) created_.push_back(path);
    if (fd.ok() || errno != EEXIST) return fd.release();
  }
  return -1;
}

void Extraction::RemoveCreatedFiles() {
  for (const std::string& path : created_) platform::RemoveFile(path);
  created_.clear();
}

Extraction::Step Extraction::FinishAttachment() {
  std::string path;
  platform::UniqueFd file(CreateAttachmentFile(path));
  bool ok = file.get() >= 0;
  int err = ok ? 0 : errno;
  long long written = 0;
  if (ok) {
    if (encoding_ == 1) {
      std::string joined;
      for (const std::string& line : body_) joined += line;
      CBase64Coder coder;
      coder.Decode(joined.data(), joined.size());
      ok = platform::WriteAll(file.get(), coder.DecodedMessage(),
                              static_cast<size_t>(coder.DecodedMessageSize())) == 0;
    } else {
      ok = context_.Util().WriteDecodedLines(body_, file.get());
    }
    if (ok && platform::SyncFile(file.get()) != 0) ok = false;
    if (!ok) err = errno;
    // A new file: its size is all that was written.
    platform::FileStatus status;
    written = platform::StatFile(file.get(), status) == 0 ? status.size : -1;
    if (file.Close() != 0 && ok) ok = false, err = errno;
    if (!ok || written == 0) {
      platform::RemoveFile(path);
      created_.pop_back();
    }
  }
  if (!ok) {
    Log(Format("Attachment Extracting Error: Can't create file %s:%s!\r\n", name_.c_str(),
               ErrorText(err ? err : EIO).c_str()));
    return Step::Abort;
  }
  mail_.m_sExtractedNames += name_ + "\r\n";
  held_.clear();
  body_.clear();
  name_.clear();
  typed_ = false;
  encoding_ = 0;
  mode_ = Mode::Body;
  return Step::Go;
}

void Extraction::Notify(const std::string& report) {
  CConfigContext& app = context_;
  CMasterConfig& config = app.Settings();
  CSMTPConfig* server = account_ ? config.GetSMTPServer(account_->m_SMTPSERVER) : nullptr;
  if (!server) server = config.GetDefaultSMTPServer();
  // Empty: the warning mail takes the postmaster of the server it uses.
  const std::string postmaster = server ? server->m_Postmaster : std::string();
  const int domain = account_ ? account_->m_ISMULTIPLE : 0;
  bool postmasterTold = false;

  if (config.m_ExtractAttachmentsNotifyUser && account_) {
    std::string recipient;
    if (!account_->m_ISMULTIPLE) {
      recipient = account_->m_DEST;
    } else {
      // The To item comes from outside: only an address of this account
      // is told; otherwise the postmaster is.
      CFetchedMail header;
      header.SetText(topHeaderText_);
      std::vector<std::string> addresses;
      config.SplitAddressList(header.GetTo(), addresses);
      recipient = postmaster;
      postmasterTold = true;
      for (const std::string& a : addresses) {
        if (account_->HasMember(a) || account_->IsLocalAddress(a)) {
          recipient = a;
          postmasterTold = false;
          break;
        }
      }
    }
    app.SendWarningEmail(recipient, "Attachment extracted", WARN_ATTACHMENT, report, "", domain,
                         account_);
  }
  if (config.m_ExtractAttachmentsNotifyPM && !postmasterTold)
    app.SendWarningEmail(postmaster, "Attachment extracted", WARN_ATTACHMENT, report, "", domain,
                         account_);
}

std::string Extraction::Run() {
  const platform::UniqueFd in = platform::OpenFile(mailPath_, O_RDONLY);
  if (in.get() < 0) {
    Log(Format("Attachment Extracting Error: Can't open source file %s:%s!\r\n", mailPath_.c_str(),
               ErrorText(errno).c_str()));
    return std::string();
  }
  const size_t slash = mailPath_.rfind('/');
  folder_ = slash == std::string::npos ? "." : mailPath_.substr(0, slash);
  const std::string file = slash == std::string::npos ? mailPath_ : mailPath_.substr(slash + 1);
  const size_t dot = file.rfind('.');
  title_ = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string stem = mailPath_.substr(0, mailPath_.size() - (file.size() - title_.size()));
  securedPath_ = stem + "_secured.mail";
  // Written under a name the send pass does not pick up, and renamed when
  // complete, so a cut-short run never leaves half a mail queued.
  tempPath_ = stem + "_secured.tmp";
  out_ = platform::OpenFile(tempPath_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (out_.get() < 0) {
    Log(Format("Attachment Extracting Error: Can't create destination file %s:%s!\r\n",
               securedPath_.c_str(), ErrorText(errno).c_str()));
    return std::string();
  }

  mailformat::LineReader reader([fd = in.get()](char* buffer, size_t size) {
    return static_cast<long>(::read(fd, buffer, size));
  });
  std::string line;
  Step step = Step::Go;
  while (step == Step::Go && reader.Next(line)) step = Feed(line);
  if (step == Step::Go && !reader.failed()) {
    // The mail ended inside a part: it stays in the copy as it was.
    if (mode_ == Mode::PartHeader || mode_ == Mode::Extracting) {
      for (const std::string& l : body_) held_.push_back(l);
      body_.clear();
      if (!FlushHeld()) step = Step::Abort;
    }
  }
  if (step == Step::Go) {
    FlushOut();
    if (!writeFailed_ && platform::SyncFile(out_.get()) != 0)
      writeFailed_ = true, writeErr_ = errno;
    if (out_.Close() != 0 && !writeFailed_) writeFailed_ = true, writeErr_ = errno;
  }
  out_.Close();
  if (reader.failed()) {
    Log(Format("Attachment Extracting Error: Can't open source file %s:%s!\r\n", mailPath_.c_str(),
               ErrorText(reader.failed()).c_str()));
    step = Step::Abort;
  } else if (writeFailed_) {
    Log(Format("Attachment Extracting Error: Can't create destination file %s:%s!\r\n",
               securedPath_.c_str(), ErrorText(writeErr_ ? writeErr_ : EIO).c_str()));
    step = Step::Abort;
  }
  if (step != Step::Go || mail_.m_sExtractedNames.empty()) {
    platform::RemoveFile(tempPath_);
    RemoveCreatedFiles();
    return std::string();
  }
  if (int err = platform::MoveNoReplace(tempPath_, securedPath_)) {
    Log(Format("Attachment Extracting Error: Can't create destination file %s:%s!\r\n",
               securedPath_.c_str(), ErrorText(err).c_str()));
    platform::RemoveFile(tempPath_);
    RemoveCreatedFiles();
    return std::string();
  }

  const std::string report =
      Format("Attachment(s) found and extracted:\r\n Mail: %s\r\n Attachment: %s",
             mailPath_.c_str(), mail_.m_sExtractedNames.c_str());
  Notify(report);
  Log(report);
  return securedPath_;
}

}  // namespace

std::string CFetchedMail::GetLineValue(const std::string& line, const std::string& name) {
  if (!ContainsNoCase(line, name)) return std::string();
  size_t colon = line.find(':');
  if (colon == std::string::npos) return std::string();
  return ToUpperAscii(TrimWhite(line.substr(colon + 1)));
}

// The extraction keeps its own reading of a boundary, so that a mail is
// cut where it always was: "boundary=" found anywhere in the unfolded line
// (letter case ignored), a quoted value up to the next quote (a backslash is
// text), else up to a ";" or white space.
std::string CFetchedMail::GetBoundary(const std::string& headerLine) {
  size_t pos = SearchSubstring(headerLine, "boundary=", 0);
  if (pos == std::string::npos) return std::string();
  pos += 9;
  const std::string boundary = TrimWhite(
      mailformat::ReadValue(headerLine, pos, mailformat::Quoting::kToNextQuote, "; \t\r\n"));
  if (!boundary.empty()) m_sClosingDelimiter = Format("--%s--", boundary.c_str());
  return boundary;
}

// And of a name: "filename=", else "name=", found anywhere in the line in
// this letter case; a quoted value up to the next quote, else up to a ";"
// (a name may hold blanks); every quote removed. RFC 2231 forms
// ("filename*=", mailformat::ParseStructuredValue) are not read, since that
// would change the names of the attachment files written.
std::string CFetchedMail::GetAttachmentFileName(const std::string& headerLine) {
  size_t pos = headerLine.find("filename=");
  if (pos == std::string::npos) pos = headerLine.find("name=");
  if (pos == std::string::npos) return std::string();
  pos = headerLine.find('=', pos) + 1;
  const std::string value =
      mailformat::ReadValue(headerLine, pos, mailformat::Quoting::kToNextQuote, ";\r\n");
  std::string unquoted;
  for (char c : value)
    if (c != '"') unquoted += c;
  std::string name = TrimWhite(unquoted);
  if (StartsWithNoCase(name, "=?"))
    name = DecodeHeaderText(mailformat::JoinAdjacentEncodedWords(name));
  return name;
}

// Matching rules of a list entry against a name, both trimmed and
// upper-cased:
//   "*..."      every name;
//   "?..."      a name without a dot; with a dotted name the entry goes on
//               to the rules below as it is (the "?" is no wildcard);
//   with a "."  a name that contains the entry (".EXE" selects "A.EXE" and
//               "A.EXE.ZIP", "INVOICE.PDF" selects "MY_INVOICE.PDF");
//   "<TEXT>"    a name without a dot;
//   otherwise   a name whose extension (the whole name without a dot) is
//               the entry.
// An empty entry selects nothing.
bool CFetchedMail::ShouldExtractAttachment(const std::string& name,
                                           const CMasterConfig& config) const {
  const bool exceptGoods = config.m_ScanAllExceptGoods != 0;
  const std::vector<std::string>& list =
      exceptGoods ? config.m_GoodAttachments : config.m_BadAttachments;
  const std::string n = ToUpperAscii(TrimWhite(name));
  const bool dotted = n.find('.') != std::string::npos;
  const size_t lastDot = n.rfind('.');
  const std::string extension = dotted ? n.substr(lastDot + 1) : n;
  bool match = false;
  for (const std::string& raw : list) {
    const std::string e = ToUpperAscii(TrimWhite(raw));
    if (e.empty()) continue;
    if (e[0] == '*' || (e[0] == '?' && !dotted)) {
      match = true;
    } else if (e.find('.') != std::string::npos) {
      match = n.find(e) != std::string::npos;
    } else if (e == "<TEXT>") {
      match = !dotted;
    } else {
      match = extension == e;
    }
    if (match) break;
  }
  return exceptGoods ? !match : match;
}

std::string CFetchedMail::ExtractAttachments(const std::string& mailPath, CAccounts* account,
                                             CConfigContext& context) {
  m_sExtractedNames.clear();
  m_sClosingDelimiter.clear();
  return Extraction(*this, mailPath, account, context).Run();
}
