#pragma once
#include <string>

#include "config/PulledEmailsDb.h"

// The two backends behind CDbConnection; OpenDbConnection chooses.

// Opens (creating when missing) the SQLite file and the table in it.
DbConnectionPtr OpenSqliteConnection(const std::string& path, const DbTimeouts& timeouts,
                                     DbError* error);

// Connects through the ODBC driver manager with the connection string.
DbConnectionPtr OpenOdbcConnection(const std::string& connection, const DbTimeouts& timeouts,
                                   DbError* error);

// Local time as "YYYY-MM-DD HH:MM:SS", and back; -1 when the text is not one.
std::string DbTimeText(std::time_t t);
std::time_t DbParseTime(const std::string& text);
