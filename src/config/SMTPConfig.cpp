/*
 * Builds CSMTPConfig objects: the full constructor copies each argument into its member, and Reset
 * returns every member to its in-class default by assigning over it a default-constructed object.
 */
#include "config/SMTPConfig.h"

CSMTPConfig::CSMTPConfig(const std::string& name, const std::string& host, int port,
                         const std::string& postmaster, int useAuthentication, int authMethod,
                         const std::string& user, const std::string& pass, int useSSL,
                         int defaultServer)
    : m_Name(name),
      m_AuthMethod(authMethod),
      m_User(user),
      m_Pass(pass),
      m_Host(host),
      m_Postmaster(postmaster),
      m_Port(port),
      m_UseAuthentication(useAuthentication),
      m_UseSSL(useSSL),
      m_DefaultServer(defaultServer) {}

CSMTPConfig::~CSMTPConfig() = default;

void CSMTPConfig::Reset() { *this = CSMTPConfig(); }
