/*
 * Tests that each account's check schedule (interval, check time, start, stop and at times, and
 * the daily, weekly and monthly choices) survives a save to the side file and a load back into a
 * fresh config. Each test fills accounts through the shared fixture, calls SaveServiceScheduleXML
 * or LoadServiceScheduleXML, then compares the accounts' settings through Schedule() or checks the
 * file and the receive log. Loading only changes accounts whose element is found under their own
 * name.
 */
#include <cerrno>
#include <ctime>

#include "SideFileFixture.h"
#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "platform/WinError.h"

namespace {

const char kFile[] = "QuorvexTrovanixSch.xml";

class ServiceScheduleFileTest : public SideFileTest {};

// Every schedule setting of an account, in one comparable text.
std::string Schedule(const CAccounts& a) {
  // The seven weekday flags are printed with no separator, in MO to SO order, so a Monday-only
  // week reads "1000000".
  return Format("%d|%s|%s|%s|%s|%d|%d|%d%d%d%d%d%d%d|%d|%s", a.m_intervall, a.m_checktime.c_str(),
                a.m_start.c_str(), a.m_stop.c_str(), a.m_at.c_str(), a.m_schedule_daily,
                a.m_schedule_weekly, a.m_MO, a.m_DI, a.m_MI, a.m_DO, a.m_FR, a.m_SA, a.m_SO,
                a.m_schedule_monthly, a.m_day_of_month.c_str());
}

}  // namespace

// Names that are no XML names (blanks, leading digits, markup, slashes,
// umlauts) are stored so that any parser reads the file and each account
// gets its own settings back.
TEST_F(ServiceScheduleFileTest, SaveThenLoadRestoresEveryAccount) {
  const char* names[] = {"Box",    "Main Box", "1st",    "a&b \"quoted\" <x>",
                         "x/../y", "Müller",   "_x0041_"};
  // The index varies interval, check time, stop time, the Sunday/Friday pair and day of month, so
  // neighbouring accounts differ and a mix-up between them would show.
  int i = 0;
  for (const char* name : names) {
    CAccounts& a = *Config().AddAccount(name);
    a.m_intervall = i % 2;
    a.m_checktime = Format("%d", 10 + i);
    a.m_start = "08:00:00";
    a.m_stop = Format("1%d:30:00", i);
    a.m_at = "";
    a.m_schedule_weekly = 1;
    a.m_MO = 1;
    a.m_SO = i % 2;
    a.m_FR = 1 - i % 2;
    a.m_day_of_month = Format("%d", i + 1);
    ++i;
  }
  ASSERT_TRUE(Config().SaveServiceScheduleXML());
  ExpectWellFormedByOtherParsers(Path(kFile));
  EXPECT_NE(ReceiveLog().find("Trovanix Schedule Dialog: SaveServiceScheduleXML saving document"),
            std::string::npos);

  // A second config on the same app reads the same data folder; adding the names in the same order
  // makes index k name the same account in both.
  CMasterConfig loaded(app_);
  for (const char* name : names) loaded.AddAccount(name);
  ASSERT_TRUE(loaded.LoadServiceScheduleXML());
  for (int k = 0; k < Config().m_nAccounts; ++k)
    EXPECT_EQ(Schedule(*loaded.GetAccount(k)), Schedule(*Config().GetAccount(k))) << names[k];

  // The layout, shown by the first account.
  const std::string file = Read(kFile);
  // rfind with position 0 only matches at the start, so this checks that the file begins with
  // exactly this text.
  EXPECT_EQ(
      file.rfind("<QuorvexTrovanix><Box><intervall>false</intervall><checktime>10</checktime>"
                 "<start>08:00:00</start><stop>10:30:00</stop><at/>"
                 "<schedule_daily>false</schedule_daily>"
                 "<schedule_weekly on=\"true\" MO=\"true\" DI=\"false\" MI=\"false\" DO=\"false\" "
                 "FR=\"true\" SA=\"false\" SO=\"false\"/>"
                 "<schedule_monthly on=\"false\" day_of_month=\"1\"/></Box><Main_x0020_Box>",
                 0),
      0u)
      << file;
}

