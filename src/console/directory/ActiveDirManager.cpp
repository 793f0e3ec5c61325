/*
 * Imports users and their mail addresses from a directory over LDAP. Open chooses the servers:
 * those from ldap.conf, else the domain's SRV record, else localhost. It binds with GSSAPI when a
 * live Kerberos ticket exists, and anonymously otherwise. GetUsers keeps that session in m_Session
 * for the whole import, reads the naming context, and pages through all user objects. It keeps
 * entries whose DN passes the organisational-unit rules, and for any value that is no valid
 * address it asks SearchUsers for the entry's mail attribute over the same session. Failures
 * become negative codes that GetErrorText turns back into text, together with the last server
 * diagnostic.
 */
#include "console/directory/ActiveDirManager.h"

#include <krb5.h>
#include <ldap.h>
#include <sasl/sasl.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/StrUtil.h"
#include "transport/net/MxLookup.h"

namespace {

// Seconds used when the library's defaults set no network or operation time-out.
constexpr int kDefaultNetworkTimeout = 10;
constexpr int kDefaultOperationTimeout = 30;
// Entries requested per page of the paged search.
constexpr int kPageSize = 500;
// libldap's own default when ldap.conf names no server.
constexpr const char* kLibraryDefaultUri = "ldap://localhost/";

// Combined with an LDAP result code by LdapFailure, and recognised again by GetErrorText.
constexpr unsigned long kLdapFacility = 0x804C0000UL;

struct AdsError {
  unsigned long code;
  const char* name;
};

// Looked up by GetErrorText; the entry with a null name ends the table.
const AdsError kAdsErrors[] = {
    {0x80005000UL, "E_ADS_BAD_PATHNAME"},
    {0x80005001UL, "E_ADS_INVALID_DOMAIN_OBJECT"},
    {0x80005002UL, "E_ADS_INVALID_USER_OBJECT"},
    {0x80005003UL, "E_ADS_INVALID_COMPUTER_OBJECT"},
    {0x80005004UL, "E_ADS_UNKNOWN_OBJECT"},
    {0x80005005UL, "E_ADS_PROPERTY_NOT_SET"},
    {0x80005006UL, "E_ADS_PROPERTY_NOT_SUPPORTED"},
    {0x80005007UL, "E_ADS_PROPERTY_INVALID"},
    {0x80005008UL, "E_ADS_BAD_PARAMETER"},
    {0x80005009UL, "E_ADS_OBJECT_UNBOUND"},
    {0x8000500AUL, "E_ADS_PROPERTY_NOT_MODIFIED"},
    {0x8000500BUL, "E_ADS_PROPERTY_MODIFIED"},
    {0x8000500CUL, "E_ADS_CANT_CONVERT_DATATYPE"},
    {0x8000500DUL, "E_ADS_PROPERTY_NOT_FOUND"},
    {0x8000500EUL, "E_ADS_OBJECT_EXISTS"},
    {0x8000500FUL, "E_ADS_SCHEMA_VIOLATION"},
    {0x80005010UL, "E_ADS_COLUMN_NOT_SET"},
    {0x80005014UL, "E_ADS_INVALID_FILTER"},
    {0, nullptr},
};

// The 32-bit code as the sign-extended long the operations return.
long AsLong(unsigned long code) { return static_cast<long>(static_cast<int32_t>(code)); }

// Owns a search result and frees it on every return path.
struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

struct ControlsFree {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};

// Copies the library-allocated text, frees it, and turns null into an empty string.
std::string TakeLdapString(char* text) {
  std::string out = text ? text : "";
  if (text) ldap_memfree(text);
  return out;
}

// The first value of a timeval option of the library's defaults (set by
// ldap.conf or LDAPRC), or `fallback` seconds.
timeval DefaultTimeout(int option, int fallback) {
  timeval* tv = nullptr;
  timeval out{fallback, 0};
  if (ldap_get_option(nullptr, option, &tv) == LDAP_OPT_SUCCESS && tv) {
    // A zero time-out counts as unset, so one configured as 0 seconds gives `fallback`.
    if (tv->tv_sec > 0 || tv->tv_usec > 0) out = *tv;
    ldap_memfree(tv);
  }
  return out;
}

// Allows only letters, digits, dot, hyphen and underscore, so a target containing a space or "/"
// cannot split or alter the URI list built from it.
bool IsHostName(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// The servers of the domain's SRV record as an LDAP URI list, in the order
// of the record; empty when there is none.
std::string SrvUris(const std::string& domain) {
  if (domain.empty()) return std::string();
  std::vector<bvEmailFramework::SRVRecord> records;
  if (!bvEmailFramework::LookupSRVRecords("_ldap._tcp." + domain, records)) return std::string();
  std::string uris;
  for (const auto& r : records) {
    std::string host = r.target;
    if (!host.empty() && host.back() == '.') host.pop_back();
    // Targets that fail the host-name check, or have no positive port, are left out.
    if (!IsHostName(host) || r.port <= 0) continue;
    if (!uris.empty()) uris += ' ';
    uris += "ldap://" + host + ":" + std::to_string(r.port) + "/";
  }
  return uris;
}

// True when the library's default server list is its built-in
// "ldap://localhost" (in whatever form it renders it): ldap.conf named none.
bool IsLibraryDefault(const std::string& uris) {
  if (uris.empty()) return true;
  // A list of several URIs is always taken as configured.
  if (uris.find_first_of(" ,") != std::string::npos) return false;
  LDAPURLDesc* url = nullptr;
  if (ldap_url_parse(uris.c_str(), &url) != LDAP_URL_SUCCESS || !url) return false;
  // Only "localhost" with the ldap scheme and no port or the standard port counts as the built-in
  // default.
  const bool builtIn = url->lud_host && std::strcmp(url->lud_host, "localhost") == 0 &&
                       (url->lud_port == 0 || url->lud_port == LDAP_PORT) &&
                       std::strcmp(url->lud_scheme, "ldap") == 0;
  ldap_free_urldesc(url);
  return builtIn;
}

// True when the default credential cache holds any credential other than a configuration entry
// whose end time is still in the future.
bool ValidKerberosTicket() {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return false;
  bool valid = false;
  krb5_ccache cache = nullptr;
  if (krb5_cc_default(ctx, &cache) == 0) {
    krb5_cc_cursor cursor;
    if (krb5_cc_start_seq_get(ctx, cache, &cursor) == 0) {
      krb5_creds creds;
      const krb5_timestamp now = static_cast<krb5_timestamp>(std::time(nullptr));
      while (!valid && krb5_cc_next_cred(ctx, cache, &cursor, &creds) == 0) {
        if (!krb5_is_config_principal(ctx, creds.server) && creds.times.endtime > now) valid = true;
        krb5_free_cred_contents(ctx, &creds);
      }
      krb5_cc_end_seq_get(ctx, cache, &cursor);
    }
    krb5_cc_close(ctx, cache);
  }
  krb5_free_context(ctx);
  return valid;
}

// GSSAPI asks at most for an authorisation identity: the defaults answer.
int SaslDefaults(LDAP*, unsigned, void*, void* prompts) {
  // Each prompt is answered with its default, or with an empty string when it has none.
  for (auto* in = static_cast<sasl_interact_t*>(prompts); in && in->id != SASL_CB_LIST_END; ++in) {
    const char* value = in->defresult ? in->defresult : "";
    in->result = value;
    in->len = static_cast<unsigned>(std::strlen(value));
  }
  return LDAP_SUCCESS;
}

// The organisational-unit rules of the import.
bool QualifyingDn(const std::string& dn) {
  // Directories differ in the letter case of attribute types ("OU=" from
  // one, "ou=" from another; LDAP treats them alike), so types are compared
  // in the upper-case form the rules are written for. Values keep their case.
  std::string form = dn;
  // If the DN cannot be parsed, its text is checked as given.
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAP) == LDAP_SUCCESS && parsed) {
    for (int i = 0; parsed[i]; ++i)
      for (int j = 0; parsed[i][j]; ++j) {
        berval& type = parsed[i][j]->la_attr;
        for (ber_len_t k = 0; k < type.bv_len; ++k)
          type.bv_val[k] =
              static_cast<char>(std::toupper(static_cast<unsigned char>(type.bv_val[k])));
      }
    char* text = nullptr;
    if (ldap_dn2str(parsed, &text, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS && text) form = text;
    ldap_memfree(text);
    ldap_dnfree(parsed);
  }
  // A DN without any organisational unit is refused. The checks are substring searches, so
  // "OU=Computers" also refuses any unit whose name begins with "Computers".
  if (form.find("OU=") == std::string::npos) return false;
  for (const char* skipped :
       {"OU=Inaktive", "OU=Computers", "OU=Workstations", "OU=Domain Controllers"})
    if (form.find(skipped) != std::string::npos) return false;
  return true;
}

}  // namespace

