/*
 * Checks how mail text is composed: quoted-printable and header-word encoding, dot stuffing, MIME
 * body part trees and their headers, the message header block with its Date line, recipient list
 * parsing, and how unreadable attachments and numbered errors are reported. Byte-exact cases
 * compare composed strings directly, with the fresh boundary GUIDs masked, while the Python peer
 * parses whole messages to confirm another reader sees the intended parts and bytes. The
 * Composition fixture fixes the clock and fills the application object, so Date and X-Mailer come
 * out the same on every run. ScopedTz pins TZ for the tests whose result depends on the local
 * offset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "common/AppCore.h"
#include "peers/MailParse.h"
#include "platform/Clock.h"
#include "support/TestEnv.h"
#include "transport/mime/SMTPBodyPart.h"
#include "transport/mime/SMTPMessage.h"
#include "transport/smtp/SMTPException.h"

using namespace bvEmailFramework;

namespace {

// 2024-01-15 10:20:30 UTC, a Monday.
const std::time_t kMonday = 1705314030;
// 2024-07-04 12:00:00 UTC, a Thursday.
const std::time_t kSummer = 1720094400;

// Sets TZ for its own lifetime so local-time conversions in the composed Date line use a known
// zone; the destructor puts back the earlier value, or removes TZ if there was none, so later
// tests see the environment they started with.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The pointer from getenv may be invalidated by the setenv below, so the old value is copied
    // into a string first.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ now; without it the previous zone could still apply to
    // local-time conversions.
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // Rereading TZ after restoring it keeps this test's zone from leaking into the next one.
    tzset();
  }

 private:
  // Tells "TZ was unset" apart from a saved value, so the destructor knows whether to unset or
  // restore.
  bool had_ = false;
  std::string old_;
};

class Composition : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_.path() + "/";
    // Version and computer name appear verbatim in the X-Mailer header, as in "v8.0.1.1060 on
    // MAILHOST" in HeaderBlockIsByteExact.
    app_.m_strVersion = "8.0.1.1060";
    app_.m_strComputerName = "MAILHOST";
    // Every Date header here is computed from kMonday unless a test sets another time; TearDown
    // resets the clock so other suites get real time.
    platform::Clock::SetFixed(kMonday);
  }
  void TearDown() override { platform::Clock::Reset(); }

  // The boundaries are fresh GUIDs; tests compare with them masked.
  static std::string MaskGuids(const std::string& s) {
    // Matches lowercase 8-4-4-4-12 hex groups; static, so the pattern is compiled once for all
    // calls.
    static const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_replace(s, guid, "GUID");
  }

  testenv::TempDir dir_;
  CAppCore app_;
};

TEST(QuotedPrintable, EncodesAndWrapsAsComposedMailsNeed) {
  const std::string words = std::string(70, 'a') + " bbbbb ccccc";  // blank at 70 and 76
  const struct {
    std::string in, out;
  } cases[] = {
      {"a=b", "a=3Db"},
      {"caf\xE9", "caf=E9"},
      {"tab\t\r\nblank \r\n", "tab\t\r\nblank \r\n"},
      {"\x01\x7F", "=01=7F"},
      {std::string(100, 'x'), std::string(77, 'x') + "=\r\n" + std::string(23, 'x')},
      // The break follows the last blank within the first 78 characters.
      {words, std::string(70, 'a') + " bbbbb =\r\nccccc"},
      // An escape is never cut: the break follows the complete "=E9".
      {std::string(60, 'x') + " " + std::string(15, 'x') + "\xE9yy",
       std::string(60, 'x') + " =\r\n" + std::string(15, 'x') + "=E9yy"},
      // A forced cut ends before an escape rather than inside it.
      {std::string(76, 'x') + "\xE9yy", std::string(76, 'x') + "=\r\n=E9yy"},
  };
  // Each failure prints its input. In every case a line keeps at most 77 characters before the
  // soft-break '=': the 100-x input gives 77 + '=' then 23, and in the words case the blank at
  // index 76 is the 77th character, so the line ends right after it.
  for (const auto& c : cases) EXPECT_EQ(QuotedPrintableEncode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, NoOutputLineExceedsSeventyNineCharacters) {
  REQUIRE_PEER(peers::PythonAvailable(), "/usr/bin/python3");
  std::string text;
  // Every index divisible by 7 gets byte 0xFC, which must become "=FC"; other multiples of 13 get
  // a blank; the rest 'k'. Index 91 is a multiple of both and takes 0xFC.
  for (int i = 0; i < 2000; ++i) text += (i % 7 == 0) ? '\xFC' : (i % 13 == 0 ? ' ' : 'k');
  const std::string qp = QuotedPrintableEncode(text);
  size_t start = 0;
  while (start < qp.size()) {
    size_t end = qp.find("\r\n", start);
    if (end == std::string::npos) end = qp.size();
    // The length excludes the CRLF, since end is the position of the CR.
    EXPECT_LE(end - start, 79u);
    // A soft break never splits an escape.
    const std::string line = qp.substr(start, end - start);
    // If the last '=' is not the soft break at the end of the line, it starts an escape that needs
    // two more characters on the same line; a line ending in "=F" would fail because eq + 3
    // exceeds its length.
    const size_t eq = line.rfind('=');
    if (eq != std::string::npos && eq + 1 != line.size()) {
      EXPECT_LE(eq + 3, line.size());
    }
    // Skips the CRLF; after the last line end equals qp.size(), so start passes the size and the
    // loop stops.
    start = end + 2;
  }
  // The Python peer decodes the body as quoted-printable and reports the payload in hex, so the
  // round trip must give back every input byte, 0xFC and blanks included.
  auto mail = peers::ParseMailText("Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp);
  EXPECT_EQ(mail["part.0.payload"], peers::ToHex(text));
}

TEST(StuffLeadingDots, DoublesEveryLeadingDot) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\n.\r\nb", "a\r\n..\r\nb"},
      {".", ".."},
      {".\r\n", "..\r\n"},
      // A first line with more than the dot is stuffed too: the receiver
      // strips one leading dot from every line.
      {".foo\r\n.bar", "..foo\r\n..bar"},
      {"a.b\r\nc", "a.b\r\nc"},
  };
  // Only a dot at the start of the text or right after a CRLF is doubled, which is why "a.b" is
  // left as it is.
  for (const auto& c : cases) EXPECT_EQ(StuffLeadingDots(c.in), c.out) << c.in;
}

TEST_F(Composition, SetTextMakesCrlfAndResetsTheType) {
  CSMTPBodyPart part;
  part.SetContentType("text/html");
  // A lone CR, a lone LF and an existing CRLF each end up as exactly one CRLF.
  part.SetText("a\rb\nc\r\nd");
  EXPECT_EQ(part.GetText(), "a\r\nb\r\nc\r\nd");
  // SetText switches the part back to text/plain although text/html was set before, so a caller
  // must set any other type after the text.
  EXPECT_EQ(part.GetContentType(), "text/plain");
}

TEST_F(Composition, PartHeadersAreByteExact) {
  CSMTPBodyPart root;
  CSMTPBodyPart text;
  text.SetText("hi");
  text.SetContentLocation("loc");
  text.SetContentID("<id@x>");  // replaces the location
  root.AddChildBodyPart(text);

  // The blank in the file name checks that the name is kept whole and quoted in both name= and
  // filename=.
  const std::string file = dir_ / "report 1.txt";
  testenv::WriteFile(file, "data");
  CSMTPBodyPart attachment;
  ASSERT_TRUE(attachment.SetAttachmentFile(file));
  EXPECT_EQ(attachment.GetTitle(), "report 1.txt");
  root.AddChildBodyPart(attachment);

  // Children write their delimiter with the root's boundary, so the expected strings are built
  // from it.
  const std::string b = root.GetBoundary();
  EXPECT_EQ(root.GetChildBodyPart(0)->GetHeader(),
            "\r\n--" + b +
                "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\nContent-ID: <id@x>\r\n\r\n");
  // Unlike the first child, the attachment's header starts with two line ends rather than one.
  EXPECT_EQ(root.GetChildBodyPart(1)->GetHeader(),
            "\r\n\r\n--" + b +
                "\r\nContent-Type: application/octet-stream; name=\"report 1.txt\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"report 1.txt\"\r\n\r\n");
  // GetBody(true, app_) reads the file and base64-encodes it: "data" gives "ZGF0YQ==".
  EXPECT_EQ(root.GetChildBodyPart(1)->GetBody(true, app_), "ZGF0YQ==");
  // The closing delimiter carries no trailing CRLF.
  EXPECT_EQ(root.GetFooter(), "\r\n--" + b + "--");
}

TEST_F(Composition, NestedPartUsesItsParentsBoundaryAndCopiesAreDeep) {
  CSMTPBodyPart related;
  related.SetContentType("multipart/related");
  CSMTPBodyPart inner;
  inner.SetText("inner");
  related.AddChildBodyPart(inner);
  inner.SetText("changed later");  // the tree keeps its copy

  CSMTPMessage msg(app_);
  // AddBodyPart stores a copy as well; the checks below read it back through GetBodyPart(0).
  msg.AddBodyPart(related);
  const CSMTPBodyPart* stored = msg.GetBodyPart(0);
  ASSERT_EQ(stored->GetNumberOfChildBodyParts(), 1);
  const CSMTPBodyPart* child = stored->GetChildBodyPart(0);
  EXPECT_EQ(child->GetText(), "inner");
  // The stored child's parent pointer leads to the stored copy, not to the local variable related.
  EXPECT_EQ(child->GetParentBodyPart(), stored);
  EXPECT_NE(child->GetHeader().find("--" + stored->GetBoundary() + "\r\n"), std::string::npos);
  // A nested child must not mention the message root's boundary.
  EXPECT_EQ(child->GetHeader().find(msg.m_RootPart.GetBoundary()), std::string::npos);
  // A nested multipart header writes the parameter as "Boundary", unlike the "boundary" of the
  // message header.
  EXPECT_NE(stored->GetHeader().find("; Boundary=\"" + stored->GetBoundary() + "\""),
            std::string::npos);

  // Copying a message copies the whole part tree, and parent pointers in the copy lead to the
  // copy's own parts.
  CSMTPMessage copy = msg;
  copy.GetBodyPart(0)->GetChildBodyPart(0)->SetText("copy");
  EXPECT_EQ(msg.GetBodyPart(0)->GetChildBodyPart(0)->GetText(), "inner");
  EXPECT_EQ(copy.GetBodyPart(0)->GetChildBodyPart(0)->GetParentBodyPart(), copy.GetBodyPart(0));
}

TEST_F(Composition, HeaderBlockIsByteExact) {
  // At kMonday this zone is on standard time, UTC+1, so 10:20:30 UTC shows as 11:20:30 +0100.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  CSMTPMessage msg(app_);
  msg.m_From = CSMTPAddress("Trovanix", "pm@example.com");
  msg.AddRecipient(CSMTPAddress("a@example.com"));
  msg.AddRecipient(CSMTPAddress("Bea", "b@example.com"));
  msg.AddRecipient(CSMTPAddress("c@example.com"), SMTP_CC);
  // The BCC recipient never appears in the header; recipients of one kind are joined by a comma
  // without a blank.
  msg.AddRecipient(CSMTPAddress("hidden@example.com"), SMTP_BCC);
  msg.m_sSubject = "Mail delivery error";
  msg.SetMime(true);
  msg.SetTextBody("Body");
  EXPECT_EQ(MaskGuids(msg.GetHeader()),
            "From: Trovanix <pm@example.com>\r\n"
            "To: a@example.com,Bea <b@example.com>\r\n"
            "Cc: c@example.com\r\n"
            "Subject: Mail delivery error\r\n"
            "X-Mailer: Quorvex Trovanix 2008 v8.0.1.1060 on MAILHOST\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"GUID\"\r\n"
            "Date: Mon, 15 Jan 2024 11:20:30 +0100\r\n");
  // After the header come a CRLF, the preamble, each part with its header, then the closing
  // delimiter.
  EXPECT_EQ(MaskGuids(msg.ComposeText().substr(msg.GetHeader().size())),
            "\r\nThis is a multi-part message in MIME format"
            "\r\n--GUID\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\nBody"
            "\r\n--GUID--");

  CSMTPMessage plain(app_);
  // With X-Mailer cleared and MIME off, the header has no X-Mailer or MIME-Version line and a
  // folded text/plain Content-Type.
  plain.m_sXMailer.clear();
  plain.m_nPriority = 3;
  plain.m_ReplyTo = CSMTPAddress("r@example.com");
  // Lines added with AddHeaderLine come last, after Date and X-Priority.
  plain.AddHeaderLine("X-Extra: 1");
  EXPECT_EQ(plain.GetHeader(),
            "From: \r\nTo: \r\nSubject: \r\n"
            "Content-Type: text/plain;\r\n\tcharset=utf-8\r\n"
            "Reply-To: r@example.com\r\n"
            "Date: Mon, 15 Jan 2024 11:20:30 +0100\r\n"
            "X-Priority: 1\r\nX-Extra: 1\r\n");
}

TEST_F(Composition, DateLineHasTheZoneWithItsSignAndEnglishNames) {
  const struct {
    const char* tz;
    std::time_t when;
    const char* line;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, "Date: Thu, 4 Jul 2024 14:00:00 +0200\r\n"},
      {"IST-5:30", kMonday, "Date: Mon, 15 Jan 2024 15:50:30 +0530\r\n"},
      {"NST3:30", kMonday, "Date: Mon, 15 Jan 2024 06:50:30 -0330\r\n"},
      {"XXX0:30", kMonday, "Date: Mon, 15 Jan 2024 09:50:30 -0030\r\n"},
      {"UTC0", kMonday, "Date: Mon, 15 Jan 2024 10:20:30 +0000\r\n"},
  };
  // "IST-5:30" is east of UTC in POSIX notation, so 10:20:30 UTC becomes 15:50:30 +0530; "NST3:30"
  // is west, 06:50:30 -0330; "XXX0:30" checks that the minus sign is kept when the hour part is
  // zero; kSummer under the CET rule falls in summer time, +0200.
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    // Overrides the time SetUp fixed; the zone comes from this case's ScopedTz, which is restored
    // at the end of each iteration.
    platform::Clock::SetFixed(c.when);
    EXPECT_EQ(CSMTPMessage(app_).FormatDateHeader(), c.line) << c.tz;
  }
}

TEST_F(Composition, AddressesAndSubjectAreEncodedQuotedAndKeptOnOneLine) {
  const struct {
    CSMTPAddress address;
    std::string header;
  } cases[] = {
      {CSMTPAddress("", "a@b.de"), "a@b.de"},
      {CSMTPAddress("Plain Name", "a@b.de"), "Plain Name <a@b.de>"},
      {CSMTPAddress("J\xC3\xBCrgen M\xC3\xBCller", "j@b.de"),
       "=?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@b.de>"},
      {CSMTPAddress("Doe, John", "j@b.de"), "\"Doe, John\" <j@b.de>"},
      {CSMTPAddress("Say \"hi\"", "j@b.de"), "\"Say \\\"hi\\\"\" <j@b.de>"},
      {CSMTPAddress("M\xC3\xBCller, Hans", "h@b.de"), "=?utf-8?q?M=C3=BCller=2C_Hans?= <h@b.de>"},
      {CSMTPAddress("Evil\r\nBcc: x@y", "e@b.de\r\n"), "\"Evil  Bcc: x@y\" <e@b.de  >"},
      {CSMTPAddress("Name <n@b.de>"), "Name <n@b.de>"},
  };
  // A bare address has no name part; a name with a comma is quoted; inner quotes get a backslash;
  // a non-ASCII name becomes one q-encoded word, where the blank is '_' and the comma "=2C", so no
  // quoting is needed; CR and LF each turn into a blank, keeping the header on one line; a
  // one-argument address is split from "Name <addr>".
  for (const auto& c : cases) EXPECT_EQ(c.address.FormatForHeader(true, "utf-8"), c.header);

  // Only the trailing run with the non-ASCII byte is encoded; the 140 plain characters before it
  // stay as they are.
  const std::string subject = std::string(140, 's') + "123456789\xE9";
  EXPECT_EQ(EncodeHeaderText(subject, "iso-8859-1"),
            std::string(140, 's') + "=?iso-8859-1?q?123456789=E9?=");
  // Pieces of a UTF-8 text end on a character boundary.
  const std::string umlauts = std::string(69, 'x') + "\xC3\xBC" + "y";
  // The 69 x stay plain and the encoded word starts with the whole two-byte character.
  EXPECT_EQ(EncodeHeaderText(umlauts, "utf-8"), std::string(69, 'x') + "=?utf-8?q?=C3=BCy?=");
}

TEST_F(Composition, PythonReadsTheComposedMail) {
  REQUIRE_PEER(peers::PythonAvailable(), "/usr/bin/python3");
  std::string binary;
  // 171 bytes (57 × 3) with values 0 to 170 fill whole base64 lines of 57 input bytes; odd.bin
  // adds two bytes, so its last group needs padding.
  for (int i = 0; i < 57 * 3; ++i) binary += static_cast<char>(i & 0xFF);
  testenv::WriteFile(dir_ / "blob.bin", binary);
  testenv::WriteFile(dir_ / "odd.bin", binary + "xy");

  CSMTPMessage msg(app_);
  msg.m_From = CSMTPAddress("M\xC3\xBCller, Hans", "pm@example.com");
  msg.AddRecipient(CSMTPAddress("Doe, John <j@example.com>"));
  msg.AddRecipient(CSMTPAddress("b@example.com"));
  // The CR LF in the subject must not start a header: Python sees two blanks and finds no Bcc
  // header.
  msg.m_sSubject = std::string(80, 'w') + " \xC3\xA4\xC3\xB6\xC3\xBC\r\nBcc: evil@example.com";
  // The text holds an '=', a line with only a dot and a 200-character line, so escaping, soft
  // breaks and dot handling all show in the decoded payload.
  const std::string text =
      "Line one = equal\r\n.\r\n" + std::string(200, 'z') + "\r\nend \xE2\x82\xAC";
  msg.SetTextBody(text);
  msg.SetMime(true);
  // Paths are split at ';' and ',' with blanks around them; the missing file is skipped, so two
  // attachments are added.
  EXPECT_EQ(msg.AddAttachmentList(dir_ / "blob.bin; " + dir_ / "missing.bin , " + dir_ / "odd.bin"),
            2);
  CSMTPBodyPart related;
  related.SetContentType("multipart/related");
  CSMTPBodyPart html;
  html.SetText("<p>x</p>");
  html.SetContentType("text/html");
  related.AddChildBodyPart(html);
  msg.AddBodyPart(related);

  // The peer reports headers and a depth-first list of parts, numbered from the root at 0.
  auto mail = peers::ParseMailText(msg.ComposeText());
  ASSERT_EQ(mail.count("error"), 0u) << mail["error"];
  // The only defect Python notes is the transfer-encoding line that every
  // part with children carries.
  EXPECT_EQ(mail["defects"], "1");
  // Python decodes the encoded display name and shows it quoted because of the comma.
  EXPECT_EQ(mail["header.From"], "\"M\xC3\xBCller, Hans\" <pm@example.com>");
  EXPECT_EQ(mail["header.To"], "\"Doe, John\" <j@example.com>, b@example.com");
  EXPECT_EQ(mail["header.Subject"],
            std::string(80, 'w') + " \xC3\xA4\xC3\xB6\xC3\xBC  Bcc: evil@example.com");
  EXPECT_EQ(mail.count("header.Bcc"), 0u);
  EXPECT_EQ(mail["header.X-Mailer"], "Quorvex Trovanix 2008 v8.0.1.1060 on MAILHOST");
  EXPECT_EQ(mail["part.0.type"], "multipart/mixed");
  EXPECT_EQ(mail["part.1.type"], "text/plain");
  EXPECT_EQ(mail["part.1.charset"], "utf-8");
  // An attachment header opens with two line ends; the first ends the text.
  EXPECT_EQ(mail["part.1.payload"], peers::ToHex(text + "\r\n"));
  EXPECT_EQ(mail["part.2.filename"], "blob.bin");
  EXPECT_EQ(mail["part.2.payload"], peers::ToHex(binary));
  EXPECT_EQ(mail["part.3.filename"], "odd.bin");
  EXPECT_EQ(mail["part.3.payload"], peers::ToHex(binary + "xy"));
  EXPECT_EQ(mail["part.4.type"], "multipart/related");
  EXPECT_EQ(mail["part.5.type"], "text/html");
  EXPECT_EQ(mail["part.5.payload"], peers::ToHex("<p>x</p>"));
  // Exactly six parts: root, text, two attachments, the related part and its HTML child.
  EXPECT_EQ(mail.count("part.6.type"), 0u);
}

TEST_F(Composition, TextBodyAndMimeSwitchGiveOneTree) {
  CSMTPMessage first(app_);
  first.SetTextBody("x");
  first.SetMime(true);
  CSMTPMessage second(app_);
  second.SetMime(true);
  second.SetTextBody("x");
  second.SetTextBody("y");  // replaces, adds no second child
  // Both orders give one text/plain child under a multipart/mixed root that holds the fixed
  // preamble as its text.
  for (CSMTPMessage* m : {&first, &second}) {
    ASSERT_EQ(m->GetNumberOfBodyParts(), 1);
    EXPECT_EQ(m->m_RootPart.GetContentType(), "multipart/mixed");
    EXPECT_EQ(m->m_RootPart.GetText(), "This is a multi-part message in MIME format");
    EXPECT_EQ(m->GetBodyPart(0)->GetContentType(), "text/plain");
  }
  EXPECT_EQ(second.GetTextBody(), "y");

  CSMTPMessage empty(app_);
  // A MIME message without parts still gets a multipart/mixed Content-Type, here without a
  // boundary parameter, and a body of only the preamble.
  empty.SetMime(true);
  EXPECT_NE(empty.GetHeader().find("Content-Type: multipart/mixed\r\n"), std::string::npos);
  EXPECT_EQ(empty.ComposeText().substr(empty.GetHeader().size()),
            "\r\nThis is a multi-part message in MIME format");
}

TEST_F(Composition, ParsesRecipientListsOutsideQuotes) {
  std::vector<CSMTPAddress> list;
  // The comma inside the quotes does not split the list; the empty entry and "<>" are skipped, so
  // 2 addresses come back.
  EXPECT_EQ(CSMTPMessage::ParseMultipleRecipients("\"Doe, John\" <j@x.de>; b@x.de, ,<>", list), 2);
  EXPECT_EQ(list[0].m_sName, "Doe, John");
  EXPECT_EQ(list[0].m_sAddress, "j@x.de");
  EXPECT_EQ(list[1].m_sAddress, "b@x.de");
}

TEST_F(Composition, UnreadableAttachmentRaisesAndSaveToDiskLogsIt) {
  const std::string file = dir_ / "gone.bin";
  // The file exists when the part is made and is removed before composing, so it is read only when
  // the body is built.
  testenv::WriteFile(file, "x");
  CSMTPMessage msg(app_);
  CSMTPBodyPart part;
  ASSERT_TRUE(part.SetAttachmentFile(file));
  msg.AddBodyPart(part);
  std::remove(file.c_str());
  try {
    // GetBody throws a CSMTPException instead of returning an empty body.
    msg.GetBodyPart(0)->GetBody(true, app_);
    FAIL() << "no exception";
  } catch (const CSMTPException& e) {
    EXPECT_EQ(e.m_nErrorCode, 0x80070002u);
    EXPECT_FALSE(e.GetErrorDescription().empty());
  }
  // SaveToDisk reports the same failure as false instead of throwing.
  EXPECT_FALSE(msg.SaveToDisk(dir_ / "out.eml"));
  // A path that no longer exists is refused when the attachment is set.
  EXPECT_FALSE(CSMTPBodyPart().SetAttachmentFile(file));
}

TEST(SMTPException, FacilityFourUsesTheNumberedText) {
  // The code packs the top bit, facility 4 in bits 16 and up, and number 761; the facility selects
  // the numbered text, and the given detail follows "Details:".
  CSMTPException e(0x80000000u | (4u << 16) | 761u, "line1\r\n");
  EXPECT_EQ(e.GetErrorDescription(), "Failed to connect via SSL: Details:line1\r\n");
  char small[8];
  // An 8-byte buffer takes the first 7 characters and the terminator, and the call still reports
  // success.
  EXPECT_TRUE(e.GetErrorMessage(small, sizeof small));
  EXPECT_STREQ(small, "Failed ");
}

}  // namespace
