#pragma once
#include <QString>
#include <QStringList>
#include <string>

// What the account editor and the account wizard share about an account's
// server and password fields.

// The protocol list: index = CAccounts::m_SERVERTYPE.
QStringList ServerTypeNames();
// The default port of a server type as text: 110, 143, 995, 993; "110" for
// any other index.
QString DefaultPortText(int serverType);
// At least one character, and every character between 0x21 and 0xFA: no
// blank, no control character.
bool IsValidPasswordText(const QString& password);

class CMasterConfig;

// Connects to an account's server with these values, logs in and
// disconnects, waiting at most the configuration's POP3 time-out for each
// reply and logging into the configuration's logs: string 666 "Connection
// test was successful." or 665 "Connection test failed."; empty for a server
// type outside 0-3. The password is masked in every line the check logs.
QString CheckConnection(CMasterConfig& config, const std::string& host, const std::string& user,
                        const std::string& password, int port, int serverType);