// One bound connection with its time-outs.
class CActiveDirManager::Session {
 public:
  // The connection is unbound even if the bind failed, since ld_ is set as soon as ldap_initialize
  // succeeds.
  ~Session() {
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  }

  LDAP* ld() const { return ld_; }
  const timeval& timeout() const { return operationTimeout_; }
  // Set by ReadNamingContext; GetUsers and SearchUsers search under it.
  std::string namingContext;

  // Returns the library result of the bind. The options are set before the bind, so their
  // time-outs already apply to it.
  int Connect(const std::string& uris) {
    int rc = ldap_initialize(&ld_, uris.c_str());
    if (rc != LDAP_SUCCESS) return rc;
    int version = LDAP_VERSION3;
    timeval network = DefaultTimeout(LDAP_OPT_NETWORK_TIMEOUT, kDefaultNetworkTimeout);
    operationTimeout_ = DefaultTimeout(LDAP_OPT_TIMEOUT, kDefaultOperationTimeout);
    ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Referrals are not chased, so the search stays on the server it was sent to.
    ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &network);
    ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &operationTimeout_);
    if (ValidKerberosTicket())
      return ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                          SaslDefaults, nullptr);
    // Anonymous simple bind: empty DN and empty password.
    berval empty{0, nullptr};
    return ldap_sasl_bind_s(ld_, "", LDAP_SASL_SIMPLE, &empty, nullptr, nullptr, nullptr);
  }

  // Reads defaultNamingContext from the root DSE.
  int ReadNamingContext(bool& found) {
    found = false;
    char attr[] = "defaultNamingContext";
    char* attrs[] = {attr, nullptr};
    timeval tv = operationTimeout_;
    LDAPMessage* raw = nullptr;
    // At most one entry is asked for, since the root DSE is a single object.
    int rc = ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                               nullptr, &tv, 1, &raw);
    // The result is wrapped before rc is checked, so it is freed on the error path too.
    Message res(raw);
    if (rc != LDAP_SUCCESS) return rc;
    LDAPMessage* entry = ldap_first_entry(ld_, res.get());
    // No root entry returns success with found still false.
    if (!entry) return rc;
    berval** values = ldap_get_values_len(ld_, entry, attr);
    if (values && values[0] && values[0]->bv_len > 0) {
      namingContext.assign(values[0]->bv_val, values[0]->bv_len);
      found = true;
    }
    ldap_value_free_len(values);
    return rc;
  }

  std::string Diagnostic() const {
    char* text = nullptr;
    ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text);
    return TakeLdapString(text);
  }

 private:
  LDAP* ld_ = nullptr;
  timeval operationTimeout_{kDefaultOperationTimeout, 0};
};