TEST_F(ServiceScheduleFileTest, MissingFileGivesDefaults) {
  // A fixed clock makes the start, stop and at defaults equal to that fixed time of day, here
  // 12:34:56.
  platform::Clock::SetFixed(testenv::LocalMoment(2024, 6, 3, 12, 34, 56));
  for (const char* name : {"One", "Two"}) {
    CAccounts& a = *Config().AddAccount(name);
    a.m_intervall = 0;
    a.m_schedule_monthly = 1;
    a.m_SA = 1;
    a.m_day_of_month = "28";
  }
  ASSERT_TRUE(Config().LoadServiceScheduleXML());
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(Schedule(*Config().GetAccount(k)), "1|5|12:34:56|12:34:56|12:34:56|1|0|0000000|0|1");
}

TEST_F(ServiceScheduleFileTest, ReadRules) {
  Write(kFile,
        "<QuorvexTrovanix>"
        "<Both><schedule_daily>true</schedule_daily><schedule_weekly on='true' MO='0'/>"
        "<schedule_monthly on='TRUE' day_of_month='15'/></Both>"
        "<Weekly><schedule_daily>x</schedule_daily><schedule_weekly on='true'/></Weekly>"
        "<OTHERCASE><checktime>99</checktime></OTHERCASE>"
        "<Unknown><checktime>77</checktime></Unknown>"
        "<Partial><checktime>20</checktime><intervall>False</intervall><schedule_weekly/></Partial>"
        "</QuorvexTrovanix>");
  CMasterConfig& c = Config();
  // Every account starts from the same known values, so any field the file leaves alone shows up
  // unchanged in the expected text.
  for (const char* name : {"Both", "Weekly", "OtherCase", "Partial", "Absent"}) {
    CAccounts& a = *c.AddAccount(name);
    a.m_intervall = 1;
    a.m_checktime = "5";
    a.m_start = a.m_stop = a.m_at = "07:00:00";
    a.m_schedule_daily = 1;
    a.m_day_of_month = "1";
  }
  ASSERT_TRUE(c.LoadServiceScheduleXML());
  struct Case {
    const char* account;
    const char* schedule;
  } cases[] = {
      // Monthly wins over weekly and daily; "0" is no "false" and reads on.
      {"Both", "1|5|07:00:00|07:00:00|07:00:00|0|0|1000000|1|15"},
      {"Weekly", "1|5|07:00:00|07:00:00|07:00:00|0|1|0000000|0|1"},
      // Matched without regard to case, but read under its own name: unchanged.
      {"OtherCase", "1|5|07:00:00|07:00:00|07:00:00|1|0|0000000|0|1"},
      {"Partial", "0|20|07:00:00|07:00:00|07:00:00|1|0|0000000|0|1"},
      {"Absent", "1|5|07:00:00|07:00:00|07:00:00|1|0|0000000|0|1"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Schedule(*c.FindAccountByName(k.account)), k.schedule) << k.account;
}

TEST_F(ServiceScheduleFileTest, FailuresAreReported) {
  Config().AddAccount("Box")->m_checktime = "42";
  // The target is a folder: the save fails, is logged and leaves it.
  platform::MakeDirs(Path(kFile));
  EXPECT_FALSE(Config().SaveServiceScheduleXML());
  EXPECT_TRUE(platform::IsDirectory(Path(kFile)));
  // The log must hold the error text for EISDIR once mapped to a Windows error code.
  EXPECT_NE(ReceiveLog().find(app_.m_Util.GetErrorText(platform::ErrnoToWinError(EISDIR))),
            std::string::npos)
      << ReceiveLog();
  ::rmdir(Path(kFile).c_str());

  // Truncated XML makes the load fail, and the account keeps the check time it had before.
  Write(kFile, "<QuorvexTrovanix><Box>");
  EXPECT_FALSE(Config().LoadServiceScheduleXML());
  EXPECT_EQ(Config().GetAccount(0)->m_checktime, "42");
  EXPECT_NE(ReceiveLog().find("Error loading XML document file " + Path(kFile) +
                              " :XML Error: Code = 0x"),
            std::string::npos)
      << ReceiveLog();
}
