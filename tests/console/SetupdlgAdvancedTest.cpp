/*
 * Tests the advanced page's send-again button. Each test writes mail files into an account folder
 * and answers the file picker through the scripted UI. It clicks the button, then checks which
 * subjects the shared SMTP sink received, which files remain in the account folder and its
 * BadEmails folder, and which boxes were shown. The fixture turns the database off and sets one
 * account that delivers to a single local address. It also adds one SMTP server pointing at the
 * sink, so chosen files are moved back into the queue and delivered in the same click.
 */
#include "console/pages/SetupdlgAdvanced.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "common/MD5Digest.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "engine/send/PendingRecipients.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"

namespace {

using consoletest::Control;
using consoletest::ScriptedUi;
using consoletest::SheetWith;
using V = std::vector<std::string>;

class SendAgainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::SmtpSink& sink = peers::SmtpSink::Shared();
    REQUIRE_PEER(sink.ok(), "aiosmtpd SMTP sink");
    sink.Clear();
    CMasterConfig& config = console_.app.m_Config;
    config.m_UseDatabase = 0;
    config.m_smtptimeout = 10;
    config.m_SMTPServers.push_back(CSMTPConfig("local", "127.0.0.1", sink.port(),
                                               "postmaster@corp.example", 0, 0, "", "", 0, 1));
    // ParseDomains follows every change to m_DEST, as the recipients test repeats.
    CAccounts* box = config.AddAccount("box");
    box->m_DEST = "alice@corp.example";
    box->ParseDomains();
    box_ = console_.DataFolder() + "box/";
    platform::MakeDirs(box_ + "BadEmails");
    shown_ = std::make_unique<SheetWith<CSetupdlgAdvanced>>(
        ui_, std::make_unique<CSetupdlgAdvanced>(console_.app, console_.app.m_Config, ui_));
  }

  // Writes a minimal mail below the account folder and returns its full path. The subject is what
  // Delivered later reports for it.
  std::string Queue(const std::string& rel, const std::string& subject) {
    const std::string path = box_ + rel;
    testenv::WriteFile(path,
                       "From: sender@ext.example\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
    return path;
  }
  // Lists regular files only and sorts them, so comparisons do not depend on listing order.
  V Files(const std::string& folder) {
    V names;
    for (const auto& e : platform::ListDirectory(folder))
      if (e.isFile) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Cuts each subject from after "Subject: " (9 characters) up to the next CR. For example
  // "Subject: c-sent\r\n" yields "c-sent". The subjects are sorted so the comparison ignores
  // delivery order.
  V Delivered() {
    V subjects;
    for (const auto& mail : peers::SmtpSink::Shared().Mails()) {
      const size_t at = mail.data.find("Subject: ");
      subjects.push_back(mail.data.substr(at + 9, mail.data.find('\r', at) - at - 9));
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }
  void Resend() { QTest::mouseClick(Control<QPushButton>(shown_->page, 819), Qt::LeftButton); }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::string box_;
  std::unique_ptr<SheetWith<CSetupdlgAdvanced>> shown_;
};

TEST_F(SendAgainTest, CancelledPickerMovesAndSendsNothing) {
  Queue("a.send", "a");
  Resend();
  // With no answer queued the picker counts as cancelled: no box is shown, the file stays in place
  // and nothing is sent.
  EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::OpenFile), 1);
  EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 0);
  EXPECT_EQ(Files(box_), V{"a.send"});
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(SendAgainTest, ChosenFilesGoBackIntoTheQueueWithoutReplacingAny) {
  // A mail outside the account folder, which must neither be sent nor moved.
  const std::string outside = console_.root / "elsewhere/o.send";
  platform::MakeDirs(console_.root / "elsewhere");
  testenv::WriteFile(outside, "Subject: o\r\n\r\nbody\r\n");
  std::string otherCase = box_;
  // The same account folder with one directory name in upper case, so a.send is offered twice
  // under paths that differ only in case.
  otherCase.replace(otherCase.find("Quorvex"), 7, "QUORVEX");
  ui_.pathListAnswers.push_back(QStringList{
      QString::fromStdString(Queue("a.send", "a")),
      QString::fromStdString(Queue("BadEmails/b.bad", "b")),
      QString::fromStdString(Queue("c.send", "c-sent")),
      QString::fromStdString(Queue("d.mail", "d")),
      QString::fromStdString(outside),
      QString::fromStdString(otherCase + "a.send"),
  });
  Queue("c.mail", "c");

  Resend();

  // a, b and d were queued again and delivered; c.send could not take the
  // name of the queued c.mail and stays, counted all the same (the send
  // pass then marks the delivered c.mail ".bad", as its ".send" name is taken).
  EXPECT_EQ(Delivered(), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(Files(box_), (V{"a.send", "b.send", "c.bad", "c.send", "d.send"}));
  EXPECT_NE(testenv::ReadFile(box_ + "c.send").find("c-sent"), std::string::npos);
  EXPECT_TRUE(Files(box_ + "BadEmails").empty());
  // The file outside the account is left where it was, and "o" is absent from the delivered
  // subjects.
  EXPECT_TRUE(platform::IsRegularFile(outside));
  const QStringList shown = ui_.TextsOf(ScriptedUi::Kind::MessageBox);
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].startsWith(QString::fromStdString(box_ + "c.send could not be moved")))
      << shown[0].toStdString();
  // The closing box counts 4, including c. The expected text is the German literal the page shows.
  EXPECT_EQ(shown[1], QStringLiteral("4 E-Mail(s) zugestellt."));
}

