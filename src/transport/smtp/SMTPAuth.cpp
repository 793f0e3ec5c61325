/*
 * Authenticates an SMTP session after EHLO. In automatic mode ConnectESMTP reads the AUTH words of
 * the EHLO reply and picks NTLM, CRAM-MD5, LOGIN or PLAIN, in that order of preference. CRAM-MD5,
 * LOGIN and PLAIN each drive their own dialogue through Send, SendAuthData and
 * ReadCommandResponse2. NTLM is run by the NTLM base class, which calls the three NTLMAuthPhase
 * hooks here to carry its tokens. m_bInAuth is set for the whole exchange so replies are traced
 * without their contents. The credentials are taken by value and overwritten with OPENSSL_cleanse,
 * together with the digests and lines built from them.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <sstream>

#include "common/StrUtil.h"
#include "transport/mime/MimeCoding.h"
#include "transport/smtp/SMTPConnection.h"

namespace bvEmailFramework {

// Computes MD5 in one call; success also needs a reported length of 16, so a true result means
// every byte of digest was written.
bool CMD5::Hash(const void* data, size_t dataLength, unsigned char digest[16]) const {
  unsigned int length = 0;
  return EVP_Digest(data, dataLength, digest, &length, EVP_md5(), nullptr) == 1 && length == 16;
}

bool CMD5::HMAC(const void* data, size_t dataLength, const void* key, size_t keyLength,
                unsigned char digest[16]) const {
  unsigned int length = 0;
  // An empty key is passed as the address of this zero byte with length 0, so HMAC gets a non-null
  // pointer even when the caller's is null; the byte is not part of the key.
  static const unsigned char kNoKey = 0;
  return ::HMAC(EVP_md5(), keyLength ? key : &kNoKey, static_cast<int>(keyLength),
                static_cast<const unsigned char*>(data), dataLength, digest, &length) != nullptr &&
         length == 16;
}

// Each byte gives two digits, high nibble first: 0x3F becomes "3f" (or "3F"), so the 16 bytes make
// 32 characters.
std::string DigestToHex(const unsigned char digest[16], bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

void SecureZeroBuffer(void* buffer, size_t length) {
  // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop as a dead store.
  if (buffer && length) OPENSSL_cleanse(buffer, length);
}

void WipeString(std::string& text) {
  // clear() alone would leave the old bytes in the string's buffer, so they are overwritten first.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

namespace {

// The words of every AUTH line of an EHLO reply ("AUTH x y" or "AUTH=x y").
std::string AuthMechanisms(const std::string& reply) {
  // Positions 4 to 8 hold the keyword after the "250-" or "250 " code; a line shorter than 9
  // cannot hold it plus a mechanism. Example: "250-AUTH LOGIN PLAIN\r" loses its CR and adds
  // "LOGIN PLAIN " to the list.
  std::string list;
  std::istringstream lines(reply);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 9) continue;
    // Upper-cased, so "auth=" and "Auth " match as well.
    const std::string keyword = ToUpperAscii(line.substr(4, 5));
    if (keyword == "AUTH " || keyword == "AUTH=") list += line.substr(9) + " ";
  }
  return list;
}

bool HasWord(const std::string& list, const std::string& word) {
  // Matches whole blank-separated words only, so "PLAIN" is not found in "XPLAIN"; the match is
  // case-sensitive, which is why the caller upper-cases the list.
  std::istringstream words(list);
  std::string w;
  while (words >> w)
    if (w == word) return true;
  return false;
}

// The reply text after the code and its blank.
std::string ReplyPayload(const std::string& reply) {
  // "334 abc" gives "abc"; a reply of four characters or fewer, such as a bare "334 ", gives an
  // empty payload.
  return reply.size() > 4 ? reply.substr(4) : std::string();
}

}  // namespace

int CSMTPConnection::ChooseAuthMethod(const std::string& mechanisms) {
  // NTLM counts only when ConnectESMTP found it usable; AUTH_AUTOMATIC means nothing usable was
  // offered, and the switch in ConnectESMTP then leaves the result false.
  if (m_bNTLMUsable && HasWord(mechanisms, "NTLM")) return AUTH_NTLM;
  if (HasWord(mechanisms, "CRAM-MD5")) return AUTH_CRAM_MD5;
  if (HasWord(mechanisms, "LOGIN")) return AUTH_LOGIN;
  if (HasWord(mechanisms, "PLAIN")) return AUTH_PLAIN;
  return AUTH_AUTOMATIC;
}

bool CSMTPConnection::ConnectESMTP(const std::string& heloName, const std::string& user,
                                   const std::string& password, int method) {
  // The name goes into the command line, where a CR, LF, NUL or blank would end or split it; the
  // length 4 makes the NUL part of the set.
  if (heloName.find_first_of(std::string("\r\n\0 ", 4)) != std::string::npos) {
    Log("ConnectESMTP, refused EHLO name with a line break or blank", 1);
    return false;
  }
  if (!Send(Format("EHLO %s\r\n", heloName.c_str()))) {
    Log("ConnectESMTP, An unexpected error occurred while sending the EHLO command", 1);
    return false;
  }
  if (!ReadCommandResponse1(250, 1)) {
    Log(" ConnectESMTP, An unexpected response was received occurred while sending the EHLO "
        "command",
        1);
    return false;
  }
  if (method == AUTH_AUTOMATIC) {
    // Without a logged-on Windows identity NTLM needs the configured user.
    m_bNTLMUsable = !user.empty() && IsNTLMAvailable();
    // Read from the EHLO reply just stored in m_sLastCommandResponse.
    const std::string list = AuthMechanisms(m_sLastCommandResponse);
    if (!list.empty()) method = ChooseAuthMethod(ToUpperAscii(list));
    if (method == AUTH_AUTOMATIC)
      Log(Format("ConnectESMTP, no usable AUTH mechanism offered: %s", list.c_str()), 1);
  }
  // Set from here until the method returns, so 334 replies are traced only by their length and the
  // TLS receive trace stays silent.
  m_bInAuth = true;
  bool ok = false;
  switch (method) {
    case AUTH_CRAM_MD5: ok = CramLogin(user, password); break;
    case AUTH_LOGIN: ok = AuthLogin(user, password); break;
    case AUTH_PLAIN: ok = AuthPlain(user, password); break;
    case AUTH_NTLM: {
      const int32_t status = NTLMAuthenticate(user.c_str(), password.c_str());
      // Status values of 0 or above are success.
      ok = status >= 0;
      if (!ok && !NTLMChallengeProblem().empty()) {
        // Its reason stands for the 334 that carried it.
        m_sLastCommandResponse =
            "the server's NTLM challenge was malformed: " + NTLMChallengeProblem();
        Log("ConnectESMTP, NTLM authentication failed: " + m_sLastCommandResponse, 1);
      } else if (!ok)
        Log(Format("ConnectESMTP, NTLM authentication failed, status %08X",
                   static_cast<unsigned>(status)),
            1);
      break;
    }
    // AUTH_AUTOMATIC still standing here, or any unknown method, ends with ok false.
    default: break;
  }
  m_bInAuth = false;
  return ok;
}

// Sends AUTH CRAM-MD5, decodes the 334 challenge, keys HMAC-MD5 with the password over it, and
// sends base64 of "user hexdigest"; only a 235 reply is success.
bool CSMTPConnection::CramLogin(std::string user, std::string password) {
  if (!Send("AUTH CRAM-MD5\r\n")) {
    Log(" CramLogin, An unexpected error occurred while sending the AUTH command", 1);
    WipeString(user);
    WipeString(password);
    return false;
  }
  if (!ReadCommandResponse2(334)) {
    Log(Format("CramLogin, Server does not support AUTH CRAM-MD5: %s\n",
               m_sLastCommandResponse.c_str()),
        1);
    WipeString(user);
    WipeString(password);
    return false;
  }
  std::string challenge = coding::Base64Decode(ReplyPayload(m_sLastCommandResponse));
  // Cuts the decoded challenge at its first NUL, so bytes after an embedded NUL are not hashed.
  challenge.resize(std::strlen(challenge.c_str()));
  unsigned char digest[16] = {};
  const bool hashed =
      CMD5().HMAC(challenge.data(), challenge.size(), password.data(), password.size(), digest);
  // The password's only use is the HMAC, so it is wiped before either outcome is handled.
  WipeString(password);
  if (!hashed) {
    Log(Format(" CramLogin, HMAC-MD5 could not be computed: %s", m_sLastCommandResponse.c_str()),
        1);
    WipeString(user);
    return false;
  }
  // Lower-case hex of the digest after the user name and one blank.
  std::string response = user + " " + DigestToHex(digest, false);
  SecureZeroBuffer(digest, sizeof digest);
  WipeString(user);
  std::string encoded = coding::Base64Encode(response, false);
  WipeString(response);
  if (!SendAuthData("", std::move(encoded))) {
    Log(" CramLogin, An unexpected error occurred while sending the username", 1);
    return false;
  }
  if (ReadCommandResponse2(235)) return true;
  Log(Format(" AUTH CRAM-MD5 authentication was unsuccessful: %s\n",
             m_sLastCommandResponse.c_str()),
      1);
  return false;
}

bool CSMTPConnection::AuthLogin(std::string user, std::string password) {
  // Its destructor wipes both credential copies on every return below.
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      WipeString(a);
      WipeString(b);
    }
  } wipe{user, password};
  if (!Send("AUTH LOGIN\r\n")) {
    Log(" AuthLogin, An unexpected error occurred while sending the AUTH command", 1);
    return false;
  }
  // The first 334 asks for the user name and the second for the password,
  // whatever their prompts say.
  if (!ReadCommandResponse2(334)) {
    Log(Format(" AuthLogin, Server does not support AUTH LOGIN: %s\n",
               m_sLastCommandResponse.c_str()),
        1);
    return false;
  }
  if (!SendAuthData("", coding::Base64Encode(user, false))) {
    Log(" AuthLogin, An unexpected error occurred while sending the username", 1);
    return false;
  }
  if (!ReadCommandResponse2(334)) {
    Log(Format("Server did not respond correctly to AUTH LOGIN username field: %s\n",
               m_sLastCommandResponse.c_str()),
        1);
    return false;
  }
  if (!SendAuthData("", coding::Base64Encode(password, false))) {
    Log(Format("Server did not respond correctly to AUTH LOGIN sending the password: %s\n",
               m_sLastCommandResponse.c_str()),
        1);
    return false;
  }
  if (ReadCommandResponse2(235)) return true;
  Log(Format("AUTH LOGIN authentication was unsuccessful: %s\n", m_sLastCommandResponse.c_str()),
      1);
  return false;
}

bool CSMTPConnection::AuthPlain(std::string user, std::string password) {
  // The message is NUL, user, NUL, password, with an empty authorization identity first: user "a"
  // and password "b" give the four bytes "\0a\0b".
  std::string message(1, '\0');
  message += user;
  message += '\0';
  message += password;
  WipeString(user);
  WipeString(password);
  if (!Send("AUTH PLAIN\r\n")) {
    Log(" AuthPlain, An unexpected error occurred while sending the password", 1);
    WipeString(message);
    return false;
  }
  // Any 334, an empty one included, asks for the credentials.
  if (!ReadCommandResponse2(334)) {
    Log(Format("AuthPlain authentication was unsuccessful: %s\n", m_sLastCommandResponse.c_str()),
        1);
    WipeString(message);
    return false;
  }
  // Encoded only after the 334, so a refused AUTH PLAIN never builds the base64 copy.
  std::string encoded = coding::Base64Encode(message, false);
  WipeString(message);
  if (!SendAuthData("", std::move(encoded))) {
    Log(" AuthPlain, An unexpected error occurred while sending the password", 1);
    return false;
  }
  if (ReadCommandResponse2(235)) return true;
  Log(Format("AuthPlain authentication was unsuccessful: %s\n", m_sLastCommandResponse.c_str()), 1);
  return false;
}

int32_t CSMTPConnection::NTLMAuthPhase1(const unsigned char* token, size_t length) {
  // The first token goes on the AUTH NTLM line itself, so the 334 read in NTLMAuthPhase2 carries
  // the server's challenge.
  if (!SendAuthData("AUTH NTLM ", coding::Base64Encode(token, length, false))) {
    Log(" NTLMAuthPhase1, An unexpected error occurred while sending the AUTH command", 1);
    return SEC_E_INTERNAL_ERROR;
  }
  return SEC_E_OK;
}

int32_t CSMTPConnection::NTLMAuthPhase2(unsigned char* buffer, size_t size, size_t& length) {
  if (!ReadCommandResponse2(334)) {
    Log(Format("Failed while connected to read a command response from the NTLMAuthPhase2 Auth "
               "%s",
               m_sLastCommandResponse.c_str()),
        1);
    return SEC_E_INVALID_TOKEN;
  }
  std::string challenge = coding::Base64Decode(ReplyPayload(m_sLastCommandResponse));
  // length is set before the size check, so the caller sees the needed size even when it is
  // refused.
  length = challenge.size();
  // One byte of buffer always stays spare: a challenge of exactly size bytes is refused too.
  if (length >= size) return SEC_E_INSUFFICIENT_MEMORY;
  std::memcpy(buffer, challenge.data(), length);
  return SEC_E_OK;
}

int32_t CSMTPConnection::NTLMAuthPhase3(const unsigned char* token, size_t length) {
  // A send failure maps to SEC_E_INTERNAL_ERROR, a 235 to SEC_E_OK, and any other reply to
  // SEC_E_LOGON_DENIED.
  if (!SendAuthData("", coding::Base64Encode(token, length, false))) {
    Log(" NTLMAuthPhase3, An unexpected error occurred while sending the response", 1);
    return SEC_E_INTERNAL_ERROR;
  }
  if (ReadCommandResponse2(235)) return SEC_E_OK;
  Log(Format("Failed while connected to read a command response from the NTLMAuthPhase3 Auth %s",
             m_sLastCommandResponse.c_str()),
      1);
  return SEC_E_LOGON_DENIED;
}

}  // namespace bvEmailFramework
