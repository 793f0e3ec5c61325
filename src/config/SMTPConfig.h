#pragma once
#include <string>

// SMTP authentication methods (CSMTPConfig::m_AuthMethod).
enum SmtpAuthMethod {
  AUTH_NOT_CHOSEN = -1,
  AUTH_NONE = 0,
  AUTH_CRAM_MD5 = 1,
  AUTH_LOGIN = 2,
  AUTH_PLAIN = 3,
  AUTH_NTLM = 4,
  AUTH_AUTOMATIC = 5,  // chosen from the server's EHLO answer
};

// One outgoing SMTP server.
class CSMTPConfig {
 public:
  CSMTPConfig() = default;
  CSMTPConfig(const std::string& name, const std::string& host, int port,
              const std::string& postmaster, int useAuthentication, int authMethod,
              const std::string& user, const std::string& pass, int useSSL, int defaultServer);
  CSMTPConfig(const CSMTPConfig&) = default;
  CSMTPConfig(CSMTPConfig&&) = default;
  CSMTPConfig& operator=(const CSMTPConfig&) = default;
  CSMTPConfig& operator=(CSMTPConfig&&) = default;
  virtual ~CSMTPConfig();

  // Empty texts, port 25, method -1, switches 0.
  void Reset();

  std::string m_Name;
  int m_AuthMethod = AUTH_NOT_CHOSEN;
  std::string m_User;
  std::string m_Pass;  // plain text in memory
  std::string m_Host;
  std::string m_Postmaster;
  int m_Port = 25;
  int m_UseAuthentication = 0;
  int m_UseSSL = 0;  // TLS from the first byte
  int m_DefaultServer = 0;
};
