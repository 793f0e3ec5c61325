#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/Util.h"

// One address read from the directory, with the name of its user.
struct ImportedADUsers {
  std::string m_Email;
  std::string m_Name;
};

// Reads the users of the domain's directory over LDAP (OpenLDAP's libldap)
// for the members import of a domain account; it never writes.
//
// The server is the one ldap.conf names (LDAPCONF and LDAPRC are honoured,
// as is the library's own default), else the SRV record
// "_ldap._tcp.<domain>" of the domain given at construction. The bind uses
// the running user's Kerberos ticket (SASL GSSAPI) when one is valid, else
// it is anonymous. Network and operation time-outs come from ldap.conf
// (NETWORK_TIMEOUT, TIMEOUT) or default to 10 and 30 seconds; referrals are
// not chased. Searches are paged, so a server's size limit does not cut the
// list.
class CActiveDirManager {
 public:
  // `domainName` is the computer's DNS domain (CMasterConfig::m_DomainName).
  explicit CActiveDirManager(std::string domainName = std::string());
  virtual ~CActiveDirManager();
  CActiveDirManager(const CActiveDirManager&) = delete;
  CActiveDirManager& operator=(const CActiveDirManager&) = delete;

  // Fill `users` with the primary address ("mail") or every proxy address
  // of each qualifying user. 0: the directory's root cannot be reached; a
  // negative failure code: the naming context cannot be read; 1: the search
  // could not be started (`users` untouched) or all rows were read.
  long GetUsersMail(std::vector<ImportedADUsers>& users);
  long GetUsersProxyAddresses(std::vector<ImportedADUsers>& users);

  // The "mail" of the user the distinguished name names, or empty.
  std::string SearchUsers(const std::string& distinguishedName);

  // A text for a result code of the operations above.
  std::string GetErrorText(long code) const;

  // Failure codes: the directory's published values, and LDAP result codes
  // wrapped into a negative code of their own.
  static constexpr long kPropertyNotFound = -2147463155L;  // 0x8000500D
  static long LdapFailure(int ldapResult);

 private:
  class Session;

  long GetUsers(const char* addressAttribute, bool allValues, std::vector<ImportedADUsers>& users);
  std::unique_ptr<Session> Open();

  std::string m_DomainName;
  CUtil m_Util;
  std::unique_ptr<Session> m_Session;  // open while an import runs
  std::string m_LastDiagnostic;        // the server's text for the last failure
};