// A mail that reached some of its recipients goes back into the queue with
// those it has still to reach; a delivered one goes to all of them again.
TEST_F(SendAgainTest, AMailGoesBackWithTheRecipientsItHasStillToReach) {
  CAccounts* box = console_.app.m_Config.GetAccount(0);
  // Two destinations, so a full delivery reaches both alice and dana.
  box->m_DEST = "alice@corp.example;dana@corp.example";
  box->ParseDomains();
  const std::string parked = Queue("BadEmails/p.mail", "p");
  const std::string sent = Queue("s.send", "s");
  PendingRecipients note;
  note.sender = "sender@ext.example";
  // Writes a pending-recipients note beside each mail. The note's size and SHA-256 match the file,
  // tying it to that content. The parked mail's note names dana, and the sent mail's note names
  // carl, who is not a destination.
  for (const std::string& mail : {parked, sent}) {
    note.recipients = {mail == parked ? "dana@corp.example" : "carl@corp.example"};
    note.size = platform::FileSize(mail);
    note.sha256 = Sha256OfFile(mail);
    ASSERT_EQ(note.Write(PendingRecipients::PathFor(mail)), 0);
  }
  ui_.pathListAnswers.push_back(
      QStringList{QString::fromStdString(parked), QString::fromStdString(sent)});

  Resend();

  std::vector<V> recipients;
  for (const auto& mail : peers::SmtpSink::Shared().Mails()) recipients.push_back(mail.rcptTos);
  std::sort(recipients.begin(), recipients.end());
  // The parked mail goes only to dana, the recipient left in its note. The .send mail goes to the
  // account's full list, alice and dana, and not to carl.
  EXPECT_EQ(recipients,
            (std::vector<V>{V{"alice@corp.example", "dana@corp.example"}, V{"dana@corp.example"}}));
  // Both end up as .send files, and BadEmails is emptied.
  EXPECT_EQ(Files(box_), (V{"p.send", "s.send"}));
  EXPECT_TRUE(Files(box_ + "BadEmails").empty());
}

// A mail set aside and chosen while the same mail, fetched again, is queued
// under its name: the queued one goes once, and the copy set aside with it,
// so that choosing that copy again cannot deliver the mail twice.
TEST_F(SendAgainTest, ACopySetAsideOfAMailQueuedAgainGoesWithItsDelivery) {
  const std::string parked = Queue("BadEmails/k.mail", "k");
  Queue("k.mail", "k");
  ui_.pathListAnswers.push_back(QStringList{QString::fromStdString(parked)});

  Resend();

  // The mail is delivered once. The copy set aside leaves BadEmails even though it reported first
  // that it could not be moved.
  EXPECT_EQ(Delivered(), V{"k"});
  EXPECT_EQ(Files(box_), V{"k.send"});
  EXPECT_TRUE(Files(box_ + "BadEmails").empty());
  const QStringList shown = ui_.TextsOf(ScriptedUi::Kind::MessageBox);
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].startsWith(QString::fromStdString(parked + " could not be moved")))
      << shown[0].toStdString();
}

}  // namespace
