// Large configurations: how the time of loading, saving and showing grows
// with the size of the configuration. For each of five shapes, at a small
// and a large size (default 1,000 and 10,000):
//
//   accounts   that many accounts (every second one a domain account with a
//              member), each with an RSS link and a message due for deletion
//   no-links   that many accounts without RSS links
//   members    one domain account with that many members, each with a link
//   list       one mailing list with that many addresses
//   scheduled  one account with that many messages due for deletion
//
// it times, in this process, loading and saving the main file, reading and
// writing the RSS links file and loading and writing the scheduled-deleting
// file, and, through the real program, `trovanix /send` with nothing to send
// and `trovanix /recv` against a port where nothing listens. It prints each
// figure and the ratio large / small; linear growth is about the ratio of
// the sizes (10), the goal is at most 15.
//
// Then the console, on Qt's offscreen platform: the window on screen (main
// file and RSS links file read, sheet built and shown) with a domain account
// of that many members, the accounts page showing those members, the members
// grid filled, emptied by Delete, and emptied by an Apply that removes every
// member; and the connection test page over a tenth of that many accounts
// whose port is closed. Goal: the console on screen within 1 s at 10,000
// members.
//
//   bench_large [small=1000] [large=10000] [cap-seconds=120] [part...]
//
// Parts: accounts, no-links, members, list, scheduled, console; all when none
// is named.
// A run of the program that takes longer than the cap is stopped and shown
// as "> cap".

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigApp.h"
#include "console/ConsoleStart.h"
#include "console/framework/TreePropSheet.h"
#include "console/pages/SetupdlgTest.h"
#include "console/pages/SubDlgAccountsMembers.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Process.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of the fastest of `runs` calls of `work`.
double FastestMs(int runs, const std::function<void()>& work) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    const double ms = MsSince(start);
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

std::string Numbered(const char* prefix, int i, const char* suffix = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%06d%s", prefix, i, suffix);
  return buf;
}

bvRSSFramework::CFeedSource Link(int i) {
  bvRSSFramework::CFeedSource link;
  link.m_Link = Numbered("http://feeds.example/", i, ".xml");
  link.m_Description = Numbered("feed ", i);
  link.m_RefreshRate = 3;
  return link;
}

CAccounts& AddPop3Account(CMasterConfig& c, const std::string& name, int closedPort) {
  CAccounts& a = *c.AddAccount(name);
  a.m_POPHOST = "127.0.0.1";
  a.m_PORT = closedPort;
  a.m_UID = "user";
  a.m_PWD = "secret";
  a.m_DEST = "box@corp.example";
  return a;
}

void AddMembers(CAccounts& a, int count, const char* domain, bool withLinks) {
  a.m_ISMULTIPLE = 1;
  a.m_DEST = "corp.example";
  for (int i = 0; i < count; ++i) {
    auto member = std::make_unique<DomainMember>();
    member->m_EMAIL = Numbered("user", i, domain);
    member->m_NAME = member->m_EMAIL;
    if (withLinks) member->m_RSSFeeds.push_back(Link(i));
    a.m_Members.push_back(std::move(member));
  }
}

const char* const kShapes[] = {"accounts", "no-links", "members", "list", "scheduled"};

// Writes the main file, the RSS links file and the scheduled-deleting file
// of `shape` at `size` into `data`. The scheduled-deleting file is written
// as text: its own writer is not what is measured here.
bool Generate(const std::string& shape, int size, const std::string& data, int closedPort) {
  platform::MakeDirs(data);
  std::string scheduled = "<ScheduledDeleting>";
  {
    CConfigApp app;
    app.m_strDataFolder = data;
    CMasterConfig& c = app.m_Config;
    c.m_UseDatabase = 0;  // the scheduled-deleting file is used without it
    c.m_SendNotificationsToPMOn = 0;
    if (shape == "accounts") {
      for (int i = 0; i < size; ++i) {
        CAccounts& a = AddPop3Account(c, Numbered("box", i), closedPort);
        a.m_LEAVEMAIL = 1;
        a.m_USESCHEDULEDDELETING = 1;
        if (i % 2 == 0)
          AddMembers(a, 1, Numbered("@d", i, ".example").c_str(), true);
        else
          a.m_RSSFeeds.push_back(Link(i));
        scheduled += "<" + a.m_sAccountName + "><EMAIL ID=\"" + Numbered("id", i) +
                     "\" DATE=\"01.01.2099 00:00:00\"/></" + a.m_sAccountName + ">";
      }
    } else if (shape == "no-links") {
      for (int i = 0; i < size; ++i) AddPop3Account(c, Numbered("box", i), closedPort);
    } else if (shape == "members") {
      AddMembers(AddPop3Account(c, "domain", closedPort), size, "@corp.example", true);
    } else if (shape == "list") {
      AddPop3Account(c, "box", closedPort);
      MailingList* list = c.AddMailingList("team@corp.example");
      // Built here node by node: the generator must not take the time it measures.
      std::unique_ptr<MailingListMember>* tail = &list->m_pMembers;
      for (int i = 0; i < size; ++i) {
        *tail = std::make_unique<MailingListMember>(Numbered("m", i, "@corp.example"));
        tail = &(*tail)->m_pNext;
        ++list->m_nMembers;
      }
    } else {
      CAccounts& a = AddPop3Account(c, "box", closedPort);
      a.m_LEAVEMAIL = 1;
      a.m_USESCHEDULEDDELETING = 1;
      scheduled += "<box>";
      for (int i = 0; i < size; ++i)
        scheduled += "<EMAIL ID=\"" + Numbered("id", i) + "\" DATE=\"01.01.2099 00:00:00\"/>";
      scheduled += "</box>";
    }
    if (!c.SaveConfig() || !c.SaveRSSXML()) return false;
  }
  scheduled += "</ScheduledDeleting>";
  testenv::WriteFile(data + "QuorvexScheduledDeleting.xml", scheduled);
  return true;
}

