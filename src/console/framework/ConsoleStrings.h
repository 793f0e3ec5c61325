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

  IDS_UPDATES_FROM_PACKAGES = 2090,  // the package manager owns the program files
  IDS_UPDATE_INCOMPLETE = 2091,      // an installation that left files out
  IDS_UPDATE_LIST_LINE = 2092,       // "%s Version %s"
  IDS_UPDATE_SEARCH_ERROR = 2093,    // "Error OnBnClickedCheckupdates %s"
  IDS_UPDATE_BAD_SIGNATURE = 2094,   // a list refused for its signature
  IDS_CREDENTIALS_TITLE = 2095,      // "Authentication required"
  IDS_CREDENTIALS_SERVER = 2096,     // the update server asks (401)
  IDS_CREDENTIALS_PROXY = 2097,      // the proxy asks (407)
  // 2250-2256: texts of the scan-lists page's forms (by number in the .ui)

  IDS_ACCOUNT_NEW = 2260,     // "New" (the account tree's menu)
  IDS_ACCOUNT_DELETE = 2261,  // "Delete"
  IDS_ACCOUNT_CHECK = 2262,   // "Connection Check"

  // The SMTP page's authentication methods, in the order of their values.
  IDS_AUTH_NONE = 2283,
  IDS_AUTH_CRAM_MD5 = 2284,
  IDS_AUTH_LOGIN = 2285,
  IDS_AUTH_PLAIN = 2286,
  IDS_AUTH_NTLM = 2287,
  IDS_BAD_ROUTING_REGEX = 2320,    // "The regular expression %s is not valid."
  IDS_MAILING_LIST_EXISTS = 2340,  // a new list named as one there is
  IDS_IMPORT_FAILED = 2341,        // the older configuration's file, the reason
  IDS_BAD_PORT = 2342,             // "Please specify a port from 1 to 65535."
};

// String numbers of the original table used in more than one file.
enum : unsigned {
  IDS_CONSOLE_TITLE = 697,  // "Quorvex Trovanix 2008 Administrator"
};

// Texts of the archiving, database, commands, send-again and receiver pages.
enum : unsigned {
  IDS_SETTINGS_PATH = 2290,  // "Settings Path:"
  IDS_CHOOSE_SETTINGS_FOLDER = 2291,
  IDS_KB = 2292,
  IDS_DB_NOT_EXISTING = 2293,       // "Database not existing"
  IDS_DB_CONNECTED = 2294,          // "connection succeed"
  IDS_DATA_FOLDER_UNUSABLE = 2295,  // folder, reason
  IDS_MOVE_FAILED = 2296,           // from, to, reason
  IDS_MAIL_FILES_FILTER = 2297,
  IDS_ALL_FILES_FILTER = 2298,
  IDS_NO_LOG_TODAY = 2299,          // folder
  IDS_LOG_NOT_OPENED = 2300,        // file
  IDS_REGISTRY_NOT_WRITTEN = 2301,  // folder
  IDS_DELETE_FAILED = 2302,         // file, reason
};
