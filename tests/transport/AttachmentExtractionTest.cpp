/*
 * Exercises attachment extraction from stored mails and checks its side effects: the attachments
 * folder, the secured copy, the send log and warning notices. Fixture mails are generated once by
 * a Python script into a temporary folder that every test shares. The fixture makes one account
 * folder per test and copies a fixture into it under an id such as "0A1B2C3D"; extraction then
 * writes "<id>_<name>" files under "Attachments" and a "<id>_secured.mail" copy beside the mail.
 * WithoutPart builds the expected copy by cutting the taken-out parts from the original text.
 * Notices are captured by overriding the app's warning-mail hook instead of sending mail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/ConfigApp.h"
#include "peers/Process.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"
#include "transport/mailbox/FetchedMail.h"

namespace {

// Payloads of attachment_mails.py.
std::string Pdf() {
  std::string s;
  // Every byte value 0-255, three times over (768 bytes), so a base64 part must carry each byte
  // through unchanged.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}
// The expected decoded text of the quoted-printable part; its CRLF line ends must survive
// decoding.
const std::string kQpDecoded =
    "Prix: 10 = dix euros, caf\xC3\xA9 cr\xC3\xA8me.\r\n" + std::string(100, 'x') + "\r\nend";
std::string Zip() {
  // A 4-byte header followed by 50 copies of "zip", 154 bytes in all.
  std::string s = "PK\x03\x04";
  for (int i = 0; i < 50; ++i) s += "zip";
  return s;
}

// The mail files, written once per test binary by Python's email package.
const std::string* Fixtures() {
  // Kept static so the generated files outlive each test and the script runs at most once per
  // binary.
  static std::unique_ptr<testenv::TempDir> dir;
  // Set before the attempt, so a failed run is not repeated; later calls just return null.
  static bool tried = false;
  if (!tried) {
    tried = true;
    // Without python3 no failure is added: the function returns null and SetUp's REQUIRE_PEER
    // deals with the missing peer.
    if (::access("/usr/bin/python3", X_OK) == 0) {
      auto d = std::make_unique<testenv::TempDir>(false);
      std::string out;
      // The script gets the target folder as its argument; `out` collects its output for the
      // failure message.
      int rc = peers::Run({"/usr/bin/python3",
                           TROVANIX_SOURCE_DIR "/tests/transport/attachment_mails.py", d->path()},
                          &out);
      if (rc == 0)
        dir = std::move(d);
      else
        ADD_FAILURE() << "attachment_mails.py: " << out;
    }
  }
  // Null means no fixtures: either python3 is absent or the script failed.
  return dir ? &dir->path() : nullptr;
}

// One captured SendWarningEmail call, with its fields in the same order as the hook's parameters.
struct Notice {
  std::string recipient, subject;
  int kind;
  std::string text, text2;
  int domain;
  CAccounts* account;
};

// Records each warning mail and reports success, so extraction continues as if the mail had been
// sent.
class RecordingApp : public CConfigApp {
 public:
  bool SendWarningEmail(const std::string& recipient, const std::string& subject, int kind,
                        const std::string& text, const std::string& text2, int domainAccount,
                        CAccounts* account) override {
    notices.push_back({recipient, subject, kind, text, text2, domainAccount, account});
    return true;
  }
  std::vector<Notice> notices;
};

// Each test gets a fresh temp dir, app and CFetchedMail; only the fixture folder is shared.
class AttachmentExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixtures() runs the generator lazily, the first time any test starts.
    REQUIRE_PEER(Fixtures() != nullptr, "/usr/bin/python3 with its email package");
    // The trailing slash is needed because log and file paths are formed by appending names to
    // this folder.
    app_.m_strDataFolder = dir_.path() + "/";
    // Mode 0 selects parts by the bad list; tests that want the good-list mode set 1 themselves.
    app_.m_Config.m_ScanAllExceptGoods = 0;
    account_ = app_.m_Config.AddAccount("Box");
    account_->m_DEST = "boss@corp.example";
    // The trailing slash lets Stage and the checks append "<id>.mail" and "Attachments" directly.
    folder_ = dir_ / "Box/";
    platform::MakeDirs(folder_);
  }

  CMasterConfig& Config() { return app_.m_Config; }

  // Copies a fixture into the account folder as a stored mail.
  std::string Stage(const std::string& fixture, const std::string& id = "0A1B2C3D") {
    // The id becomes the prefix of every extracted file name and of the secured copy, e.g.
    // "0A1B2C3D_report.pdf".
    std::string path = folder_ + id + ".mail";
    testenv::WriteFile(path, testenv::ReadFile(*Fixtures() + "/" + fixture));
    return path;
  }
  std::string Original(const std::string& fixture) {
    return testenv::ReadFile(*Fixtures() + "/" + fixture);
  }

  std::string Extract(const std::string& path) {
    // Returns the secured copy's path, or "" when nothing was taken out or the extraction failed,
    // as the tests below expect.
    return mail_.ExtractAttachments(path, account_, app_);
  }

  // The names in the attachments folder.
  std::vector<std::string> Attachments() {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder_ + "Attachments")) names.push_back(e.name);
    // Sorted so comparisons do not depend on the order the directory lists its entries in.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Attachment(const std::string& name) {
    return testenv::ReadFile(folder_ + "Attachments/" + name);
  }

  // The send log is where extraction reports its findings and errors.
  std::string SendLog() { return testenv::ReadLogs(app_.m_strDataFolder, "trovanixsend_"); }

  // `mail` without the part (delimiter line, header, body) that holds `marker`.
  static std::string WithoutPart(std::string mail, const std::string& boundary,
                                 const std::string& marker) {
    // Precondition: the marker is present; its absence is recorded as a failure.
    size_t at = mail.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    // Start of the delimiter line before the marker; the +2 keeps the CRLF that ends the preceding
    // body.
    size_t begin = mail.rfind("\r\n--" + boundary + "\r\n", at) + 2;
    // Start of the next delimiter, so that delimiter survives. E.g. "A\r\n--b\r\nH:
    // m\r\n\r\nx\r\n--b--" with marker "m" becomes "A\r\n--b--".
    size_t end = mail.find("\r\n--" + boundary, at) + 2;
    return mail.erase(begin, end - begin);
  }

  // Only the mail itself is left in the account folder.
  void ExpectNoCopy() {
    // Both the finished copy and the .tmp name are checked, so a half-written copy would also be
    // caught.
    EXPECT_FALSE(platform::PathExists(folder_ + "0A1B2C3D_secured.mail"));
    EXPECT_FALSE(platform::PathExists(folder_ + "0A1B2C3D_secured.tmp"));
  }

  // Declared first, so it is built before the members that use its path.
  testenv::TempDir dir_;
  RecordingApp app_;
  CAccounts* account_ = nullptr;
  std::string folder_;
  CFetchedMail mail_;
};

TEST_F(AttachmentExtractionTest, TakesOutBase64AndQuotedPrintableParts) {
  // Case and surrounding blanks in list entries do not matter: "PDF" and " txt " select report.pdf
  // and notes.txt.
  Config().m_BadAttachments = {"PDF", " txt ", "exe"};
  const std::string path = Stage("mixed.mail");
  ASSERT_EQ(Extract(path), folder_ + "0A1B2C3D_secured.mail");

  // The PDF's name stands on a continuation line; the 8bit part stays.
  EXPECT_EQ(Attachments(), (std::vector<std::string>{"0A1B2C3D_notes.txt", "0A1B2C3D_report.pdf"}));
  EXPECT_EQ(Attachment("0A1B2C3D_report.pdf"), Pdf());
  EXPECT_EQ(Attachment("0A1B2C3D_notes.txt"), kQpDecoded);
  // Original names in mail order, each followed by CRLF.
  EXPECT_EQ(mail_.m_sExtractedNames, "report.pdf\r\nnotes.txt\r\n");

  std::string expected = WithoutPart(Original("mixed.mail"), "b1", "Content-Type: application/pdf");
  expected = WithoutPart(expected, "b1", "filename=\"notes.txt\"");
  // The copy is the original minus exactly the two extracted parts; every other byte is kept.
  EXPECT_EQ(testenv::ReadFile(folder_ + "0A1B2C3D_secured.mail"), expected);
  // raw.exe is on the bad list, yet its part stays in the copy.
  EXPECT_NE(expected.find("filename=\"raw.exe\""), std::string::npos);
  // The stored mail itself is never rewritten.
  EXPECT_EQ(testenv::ReadFile(path), Original("mixed.mail"));
  EXPECT_FALSE(platform::PathExists(folder_ + "0A1B2C3D_secured.tmp"));
  // The log uses LF line ends, while the notice text checked further down uses CRLF.
  EXPECT_NE(SendLog().find("Attachment(s) found and extracted:\n Mail: " + path +
                           "\n Attachment: report.pdf\nnotes.txt\n"),
            std::string::npos)
      << SendLog();
  // With notification left at the configuration's defaults, no warning mail is recorded.
  EXPECT_TRUE(app_.notices.empty());
}

TEST_F(AttachmentExtractionTest, EncodedWordNamesAreDecoded) {
  // Good-list mode with an empty good list takes out every attachment.
  Config().m_ScanAllExceptGoods = 1;  // everything but the GOOD list, which is empty
  ASSERT_FALSE(Extract(Stage("encoded.mail")).empty());
  EXPECT_EQ(Attachments(), (std::vector<std::string>{"0A1B2C3D_caf\xC3\xA9 menu.pdf",
                                                     "0A1B2C3D_\xC3\x9C"
                                                     "bersicht M\xC3\xA4rz.xlsx"}));
  EXPECT_EQ(Attachment("0A1B2C3D_caf\xC3\xA9 menu.pdf"), "menu");
}

TEST_F(AttachmentExtractionTest, NestedMultipartsAreWalked) {
  Config().m_BadAttachments = {"png", "zip"};
  ASSERT_FALSE(Extract(Stage("nested.mail")).empty());
  // An inline image keeps the name its type gave it.
  EXPECT_EQ(Attachments(),
            (std::vector<std::string>{"0A1B2C3D_a.zip", "0A1B2C3D_unknown_image.PNG"}));
  // The nested zip comes out byte for byte.
  EXPECT_EQ(Attachment("0A1B2C3D_a.zip"), Zip());
  EXPECT_EQ(Attachment("0A1B2C3D_unknown_image.PNG").substr(0, 4), "\x89PNG");
  // The image sits in an inner multipart with its own boundary, so it is cut using that boundary,
  // and the zip using the outer one.
  std::string expected =
      WithoutPart(Original("nested.mail"), "rel_IMAGE_TEXT_MESSAGE", "Content-Type: image/png");
  expected = WithoutPart(expected, "b1", "filename=\"a.zip\"");
  EXPECT_EQ(testenv::ReadFile(folder_ + "0A1B2C3D_secured.mail"), expected);
  // The HTML part that refers to the image stays.
  EXPECT_NE(expected.find("<p>Logo:"), std::string::npos);
}

TEST_F(AttachmentExtractionTest, NothingTakenOutLeavesNoCopy) {
  struct Case {
    const char* fixture;
    int exceptGoods;
    std::vector<std::string> good, bad;
  } cases[] = {
      {"plain.mail", 0, {}, {"*"}},              // not multipart
      {"message.mail", 0, {}, {"*"}},            // an attached mail ends the extraction
      {"oldmime.mail", 0, {}, {"*"}},            // so does a MIME version below 1
      {"deep.mail", 0, {}, {"*"}},               // nested deeper than walked
      {"mixed.mail", 1, {"*"}, {}},              // every type is good
      {"mixed.mail", 0, {}, {"doc", "<TEXT>"}},  // no bad type present
  };
  // Each case reuses the id "0A1B2C3D", so Stage overwrites the previous fixture.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Config().m_ScanAllExceptGoods = c.exceptGoods;
    Config().m_GoodAttachments = c.good;
    Config().m_BadAttachments = c.bad;
    const std::string path = Stage(c.fixture);
    EXPECT_EQ(Extract(path), "");
    ExpectNoCopy();
    EXPECT_TRUE(Attachments().empty());
    EXPECT_EQ(testenv::ReadFile(path), Original(c.fixture));
  }
}

// Names from the mail never leave the attachments folder; a bad extension
// keeps only its letters and digits.
TEST_F(AttachmentExtractionTest, UnsafeNamesBecomeUnknownFiles) {
  Config().m_BadAttachments = {"*"};
  // "*" selects every attachment, including the two with unusable names.
  ASSERT_FALSE(Extract(Stage("names.mail")).empty());
  std::vector<std::string> names = Attachments();
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::string> contents;
  for (const std::string& n : names) {
    // The 32 hex digits make the names unpredictable, so only their pattern is matched and the
    // contents are compared after sorting.
    EXPECT_TRUE(std::regex_match(n, std::regex("Unknown_[0-9A-F]{32}\\.exe"))) << n;
    contents.push_back(Attachment(n));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"evil", "slash"}));
  // Nothing was written above the account folder.
  EXPECT_FALSE(platform::PathExists(dir_ / "evil.exe"));
  // The extracted-names list keeps the names as the mail gave them.
  EXPECT_EQ(mail_.m_sExtractedNames, "../../evil.exe\r\nreport.e/x;e\r\n");
}

TEST_F(AttachmentExtractionTest, TakenNamesGetACounterAndLinksAreNotFollowed) {
  Config().m_BadAttachments = {"pdf", "txt"};
  const std::string path = Stage("mixed.mail");
  ASSERT_FALSE(Extract(path).empty());
  ::unlink((folder_ + "0A1B2C3D_secured.mail").c_str());
  const std::string outside = dir_ / "outside.txt";
  testenv::WriteFile(outside, "untouched");
  ::unlink((folder_ + "Attachments/0A1B2C3D_notes.txt").c_str());
  // The taken name now points outside the account folder; the next extraction must choose a new
  // name rather than write through the link.
  ASSERT_EQ(::symlink(outside.c_str(), (folder_ + "Attachments/0A1B2C3D_notes.txt").c_str()), 0);

  ASSERT_FALSE(Extract(path).empty());
  // A taken name gets "_1" before its extension, and the existing files are left as they were.
  EXPECT_EQ(Attachments(),
            (std::vector<std::string>{"0A1B2C3D_notes.txt", "0A1B2C3D_notes_1.txt",
                                      "0A1B2C3D_report.pdf", "0A1B2C3D_report_1.pdf"}));
  EXPECT_EQ(Attachment("0A1B2C3D_report_1.pdf"), Pdf());
  EXPECT_EQ(Attachment("0A1B2C3D_notes_1.txt"), kQpDecoded);
  // The link target still holds its old content.
  EXPECT_EQ(testenv::ReadFile(outside), "untouched");
}

// Parts of one name never make an extraction fail: past the counter's end
// a name gets a fresh unique id. One that fails for another reason takes
// back every file it wrote.
TEST_F(AttachmentExtractionTest, ManyPartsOfOneNameAreAllTakenOutAndAFailureLeavesNoFile) {
  Config().m_BadAttachments = {"exe"};
  // Builds a multipart mail with `parts` copies of the same x.exe part, then `last` before the
  // closing delimiter.
  auto mailWith = [](int parts, const std::string& last) {
    std::string mail =
        "From: a@ext.example\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (int i = 0; i < parts; ++i)
      mail +=
          "--b\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"x.exe\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n";
    return mail + last + "--b--\r\n";
  };
  const std::string path = folder_ + "0A1B2C3D.mail";
  // 1001 parts of one name: x.exe, then x_1 to x_999, then one name with a fresh 32-hex id, 1 +
  // 999 + 1 = 1001 files.
  testenv::WriteFile(path, mailWith(1001, ""));
  ASSERT_EQ(Extract(path), folder_ + "0A1B2C3D_secured.mail");
  std::vector<std::string> names = Attachments();
  ASSERT_EQ(names.size(), 1001u);
  EXPECT_TRUE(std::count(names.begin(), names.end(), "0A1B2C3D_x.exe"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "0A1B2C3D_x_999.exe"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) {
                            return std::regex_match(n, std::regex("0A1B2C3D_[0-9A-F]{32}\\.exe"));
                          }),
            1);
  for (const std::string& n : names) ASSERT_EQ(Attachment(n), "MZ") << n;
  // No x.exe part is left in the copy.
  EXPECT_EQ(testenv::ReadFile(folder_ + "0A1B2C3D_secured.mail").find("x.exe"), std::string::npos);

  // An attached mail after them stops the extraction: the mail stays as it
  // is and the attachments folder as it was.
  testenv::WriteFile(
      folder_ + "5E6F.mail",
      mailWith(3, "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\nx\r\n"));
  // The three x.exe parts extracted before the attached mail are taken back, so the listing
  // matches `names` again.
  EXPECT_EQ(Extract(folder_ + "5E6F.mail"), "");
  EXPECT_EQ(Attachments(), names);
  EXPECT_FALSE(platform::PathExists(folder_ + "5E6F_secured.mail"));
  EXPECT_FALSE(platform::PathExists(folder_ + "5E6F_secured.tmp"));
}

TEST_F(AttachmentExtractionTest, EmptyAttachmentIsListedWithoutAFile) {
  Config().m_BadAttachments = {"exe"};
  // Extraction still succeeds and a secured copy is written, even though the only part has no
  // content.
  ASSERT_FALSE(Extract(Stage("empty.mail")).empty());
  EXPECT_TRUE(Attachments().empty());
  // The empty part is named in the list even though no file is written for it.
  EXPECT_EQ(mail_.m_sExtractedNames, "empty.exe\r\n");
  EXPECT_EQ(testenv::ReadFile(folder_ + "0A1B2C3D_secured.mail"),
            WithoutPart(Original("empty.mail"), "b1", "filename=\"empty.exe\""));
}

TEST_F(AttachmentExtractionTest, LongLinesAreReadWhole) {
  Config().m_BadAttachments = {"bin"};
  ASSERT_FALSE(Extract(Stage("longline.mail")).empty());
  // Line ends between the base64 lines are not part of the content; the long lines must be read
  // whole for the decoded value to match.
  EXPECT_EQ(Attachment("0A1B2C3D_long.bin"),
            std::string(1021, 'A') + "AB" + std::string(2000, 'B'));
}

// A part the mail ends in is never lost from the copy.
TEST_F(AttachmentExtractionTest, MailCutShortKeepsItsUnfinishedPart) {
  Config().m_BadAttachments = {"pdf", "zip"};
  // cut.zip is on the bad list too, yet its part is unfinished because the mail ends inside it.
  ASSERT_FALSE(Extract(Stage("truncated.mail")).empty());
  EXPECT_EQ(Attachments(), std::vector<std::string>{"0A1B2C3D_report.pdf"});
  std::string secured = testenv::ReadFile(folder_ + "0A1B2C3D_secured.mail");
  EXPECT_EQ(secured,
            WithoutPart(Original("truncated.mail"), "b1", "Content-Type: application/pdf"));
  // The unfinished part stays in the copy.
  EXPECT_NE(secured.find("filename=\"cut.zip\""), std::string::npos);
}

TEST_F(AttachmentExtractionTest, FailuresLeaveTheMailAsItIs) {
  Config().m_BadAttachments = {"pdf"};
  EXPECT_EQ(Extract(folder_ + "missing.mail"), "");
  // The text after the file name comes from the failed open; only its start is checked.
  EXPECT_NE(SendLog().find("Attachment Extracting Error: Can't open source file " + folder_ +
                           "missing.mail:2 :"),
            std::string::npos)
      << SendLog();

  // The attachments folder cannot be made.
  const std::string path = Stage("mixed.mail");
  // A regular file where the attachments folder belongs makes the first attachment fail.
  testenv::WriteFile(folder_ + "Attachments", "a file");
  EXPECT_EQ(Extract(path), "");
  // That failure writes no secured copy.
  ExpectNoCopy();
  EXPECT_NE(SendLog().find("Attachment Extracting Error: Can't create file report.pdf:"),
            std::string::npos);
  ::unlink((folder_ + "Attachments").c_str());

  // A secured copy of that name exists already: it is not replaced.
  testenv::WriteFile(folder_ + "0A1B2C3D_secured.mail", "older");
  // An existing copy of that name makes the extraction fail, not overwrite.
  EXPECT_EQ(Extract(path), "");
  EXPECT_EQ(testenv::ReadFile(folder_ + "0A1B2C3D_secured.mail"), "older");
  EXPECT_FALSE(platform::PathExists(folder_ + "0A1B2C3D_secured.tmp"));
  EXPECT_NE(SendLog().find("Attachment Extracting Error: Can't create destination file " + folder_ +
                           "0A1B2C3D_secured.mail:"),
            std::string::npos);
  // Attachments written during the failed run were removed again.
  EXPECT_TRUE(Attachments().empty());
  // A failed extraction sends no notice.
  EXPECT_TRUE(app_.notices.empty());
}

// Each case sets its list and also "*" on the other list, to show the list of the other mode is
// ignored.
TEST_F(AttachmentExtractionTest, ListMatchingRules) {
  struct Case {
    int exceptGoods;
    std::vector<std::string> list;
    const char* name;
    bool extract;
  } cases[] = {
      {0, {"EXE"}, "setup.exe", true},
      {0, {"exe"}, "SETUP.EXE", true},
      {0, {"exe"}, "exe.zip", false},  // only the extension counts
      {0, {"exe"}, "exe", true},       // a name without a dot is its own extension
      {0, {"<text>"}, "README", true},
      {0, {"<TEXT>"}, "readme.txt", false},
      {0, {"*"}, "anything.bin", true},
      {0, {"*.doc"}, "anything.bin", true},  // "*" first: every name
      {0, {"?"}, "README", true},
      {0, {"?"}, "readme.txt", false},   // no wildcard for dotted names
      {0, {".exe"}, "a.EXE.zip", true},  // a dotted entry is found inside the name
      {0, {"invoice.pdf"}, "my_invoice.pdf", true},
      {0, {"invoice.pdf"}, "invoice.p", false},
      {0, {"", "  "}, "a.", false},  // empty entries select nothing
      {0, {}, "a.exe", false},
      {1, {"pdf"}, "a.pdf", false},  // good types stay
      {1, {"pdf"}, "a.exe", true},
      {1, {"*"}, "a.exe", false},
      {1, {}, "a.exe", true},
  };
  for (const Case& c : cases) {
    Config().m_ScanAllExceptGoods = c.exceptGoods;
    (c.exceptGoods ? Config().m_GoodAttachments : Config().m_BadAttachments) = c.list;
    (c.exceptGoods ? Config().m_BadAttachments : Config().m_GoodAttachments) = {"*"};
    // Matching is checked directly, without a mail.
    EXPECT_EQ(mail_.ShouldExtractAttachment(c.name, Config()), c.extract)
        << c.name << " with " << (c.list.empty() ? "" : c.list[0]) << " mode " << c.exceptGoods;
  }
}

TEST_F(AttachmentExtractionTest, HeaderHelpers) {
  // The value is trimmed and upper-cased, and the name matches without regard to case.
  EXPECT_EQ(CFetchedMail::GetLineValue("Content-Type:  text/Plain; x=1 \r\n", "content-type"),
            "TEXT/PLAIN; X=1");
  // The name also matches inside a longer field name.
  EXPECT_EQ(CFetchedMail::GetLineValue("X-Content-Type-Options: nosniff", "CONTENT-TYPE"),
            "NOSNIFF");
  EXPECT_EQ(CFetchedMail::GetLineValue("Subject: hi", "CONTENT-TYPE"), "");

  // Quoted values may contain blanks; the closing delimiter is stored as a side effect.
  EXPECT_EQ(mail_.GetBoundary("Content-Type: multipart/mixed; BOUNDARY=\"a b\"; charset=x"), "a b");
  EXPECT_EQ(mail_.m_sClosingDelimiter, "--a b--");
  // An unquoted value ends at the next ";".
  EXPECT_EQ(mail_.GetBoundary("Content-Type: multipart/mixed; boundary=plain;x=1"), "plain");
  EXPECT_EQ(mail_.GetBoundary("Content-Type: multipart/mixed"), "");

  const struct {
    const char* line;
    const char* name;
  } names[] = {
      {"Content-Disposition: attachment; filename=\"a b.pdf\"; size=3", "a b.pdf"},
      {"Content-Type: application/pdf; name=x.pdf", "x.pdf"},
      {"Content-Type: application/pdf; name=\"n.pdf\"; x=\"y\"", "n.pdf"},
      {"Content-Disposition: attachment; FILENAME=\"upper.pdf\"",
       ""},  // the parameter name is case-sensitive
      {"Content-Type: application/pdf; name=\"=?utf-8?q?a=5Fb_c.pdf?=\"", "a_b c.pdf"},
      {"Content-Type: application/pdf", ""},
  };
  // Names given as encoded words come back decoded; an upper-case FILENAME parameter yields "".
  for (const auto& n : names)
    EXPECT_EQ(CFetchedMail::GetAttachmentFileName(n.line), n.name) << n.line;
}

// The To item of a mail comes from outside: a notice goes to it only when it
// is an address of the account; the postmaster is told once.
TEST_F(AttachmentExtractionTest, NoticesGoToLocalAddressesOrThePostmaster) {
  Config().m_BadAttachments = {"pdf"};
  CSMTPConfig server;
  server.m_Postmaster = "pm@corp.example";
  Config().m_SMTPServers.push_back(server);
  // A domain account: its DEST is a domain, and its members' addresses receive notices in their
  // own right.
  CAccounts& domain = *Config().AddAccount("Corp");
  domain.m_ISMULTIPLE = 1;
  domain.m_DEST = "corp.example";
  domain.m_SMTPSERVER = 0;
  domain.m_Members.push_back(std::make_unique<DomainMember>());
  domain.m_Members.back()->m_EMAIL = "ann@corp.example";
  account_->m_SMTPSERVER = 0;

  struct Case {
    CAccounts* account;
    const char* fixture;
    int user, pm;
    std::vector<std::string> recipients;
  } cases[] = {
      {account_, "to_foreign.mail", 1, 0, {"boss@corp.example"}},  // a single account's destination
      {&domain, "to_member.mail", 1, 0, {"ann@corp.example"}},
      {&domain, "to_domain.mail", 1, 0, {"someone@corp.example"}},
      {&domain, "to_foreign.mail", 1, 0, {"pm@corp.example"}},
      {&domain, "to_foreign.mail", 1, 1, {"pm@corp.example"}},
      {&domain, "to_member.mail", 1, 1, {"ann@corp.example", "pm@corp.example"}},
      {&domain, "to_member.mail", 0, 1, {"pm@corp.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.account->m_sAccountName);
    app_.notices.clear();
    Config().m_ExtractAttachmentsNotifyUser = c.user;
    Config().m_ExtractAttachmentsNotifyPM = c.pm;
    // Extract reads account_, so the case's account is used.
    account_ = c.account;
    // The case index gives each case its own mail id and so distinct file names.
    const std::string path = Stage(c.fixture, "N" + std::to_string(&c - cases));
    ASSERT_FALSE(Extract(path).empty());
    std::vector<std::string> recipients;
    for (const Notice& n : app_.notices) {
      recipients.push_back(n.recipient);
      EXPECT_EQ(n.subject, "Attachment extracted");
      EXPECT_EQ(n.kind, 8);
      EXPECT_EQ(n.text, "Attachment(s) found and extracted:\r\n Mail: " + path +
                            "\r\n Attachment: report.pdf\r\n");
      EXPECT_EQ(n.text2, "");
      // This argument carries the account's m_ISMULTIPLE flag.
      EXPECT_EQ(n.domain, c.account->m_ISMULTIPLE);
      EXPECT_EQ(n.account, c.account);
    }
    EXPECT_EQ(recipients, c.recipients);
  }

  // Without any server the warning mail picks the postmaster itself.
  Config().m_SMTPServers.clear();
  app_.notices.clear();
  Config().m_ExtractAttachmentsNotifyUser = 0;
  ASSERT_FALSE(Extract(Stage("to_member.mail", "NOSERVER")).empty());
  ASSERT_EQ(app_.notices.size(), 1u);
  // The recipient is left empty, so the warning-mail code finds the postmaster itself.
  EXPECT_EQ(app_.notices[0].recipient, "");
}

}  // namespace