// Milliseconds of one run of the program with `option`, or -1 when it did
// not end within the cap (it is stopped then).
double RunProgram(const std::string& option, const std::string& out, int capMs) {
  peers::Process program;
  const Clock::time_point start = Clock::now();
  if (!program.Start({TROVANIX_BINARY, option}, out)) return -2;
  const int status = program.Wait(capMs);
  const double ms = MsSince(start);
  if (status == -2) {
    program.Stop(1000);
    return -1;
  }
  return ms;
}

struct Row {
  std::string shape, operation;
  double small = 0, large = 0;  // ms; -1 above the cap
};

std::vector<Row> g_rows;

void Record(const std::string& shape, const std::string& operation, bool large, double ms) {
  for (Row& row : g_rows)
    if (row.shape == shape && row.operation == operation) {
      (large ? row.large : row.small) = ms;
      return;
    }
  Row row{shape, operation};
  (large ? row.large : row.small) = ms;
  g_rows.push_back(row);
}

void MeasureEngine(const std::string& shape, int size, bool large, int capMs) {
  testenv::TempDir root;  // TROVANIX_ROOT of this process and the program
  const std::string data = root / "var/lib/brivane/Quorvex Trovanix 2008/";
  if (!Generate(shape, size, data, peers::FreePort())) {
    std::fprintf(stderr, "bench_large: could not write the %s configuration\n", shape.c_str());
    std::exit(1);
  }
  const int runs = 5;
  Record(shape, "load main file", large, FastestMs(runs, [&] {
           CConfigApp app;
           app.m_strDataFolder = data;
           app.m_Config.LoadConfig();
         }));
  CConfigApp app;
  app.m_strDataFolder = data;
  app.m_Config.LoadConfig();
  Record(shape, "save main file", large, FastestMs(runs, [&] { app.m_Config.SaveConfig(); }));
  Record(shape, "read RSS links file", large, FastestMs(runs, [&] { app.m_Config.ReadRSSXML(); }));
  Record(shape, "write RSS links file", large, FastestMs(runs, [&] { app.m_Config.SaveRSSXML(); }));
  // Each time into a fresh configuration: a second load of an unchanged
  // file is not a reading.
  double scheduledMs = -1;
  for (int i = 0; i < runs; ++i) {
    CConfigApp fresh;
    fresh.m_strDataFolder = data;
    fresh.m_Config.LoadConfig();
    const double ms = FastestMs(1, [&] { fresh.m_Config.LoadScheduledDeletingXML(); });
    if (scheduledMs < 0 || ms < scheduledMs) scheduledMs = ms;
  }
  Record(shape, "load scheduled deleting", large, scheduledMs);
  app.m_Config.LoadScheduledDeletingXML();
  Record(shape, "write scheduled deleting", large,
         FastestMs(3, [&] { app.m_Config.SaveScheduledDeletingXML(); }));
  Record(shape, "trovanix /send", large, RunProgram("/send", root / "send.out", capMs));
  Record(shape, "trovanix /recv", large, RunProgram("/recv", root / "recv.out", capMs));
}

