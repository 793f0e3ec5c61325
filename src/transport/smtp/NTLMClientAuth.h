#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace bvEmailFramework {

// Security status values of the NTLM exchange: 0 or above is success.
enum : int32_t {
  SEC_E_OK = 0,
  SEC_E_INSUFFICIENT_MEMORY = static_cast<int32_t>(0x80090300),
  SEC_E_INTERNAL_ERROR = static_cast<int32_t>(0x80090304),
  SEC_E_UNSUPPORTED_FUNCTION = static_cast<int32_t>(0x80090302),
  SEC_E_INVALID_TOKEN = static_cast<int32_t>(0x80090308),
  SEC_E_LOGON_DENIED = static_cast<int32_t>(0x8009030C),
  SEC_E_NO_CREDENTIALS = static_cast<int32_t>(0x8009030E),
};

// Client side of an NTLM challenge/response exchange over GSSAPI with the
// NTLMSSP mechanism. A derived class carries the tokens through three hooks.
// Linux has no logged-on Windows identity: the exchange always needs a user
// name ("DOMAIN\user" or "user") and a password.
class CNTLMClientAuth {
 public:
  static constexpr size_t kTokenBufferSize = 12000;

  CNTLMClientAuth() = default;
  virtual ~CNTLMClientAuth();
  CNTLMClientAuth(const CNTLMClientAuth&) = delete;
  CNTLMClientAuth& operator=(const CNTLMClientAuth&) = delete;

  // Runs the whole exchange; returns the last status (negative on failure).
  int32_t NTLMAuthenticate(const char* user, const char* password);
  void ReleaseHandles();

  // True when this machine has the NTLMSSP mechanism.
  static bool IsNTLMAvailable();

  // What is wrong with the structure of a server's CHALLENGE message
  // (signature, type, fields inside the message, a Unicode target name
  // where the flags name one, target info pairs inside their field and
  // ended); empty when nothing is. The mechanism reads a challenge only
  // once it passes.
  static std::string ChallengeProblem(const unsigned char* message, size_t length);
  // Why the last exchange refused the server's challenge; empty when it did not.
  const std::string& NTLMChallengeProblem() const { return m_sChallengeProblem; }

  // Service name the tokens are made for ("smtp@host").
  std::string m_sNTLMTarget = "smtp@localhost";

 protected:
  // Send the first token; receive the challenge into `buffer`; send the
  // response and learn the server's verdict.
  virtual int32_t NTLMAuthPhase1(const unsigned char* token, size_t length) = 0;
  virtual int32_t NTLMAuthPhase2(unsigned char* buffer, size_t size, size_t& length) = 0;
  virtual int32_t NTLMAuthPhase3(const unsigned char* token, size_t length) = 0;

 private:
  int32_t Step(const unsigned char* input, size_t inputLength, unsigned char* output,
               size_t& outputLength, bool& done);

  std::string m_sChallengeProblem;
  void* m_hCredentials = nullptr;  // gss_cred_id_t
  void* m_hContext = nullptr;      // gss_ctx_id_t
  void* m_hTarget = nullptr;       // gss_name_t
};

}  // namespace bvEmailFramework
