/*
 * Tests the support page through a console app and a scripted UI. The fixture adds one SMTP server
 * and writes a log entry, then builds and shows the page. Each test types into the page's fields
 * by control id and clicks Send or presses Enter, then reads what the scripted UI was asked to
 * show. The first test checks the generated id, the prefilled sender and which check refuses an
 * incomplete form first. The second sends through a local SMTP sink that accepts or refuses, then
 * checks the final box, the delivered body and that only one send happens.
 */
#include "console/pages/PropPageSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/MailParse.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;

class PropPageSupportTest : public ::testing::Test {
 protected:
  // Appends to the server list, so a caller that builds a second page must clear the list first.
  // OnInitDialog has to run before any field is read.
  void UseServer(int port) {
    console_.app.m_Config.m_SMTPServers.emplace_back("s", "127.0.0.1", port, "pm@corp.example", 0,
                                                     AUTH_NOT_CHOSEN, "", "", 0, 1);
    console_.app.WriteOldLogEntry(LOG_RECEIVE, "something went wrong");
    page_ = std::make_unique<CPropPageSupport>(console_.app, ui_);
    page_->OnInitDialog();
    page_->show();
  }
  QPushButton* Send() { return Control<QPushButton>(page_.get(), 799); }
  void Fill(const QString& sender, const QString& when, const QString& description) {
    Control<QLineEdit>(page_.get(), 1069)->setText(sender);
    Control<QLineEdit>(page_.get(), 1071)->setText(when);
    Control<QPlainTextEdit>(page_.get(), 1074)->setPlainText(description);
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<CPropPageSupport> page_;
};

TEST_F(PropPageSupportTest, FreshIdPostmasterAsSenderAndChecksInOrder) {
  UseServer(peers::FreePort());
  auto* id = Control<QLineEdit>(page_.get(), 1077);
  EXPECT_TRUE(id->isReadOnly());
  // The id must be lower-case hex grouped 8-4-4-4-12, and the failure output prints the actual
  // text.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                  .match(id->text())
                  .hasMatch())
      << id->text().toStdString();
  // A second page built from the same app gets a different id, so the id is made per page rather
  // than taken from the configuration.
  CPropPageSupport other(console_.app, ui_);
  other.OnInitDialog();
  EXPECT_NE(Control<QLineEdit>(&other, 1077)->text(), id->text());
  // The sender field starts with the postmaster address of the configured server.
  EXPECT_EQ(Control<QLineEdit>(page_.get(), 1069)->text(), QStringLiteral("pm@corp.example"));

  struct Row {
    const char* sender;
    const char* when;
    const char* description;
    unsigned message;
  } rows[] = {
      {"", "now", "broken", 663},
      {"pm@corp.example;x@corp.example", "now", "broken", 663},
      {"pm@corp.example", "", "", 705},
      {"pm@corp.example", "now", "  ", 706},
  };
  // Each row breaks one check, and the row's message is the only box expected. Two addresses
  // joined by ';' are refused like an empty sender. Empty "when" and description together give
  // 705, so "when" is checked first. A description of only spaces gives 706, so it counts as
  // empty.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // Clears earlier answers so each row sees only the boxes its own click produced.
    ui_.asked.clear();
    Fill(row.sender, row.when, row.description);
    QTest::mouseClick(Send(), Qt::LeftButton);
    EXPECT_EQ(ui_.TextsOf(ScriptedUi::Kind::MessageBox), QStringList{Res(row.message)});
    // A refused form leaves Send enabled so the user can correct it and send again.
    EXPECT_TRUE(Send()->isEnabled());
  }
  // No final MsgBox appeared, which shows that none of the refused forms went out.
  EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MsgBox), 0);
}

TEST_F(PropPageSupportTest, EnterSendsOnceAndTheFinalBoxSaysWhetherTheMailWentOut) {
  struct Row {
    bool refusing;
    unsigned outcome;
  } rows[] = {{false, 742}, {true, 2055}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refusing);
    peers::SmtpSink& sink =
        row.refusing ? peers::SmtpSink::SharedFailing() : peers::SmtpSink::Shared();
    // Skips the test when the Python SMTP sink cannot be started.
    REQUIRE_PEER(peers::SmtpSink::Available() && sink.ok(), "aiosmtpd");
    sink.Clear();
    ui_.asked.clear();
    // Only this row's sink server remains, because UseServer appends.
    console_.app.m_Config.m_SMTPServers.clear();
    UseServer(sink.port());
    Fill("pm@corp.example", "this morning", "first line");
    auto* description = Control<QPlainTextEdit>(page_.get(), 1074);
    description->setFocus();
    description->moveCursor(QTextCursor::End);
    // Ctrl+Return adds a line break inside the description instead of sending, as the check below
    // shows. Only the plain Return further down sends.
    QTest::keyClick(description, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(description, QStringLiteral("second line"));
    EXPECT_EQ(description->toPlainText(), QStringLiteral("first line\nsecond line"));
    QTest::keyClick(description, Qt::Key_Return);

    // The single final box joins Res(740), a newline and the outcome text, followed by the support
    // address the mail was sent to.
    EXPECT_EQ(ui_.TextsOf(ScriptedUi::Kind::MsgBox),
              QStringList{Res(740) + "\n" + Res(row.outcome) + ": support@example.com"});
    // Send stays disabled after an attempt, whether the mail went out or not.
    EXPECT_FALSE(Send()->isEnabled());
    if (!row.refusing) {
      std::vector<peers::SinkMail> mails = sink.Mails();
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_EQ(mails.front().rcptTos, std::vector<std::string>{"support@example.com"});
      // Reads the first MIME part's payload, which the parser hands back hex-encoded. The typed
      // newline appears as CRLF in the mail.
      std::string body = peers::FromHex(peers::ParseMailText(mails.front().data)["part.1.payload"]);
      EXPECT_NE(body.find("first line\r\nsecond line"), std::string::npos) << body;
    }
    // A second Enter sends nothing more.
    QTest::keyClick(description, Qt::Key_Return);
    // The MsgBox count stays at 1, so the page ignores Return after the send.
    EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MsgBox), 1);
  }
}

}  // namespace
