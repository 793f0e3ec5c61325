#pragma once

// Numbers of the console's strings that the original string table did not
// hold. The tables keep the original numbers below 2000; texts added by the
// port get numbers from 2000 up, in both tables:
//   2000-2049  texts that Windows itself supplied (standard buttons)
//   2050-...   texts of the port (texts the original did not number,
//              messages the port adds)
// Strings of the original table (273, 686, ...) are used by number
// where they are used; they need no name here.
enum ConsoleStringId : unsigned {
  IDS_WIN_OK = 2000,
  IDS_WIN_CANCEL = 2001,
  IDS_WIN_YES = 2002,
  IDS_WIN_NO = 2003,
  IDS_WIN_BACK = 2004,
  IDS_WIN_NEXT = 2005,
  IDS_WIN_FINISH = 2006,
  IDS_WIN_APPLY = 2007,

  IDS_SETTINGS_NOT_SAVED = 2050,  // "Your settings changes were not saved."
  IDS_EMPTY_BRANCH = 2051,        // "Please select a child item of '%s'."
  IDS_SHEET_TITLE = 2052,         // "Quorvex Trovanix 2008 v%s"
  IDS_CONFIG_RENAMED = 2053,      // "%s\nconfig file '%s' renamed to '%s'"
  IDS_FILE_NOT_SAVED = 2054,      // a save that failed, with its reason
  // 2055 "E-Mail could not be sent to": CSupportReport::kNotSentText

  // 2250-2256: texts of the scan-lists page's forms (by number in the .ui)

  IDS_BAD_ROUTING_REGEX = 2320,  // "The regular expression %s is not valid."
};

// String numbers of the original table used in more than one file.
enum : unsigned {
  IDS_CONSOLE_TITLE = 697,  // "Quorvex Trovanix 2008 Administrator"
};
