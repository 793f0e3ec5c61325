#pragma once
#include <string>

// The one run a start performs.
enum class RunKind {
  Usage,           // an unknown option or a help option: the usage text
  Console,         // the administration console
  PullNow,         // receive and send one account
  InvalidAccount,  // "/pullnow" with an index outside the accounts
  Engine,          // an engine pass, maybe restricted by the single-pass flags
};

struct RunChoice {
  RunKind kind = RunKind::Engine;
  int account = 0;  // PullNow and InvalidAccount
  int recvOnly = 0;
  int sendOnly = 0;
  int rssOnly = 0;
  int archiveOnly = 0;
};

// Chooses the run from the lowered command line (the text after the
// program name), whether a configuration was loaded, and the number of
// accounts. Options are found as substrings anywhere in the line.
RunChoice SelectRun(const std::string& loweredCmdLine, bool noConfig, int accountCount);

// Reads "/pullnow"'s account number: the text after the line's first 8
// characters as a decimal number with optional sign (leading blanks
// skipped, reading stops at the first non-digit, no digits give 0).
int PullNowIndex(const std::string& loweredCmdLine);