CActiveDirManager::CActiveDirManager(std::string domainName)
    : m_DomainName(std::move(domainName)) {}

CActiveDirManager::~CActiveDirManager() = default;

// Keeps the low 16 bits of the result code, so result 49 becomes 0x804C0031, which AsLong turns
// negative.
long CActiveDirManager::LdapFailure(int ldapResult) {
  return AsLong(kLdapFacility | (static_cast<unsigned long>(ldapResult) & 0xFFFFUL));
}

std::unique_ptr<CActiveDirManager::Session> CActiveDirManager::Open() {
  char* configured = nullptr;
  ldap_get_option(nullptr, LDAP_OPT_URI, &configured);
  std::string uris = TakeLdapString(configured);
  if (IsLibraryDefault(uris)) {
    std::string srv = SrvUris(m_DomainName);
    uris = srv.empty() ? kLibraryDefaultUri : srv;
  }
  auto session = std::make_unique<Session>();
  int rc = session->Connect(uris);
  if (rc != LDAP_SUCCESS) {
    // ld() is null when ldap_initialize itself failed, and then there is no diagnostic to read.
    m_LastDiagnostic = session->ld() ? session->Diagnostic() : std::string();
    return nullptr;
  }
  return session;
}

long CActiveDirManager::GetUsersMail(std::vector<ImportedADUsers>& users) {
  return GetUsers("mail", false, users);
}

