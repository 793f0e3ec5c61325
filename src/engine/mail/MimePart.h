#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The number a header gets by its name (letter case ignored). The numbers
// are identifiers compared for equality, not bit masks.
enum HeaderId : uint16_t {
  HEADER_OTHER = 0x1,
  HEADER_TO = 0x2,
  HEADER_FROM = 0x4,
  HEADER_CONTENT_TYPE = 0x8,
  HEADER_BCC = 0x10,
  HEADER_CC = 0x20,
  HEADER_QUORVEX_RCPT = 0x25,
  HEADER_QUORVEX_ANTISPAM = 0x29,
  HEADER_DOMAINKEY_SIGNATURE = 0x30,
  HEADER_SUBJECT = 0x40,
  HEADER_DATE = 0x80,
  HEADER_MESSAGE_ID = 0x90,
  HEADER_X_RCPT_TO = 0x100,
  HEADER_ENVELOPE_TO = 0x120,
  HEADER_X_RECIPIENT = 0x140,
  HEADER_X_TO = 0x160,
  HEADER_REPLY_TO = 0x170,
  HEADER_DELIVERED_TO = 0x180,
  HEADER_RETURN_PATH = 0x190,
  HEADER_X_ENVELOPE_TO = 0x200,
  HEADER_RECEIVED = 0x210,
  HEADER_X_ORIGINAL_TO = 0x220,
  HEADER_X_LYRIS = 0x240,
  HEADER_X_SENDER = 0x244,
  HEADER_X_RECEIVER = 0x246,
};

HeaderId GetHeaderId(const std::string& name);

// One header line of a part.
struct MimeHeaderItem {
  static constexpr size_t kMaxName = 254;
  static constexpr size_t kMaxValue = 2044;

  std::string m_Name;   // at most kMaxName characters
  std::string m_Value;  // at most kMaxValue characters
  HeaderId m_Id = HEADER_OTHER;
};

// A broken-down date as GetDate fills it; fields not read stay 0.
struct CalendarTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// One node of the part tree of a mail file. The root owns the file's bytes;
// every part refers to them by offsets. Line ends are CR LF; a bare LF is
// taken as a line end too.
class CMimePart {
 public:
  static constexpr size_t npos = std::string::npos;
  // Parts below this depth are not split further: their boundary lines are
  // walked over as text.
  static constexpr int kMaxDepth = 32;
  // Bounds of one tree, so that a file of tiny header or boundary lines
  // cannot make the parse hold many times the file's own size. Further
  // header lines are walked over; further boundary lines are text.
  static constexpr size_t kMaxHeaderItems = 1000000;
  static constexpr size_t kMaxParts = 10000;

  CMimePart() : m_pRoot(this) {}
  CMimePart(const CMimePart&) = delete;
  CMimePart& operator=(const CMimePart&) = delete;

  // The root takes the file's bytes; refused (false) on any other part or
  // once the root has parsed.
  bool SetText(std::string text);
  const std::string& Buffer() const { return m_pRoot->m_Buffer; }

  // Parses the header section that starts at `position`, then walks the
  // body and builds the parts below. Returns the position of the closing
  // boundary line that ended the walk, or npos when the text ran out.
  // A part that has parsed once refuses (npos).
  size_t ParseHeaders(size_t position);
  // Turns one unfolded header line into an item; a line without ":" is
  // ignored.
  void ParseHeaderLine(const std::string& line);
  // Value of this part's first item with that id, or null.
  const std::string* GetHeader(HeaderId id) const;
  // Reads the root's Date value; 0 when it was understood, 1 otherwise.
  int GetDate(CalendarTime& date) const;

  // Where this part's text begins and ends in the buffer (npos: not parsed).
  size_t m_nText = npos;
  size_t m_nTextEnd = npos;
  // Where the body begins, npos when the part has no body.
  size_t m_nBody = npos;
  std::vector<MimeHeaderItem> m_Headers;  // file order
  std::string m_Boundary;                 // without "--"; empty: not multipart
  CMimePart* m_pRoot;                     // the root points to itself
  int m_nDepth = 0;                       // 0 for the root
  std::vector<std::unique_ptr<CMimePart>> m_Children;

 private:
  class LineBuilder;

  void AddHeader(const LineBuilder& line);
  // The header section alone; returns where the body walk starts, or npos.
  size_t ParseHeaderSection(size_t position);
  void FindBoundary();
  size_t ParseBody(size_t position);
  CMimePart* FindBoundaryPart(const char* line, size_t length) const;
  CMimePart* AddChild(CMimePart* owner);
  void EndText(size_t lineStart);

  std::string m_Buffer;  // the root's only
  // Header items and parts below the root in the whole tree; the root's only.
  size_t m_nTreeItems = 0;
  size_t m_nTreeParts = 0;
};