// Runs Qt's event loop until `done` or `capMs` has passed.
bool WaitFor(const std::function<bool()>& done, int capMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > capMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

void MeasureConsole(int size, bool large, int capMs) {
  const std::string shape = "console";
  {
    // The console as the program opens it: main file, RSS links file, sheet.
    consoletest::ConsoleApp console;
    if (!Generate("members", size, console.DataFolder(), peers::FreePort())) std::exit(1);
    consoletest::ScriptedUi ui;
    double shownMs = 0, pageMs = 0;
    Clock::time_point start;
    ui.dialogScripts.push_back([&](QDialog& dialog) {
      shownMs = MsSince(start);
      auto* sheet = dynamic_cast<TreePropSheet::CTreePropSheet*>(&dialog);
      const Clock::time_point turn = Clock::now();
      if (sheet) sheet->SetActivePageById(769);
      QApplication::processEvents();
      pageMs = MsSince(turn);
      return int(QDialog::Rejected);
    });
    start = Clock::now();
    console.app.m_Config.LoadConfig();
    StartAdminConsole(console.app, ui);
    Record(shape, "window on screen (members)", large, shownMs);
    Record(shape, "accounts page with members", large, pageMs);
  }
  {
    consoletest::ConsoleApp console;
    consoletest::ScriptedUi ui;
    CMasterConfig& c = console.app.m_Config;
    CAccounts& account = AddPop3Account(c, "domain", 1);
    AddMembers(account, size, "@other.example", false);
    CSubDlgAccountsMembers members(c, console.app.m_Util, ui);
    members.resize(400, 400);
    members.show();
    Record(shape, "members grid: fill", large, FastestMs(1, [&] {
             members.ShowImportControls(false, &account);
             QApplication::processEvents();
           }));
    Record(shape, "members grid: delete all", large, FastestMs(1, [&] {
             members.findChild<QAbstractItemView*>(QStringLiteral("c1050"))->selectAll();
             members.OnDeleteMembers();
             QApplication::processEvents();
           }));
    AddMembers(account, size, "@other.example", false);
    members.ShowImportControls(false, &account);
    Record(shape, "members grid: apply removing all", large, FastestMs(1, [&] {
             members.SaveAccount();
             QApplication::processEvents();
           }));
  }
  {
    consoletest::ConsoleApp console;
    consoletest::ScriptedUi ui;
    const int port = peers::FreePort();
    for (int i = 0; i < std::max(1, size / 10); ++i)
      AddPop3Account(console.app.m_Config, Numbered("box", i), port);
    CSetupdlgTest page(console.app.m_Config, ui);
    page.OnInitDialog();
    page.resize(600, 400);
    page.show();
    auto* start = consoletest::Control<QPushButton>(&page, 306);
    const Clock::time_point begin = Clock::now();
    start->click();
    const bool ended = WaitFor([&] { return start->isEnabled(); }, capMs);
    Record(shape, "connection test (size/10 accounts)", large, ended ? MsSince(begin) : -1);
  }
}

std::string Figure(double ms, int capMs) {
  char buf[32];
  if (ms < 0)
    std::snprintf(buf, sizeof buf, "> %d", capMs);
  else
    std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int capMs = (argc > 3 ? std::atoi(argv[3]) : 120) * 1000;
  if (small < 10 || large <= small || capMs <= 0) {
    std::fprintf(stderr, "usage: bench_large [small>=10] [large>small] [cap-seconds]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int qtArgc = 1;
  static char name[] = "bench_large";
  static char* qtArgv[] = {name, nullptr};
  QApplication qt(qtArgc, qtArgv);
  QApplication::setStyle(QStringLiteral("Fusion"));

  const std::vector<std::string> parts(argv + std::min(argc, 4), argv + argc);
  auto wanted = [&parts](const std::string& part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  for (const char* shape : kShapes) {
    if (!wanted(shape)) continue;
    MeasureEngine(shape, small, false, capMs);
    MeasureEngine(shape, large, true, capMs);
  }
  if (wanted("console")) {
    MeasureConsole(small, false, capMs);
    MeasureConsole(large, true, capMs);
  }

  const double step = static_cast<double>(large) / small;
  std::printf(
      "bench_large: sizes %d and %d; ratio = large / small (linear: about %.0f, goal <= %.0f)\n",
      small, large, step, step * 1.5);
  std::printf("%-10s %-36s %12s %12s %8s\n", "shape", "operation", "small ms", "large ms", "ratio");
  bool allMet = true;
  for (const Row& row : g_rows) {
    std::string ratio = "-";
    if (row.small > 0 && row.large > 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", row.large / row.small);
      ratio = buf;
      // Figures below a millisecond are noise, not growth.
      if (row.large / row.small > step * 1.5 && row.large >= 1.0) allMet = false;
    } else if (row.large < 0 && row.small > 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "> %.0f", capMs / row.small);
      ratio = buf;
      allMet = false;
    }
    std::printf("%-10s %-36s %12s %12s %8s\n", row.shape.c_str(), row.operation.c_str(),
                Figure(row.small, capMs).c_str(), Figure(row.large, capMs).c_str(), ratio.c_str());
  }
  double shownLarge = -1;
  for (const Row& row : g_rows)
    if (row.operation == "window on screen (members)") shownLarge = row.large;
  const bool shownMet = shownLarge >= 0 && shownLarge <= 1000.0;
  std::printf("every ratio <= %.0f: %s\n", step * 1.5, allMet ? "MET" : "NOT MET");
  std::printf("console on screen at %d members within 1 s (%.0f ms): %s\n", large, shownLarge,
              large == 10000 && shownLarge >= 0 ? (shownMet ? "MET" : "NOT MET")
                                                : "not measured by this run");
  return 0;
}