long CActiveDirManager::GetUsersProxyAddresses(std::vector<ImportedADUsers>& users) {
  return GetUsers("proxyAddresses", true, users);
}

long CActiveDirManager::GetUsers(const char* addressAttribute, bool allValues,
                                 std::vector<ImportedADUsers>& users) {
  // The session is kept in m_Session so that SearchUsers reuses it; Close resets it on every
  // return below.
  m_Session = Open();
  if (!m_Session) {
    std::fputs("Cannot execute query. Cannot bind to LDAP://rootDSE.\n", stdout);
    // 0 means no connection, a negative value a failed naming-context read, and 1 that the loop
    // ran. A search error inside the loop still returns 1, with its diagnostic stored.
    return 0;
  }
  struct Close {
    std::unique_ptr<Session>& s;
    ~Close() { s.reset(); }
  } close{m_Session};
  LDAP* ld = m_Session->ld();

  bool found = false;
  int rc = m_Session->ReadNamingContext(found);
  if (rc != LDAP_SUCCESS) {
    m_LastDiagnostic = m_Session->Diagnostic();
    return LdapFailure(rc);
  }
  // Returned when the root DSE has no default naming context.
  if (!found) return kPropertyNotFound;

  // "name" is the relative name on the directories the import was made for;
  // where it is an abstract type its "cn" arrives instead.
  char nameAttr[] = "name";
  char cnAttr[] = "cn";
  std::string address = addressAttribute;
  char* attrs[] = {nameAttr, cnAttr, address.data(), nullptr};
  char filter[] = "(&(objectClass=user))";

  // Empty for the first page; each response's cookie is fed into the next request.
  berval cookie{0, nullptr};
  bool started = false;
  for (;;) {
    LDAPControl* page = nullptr;
    rc = ldap_create_page_control(ld, kPageSize, &cookie, 0, &page);
    // The previous cookie is freed after the control for this page has been created.
    ber_memfree(cookie.bv_val);
    cookie = berval{0, nullptr};
    if (rc != LDAP_SUCCESS) break;
    LDAPControl* serverControls[] = {page, nullptr};
    timeval tv = m_Session->timeout();
    LDAPMessage* raw = nullptr;
    rc = ldap_search_ext_s(ld, m_Session->namingContext.c_str(), LDAP_SCOPE_SUBTREE, filter, attrs,
                           0, serverControls, nullptr, &tv, LDAP_NO_LIMIT, &raw);
    ldap_control_free(page);
    Message res(raw);
    // A limit result can still carry entries. They are processed, and then paging stops at the
    // check below.
    const bool partial = rc == LDAP_SIZELIMIT_EXCEEDED || rc == LDAP_TIMELIMIT_EXCEEDED ||
                         rc == LDAP_ADMINLIMIT_EXCEEDED;
    if (rc != LDAP_SUCCESS && !(partial && res)) {
      m_LastDiagnostic = m_Session->Diagnostic();
      break;
    }
    // The caller's vector is cleared only when the first page arrives, so a failing first search
    // leaves it as it was.
    if (!started) {
      users.clear();
      started = true;
    }

    for (LDAPMessage* e = ldap_first_entry(ld, res.get()); e; e = ldap_next_entry(ld, e)) {
      std::string dn = TakeLdapString(ldap_get_dn(ld, e));
      std::string name, cn;
      bool haveName = false, haveCn = false;
      std::vector<std::string> candidates;
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(ld, e, &ber); a; a = ldap_next_attribute(ld, e, ber)) {
        berval** values = ldap_get_values_len(ld, e, a);
        for (int i = 0; values && values[i]; ++i) {
          std::string value(values[i]->bv_val, values[i]->bv_len);
          // Only the first value of name and of cn is kept; of the address attribute, every value
          // is kept when allValues is set, otherwise only the first.
          if (strcasecmp(a, "name") == 0 && !haveName) {
            name = value, haveName = true;
          } else if (strcasecmp(a, "cn") == 0 && !haveCn) {
            cn = value, haveCn = true;
          } else if (strcasecmp(a, addressAttribute) == 0 && (allValues || i == 0)) {
            candidates.push_back(value);
          }
        }
        ldap_value_free_len(values);
        ldap_memfree(a);
      }
      if (ber) ber_free(ber, 0);
      std::fputs("------------------------------\n", stdout);
      // Without a name value, cn serves as the name.
      if (!haveName) name = cn;

      if (name.empty() || !QualifyingDn(dn)) continue;
      for (std::string candidate : candidates) {
        if (allValues) {
          // Each proxy address loses everything up to its first colon, so "type:value" becomes
          // "value".
          size_t colon = candidate.find(':');
          if (colon != std::string::npos) candidate.erase(0, colon + 1);
        }
        // A value that is no valid address is replaced by the entry's own mail attribute, which
        // may be empty and is then dropped. Each candidate adds one row, so several values can add
        // the same mail twice.
        if (!m_Util.IsValidEmailAddress(candidate)) candidate = SearchUsers(dn);
        if (!candidate.empty()) users.push_back({candidate, name});
      }
    }

    LDAPControl** returned = nullptr;
    int result = LDAP_SUCCESS;
    if (ldap_parse_result(ld, res.get(), &result, nullptr, nullptr, nullptr, &returned, 0) !=
        LDAP_SUCCESS)
      break;
    std::unique_ptr<LDAPControl*, ControlsFree> controls(returned);
    LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
    ber_int_t estimate = 0;
    // Paging stops after a limit result, a missing page control, or an empty returned cookie.
    if (partial || !response ||
        ldap_parse_pageresponse_control(ld, response, &estimate, &cookie) != LDAP_SUCCESS ||
        cookie.bv_len == 0)
      break;
  }
  ber_memfree(cookie.bv_val);
  return 1;
}

