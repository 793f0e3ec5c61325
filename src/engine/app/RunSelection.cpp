/*
 * Turns the lowered command line into one run and carries it out. SelectRun decides with no side
 * effects and returns a RunChoice; RunSelected acts on it by calling ShowUsage, RunConsole,
 * PullNow, or RunEngine after copying the single-pass flags. RunConsole checks the environment
 * before it hands control to the runAdminConsole hook, whose result becomes the exit code.
 */
#include "engine/app/RunSelection.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "common/DebugOutput.h"
#include "common/StrUtil.h"
#include "engine/app/TrovanixApp.h"

namespace {

// Plain substring search, so "/sendx" also counts as "/send", and "-h" anywhere in the line asks
// for help.
bool Has(const std::string& line, const char* option) {
  return line.find(option) != std::string::npos;
}

// The administration console needs a display.
bool HasDisplay() {
  // Any non-empty value counts, including a QT_QPA_PLATFORM such as "offscreen". RunConsole rules
  // out "vnc" before it asks this.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Qt's VNC platform listens on every interface without a password.
bool NamesVncPlatform(const char* value) {
  // A list of fallbacks ("vnc;xcb") with options after ':' ("vnc:port=5900").
  std::stringstream names(value ? value : "");
  std::string name;
  while (std::getline(names, name, ';'))
    if (ToLowerAscii(TrimWhite(name.substr(0, name.find(':')))) == "vnc") return true;
  return false;
}

}  // namespace

int PullNowIndex(const std::string& loweredCmdLine) {
  // Always skips the first 8 characters, which is the length of "/pullnow", so the number is found
  // only when the line starts with that option.
  if (loweredCmdLine.size() <= 8) return 0;
  const char* p = loweredCmdLine.c_str() + 8;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    // The cap keeps the int cast defined. A huge "-99999999999" yields -INT_MAX, and any negative
    // result later counts as an invalid account.
    if (value > INT_MAX) {
      value = INT_MAX;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

RunChoice SelectRun(const std::string& line, bool noConfig, int accountCount) {
  RunChoice choice;
  // An empty line skips the option check and becomes an engine pass, or the console when no
  // configuration was loaded.
  if (!line.empty()) {
    const bool help = Has(line, "/?") || Has(line, "-?") || Has(line, "/h") || Has(line, "-h");
    const bool known = Has(line, "/pullnow") || Has(line, "/recv") || Has(line, "/send") ||
                       Has(line, "/rss") || Has(line, "/admin") || Has(line, "/archive");
    if (help || !known) {
      choice.kind = RunKind::Usage;
      return choice;
    }
  }
  // Without a configuration, every known option except a help request leads to the console.
  if (Has(line, "/admin") || noConfig) {
    choice.kind = RunKind::Console;
    return choice;
  }
  // "/pullnow" with nothing after it fails this length test and falls through to a full engine
  // pass. For example, with 3 accounts, "/pullnow 2" gives PullNow and "/pullnow 3" gives
  // InvalidAccount.
  if (Has(line, "/pullnow") && line.size() > 8) {
    choice.account = PullNowIndex(line);
    choice.kind = choice.account >= 0 && choice.account < accountCount ? RunKind::PullNow
                                                                       : RunKind::InvalidAccount;
    return choice;
  }
  // The flags are independent, so "/send /rss" sets both sendOnly and rssOnly.
  choice.kind = RunKind::Engine;
  choice.sendOnly = Has(line, "/send");
  choice.recvOnly = Has(line, "/recv");
  choice.rssOnly = Has(line, "/rss");
  choice.archiveOnly = Has(line, "/archive");
  return choice;
}

void CTrovanixApp::RunSelected(const std::string& loweredCmdLine) {
  const RunChoice choice = SelectRun(loweredCmdLine, m_bNoConfig != 0, m_Config.m_nAccounts);
  switch (choice.kind) {
    case RunKind::Usage: ShowUsage(); break;
    case RunKind::Console: RunConsole(); break;
    case RunKind::PullNow: PullNow(choice.account); break;
    case RunKind::InvalidAccount:
      WriteOldLogEntry(LOG_RECEIVE, Format("invalid account index %d", choice.account));
      break;
    case RunKind::Engine:
      m_bSendOnly = choice.sendOnly;
      m_bRecvOnly = choice.recvOnly;
      m_bRssOnly = choice.rssOnly;
      m_bArchiveOnly = choice.archiveOnly;
      RunEngine();
      // The log is trimmed only after an engine pass, never after the console, usage, or pull-now
      // runs.
      if (m_Config.m_ShortenLogOn) TrimLogFile(m_strDataFolder + "Logs/trovanix.log");
      break;
  }
}

void CTrovanixApp::ShowUsage() {
  const std::string text =
      Format("Available command line parameters are : \n\n %s", m_strUsage.c_str());
  std::cout << Format("trovanix %s", m_strVersionText.c_str()) << "\n" << text << std::endl;
  DebugOutput(text);
}

void CTrovanixApp::RunConsole() {
  static const char* const kForwarding =
      " On a server without a display, reach it through SSH X11 forwarding: "
      "ssh -X <server> trovanix /admin";
  // The VNC check comes first because a VNC value would also satisfy HasDisplay.
  std::string problem;
  if (NamesVncPlatform(std::getenv("QT_QPA_PLATFORM")))
    problem = std::string(
                  "The administration console does not run on Qt's VNC platform "
                  "(QT_QPA_PLATFORM): it would accept anyone on the network without a "
                  "password.") +
              kForwarding;
  else if (!HasDisplay())
    problem = std::string(
                  "The administration console needs a graphical display, but neither DISPLAY "
                  "nor WAYLAND_DISPLAY is set.") +
              kForwarding;
  else if (!m_Hooks.runAdminConsole)
    problem = "The administration console is not available in this build.";
  if (!problem.empty()) {
    if (m_bNoConfig)
      problem += Format(" No configuration file %s was found; an engine pass needs one.",
                        MainConfigPath().c_str());
    std::cerr << "trovanix: " << problem << std::endl;
    WriteOldLogEntry(LOG_RECEIVE, problem);
    // Exit code 2 marks a console that could not start. On success the hook's own result replaces
    // the code.
    m_nExitCode = 2;
    return;
  }
  m_nExitCode = m_Hooks.runAdminConsole();
}