// Reads the mail attribute of one DN, using the import's session or, outside an import, a session
// of its own.
std::string CActiveDirManager::SearchUsers(const std::string& distinguishedName) {
  if (distinguishedName.empty()) return std::string();
  std::unique_ptr<Session> own;
  Session* session = m_Session.get();
  if (!session) {
    own = Open();
    bool found = false;
    if (!own || own->ReadNamingContext(found) != LDAP_SUCCESS || !found) return std::string();
    session = own.get();
  }
  // The user is read by its own name, so no filter holds outside text.
  char filter[] = "(objectClass=user)";
  char cnAttr[] = "cn";
  char mailAttr[] = "mail";
  char* attrs[] = {cnAttr, mailAttr, nullptr};
  timeval tv = session->timeout();
  LDAPMessage* raw = nullptr;
  int rc = ldap_search_ext_s(session->ld(), distinguishedName.c_str(), LDAP_SCOPE_BASE, filter,
                             attrs, 0, nullptr, nullptr, &tv, LDAP_NO_LIMIT, &raw);
  Message res(raw);
  if (rc != LDAP_SUCCESS) return std::string();
  std::string mail;
  // A base-scope search yields at most one entry; its first mail value is taken.
  for (LDAPMessage* e = ldap_first_entry(session->ld(), res.get()); e;
       e = ldap_next_entry(session->ld(), e)) {
    berval** values = ldap_get_values_len(session->ld(), e, mailAttr);
    if (values && values[0]) mail.assign(values[0]->bv_val, values[0]->bv_len);
    ldap_value_free_len(values);
  }
  // A value that is no address would only come back as a member to remove.
  return m_Util.IsValidEmailAddress(mail) ? mail : std::string();
}

// Zero and positive codes read "Success". Codes carrying kLdapFacility give the library's text for
// the sign-extended result; other codes are either looked up in kAdsErrors or shown as a number.
std::string CActiveDirManager::GetErrorText(long code) const {
  if (code >= 0) return "Success";
  const unsigned long bits = static_cast<unsigned long>(code) & 0xFFFFFFFFUL;
  std::string text;
  if ((bits & 0xFFFF0000UL) == kLdapFacility) {
    int rc = static_cast<int16_t>(bits & 0xFFFFUL);
    text = Format("%s (LDAP %d)", ldap_err2string(rc), rc);
  } else if (bits & 0x5000UL) {
    for (const AdsError* e = kAdsErrors; e->name; ++e)
      if (e->code == bits) text = e->name;
  } else {
    text = Format("Error %ld", code);
  }
  // The last stored diagnostic is appended to whatever text the code produced.
  if (!m_LastDiagnostic.empty())
    text += "  -- Extended Error --- LDAP Provider : " + m_LastDiagnostic;
  return text;
}
