/*
 * Drives a client-side NTLM exchange through GSS-API. NTLMAuthenticate imports the user and target
 * names, acquires credentials with the password, then alternates Step (one gss_init_sec_context
 * call) with NTLMAuthPhase1/2/3, which carry tokens to and from the server. Before any server
 * challenge reaches the mechanism, ChallengeProblem checks its header, target name and target-info
 * pairs. A malformed challenge stops the exchange with SEC_E_INVALID_TOKEN and leaves its
 * explanation in m_sChallengeProblem. The GSS context, credential and target name live in
 * m_hContext, m_hCredentials and m_hTarget, and ReleaseHandles frees them at the start and end of
 * each attempt and on destruction.
 */
#include "transport/smtp/NTLMClientAuth.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "common/StrUtil.h"

namespace bvEmailFramework {
namespace {

// 1.3.6.1.4.1.311.2.2.10
gss_OID_desc g_ntlmssp = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// The members keep GSS handles as void*; these casts turn them back into the library's handle
// types.
gss_cred_id_t Cred(void* p) { return static_cast<gss_cred_id_t>(p); }
gss_ctx_id_t Ctx(void* p) { return static_cast<gss_ctx_id_t>(p); }
gss_name_t Name(void* p) { return static_cast<gss_name_t>(p); }

// Lengths are compared first, so memcmp only runs over equal-length element arrays.
bool SameOid(const gss_OID_desc& a, const gss_OID_desc& b) {
  return a.length == b.length && std::memcmp(a.elements, b.elements, a.length) == 0;
}

// Reads little-endian fields byte by byte, so neither alignment nor host byte order matters; for
// example, the bytes 02 00 00 00 read as 2.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kTargetTypeDomain = 0x00010000;
constexpr uint32_t kTargetTypeServer = 0x00020000;
constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
constexpr uint32_t kNegotiateVersion = 0x02000000;

// Signature, type, target name fields, flags and server challenge.
constexpr size_t kShortestChallenge = 32;
// With the reserved bytes and the target info fields; the version follows
// where the flags say so.
constexpr size_t kFieldsEnd = 48;
// This is kFieldsEnd plus the 8 version bytes.
constexpr size_t kFieldsWithVersionEnd = 56;

std::string Hex32(uint32_t value) { return Format("0x%08X", value); }

}  // namespace

// Returns an empty string for an acceptable challenge, otherwise one sentence naming the first
// problem found. The checks run in this order: 12 bytes, signature, type 2, the 32 fixed bytes,
// the target name, and then target info only when its flag is set.
std::string CNTLMClientAuth::ChallengeProblem(const unsigned char* m, size_t n) {
  if (n < 12) return Format("it is %zu bytes long, too short for a signature and a type", n);
  if (std::memcmp(m, "NTLMSSP\0", 8) != 0) return "it has no NTLMSSP signature";
  if (Le32(m + 8) != 2) return Format("its message type is %u, not 2 (CHALLENGE)", Le32(m + 8));
  if (n < kShortestChallenge)
    return Format("it is %zu bytes long, shorter than its fixed fields (%zu)", n,
                  kShortestChallenge);
  const uint32_t flags = Le32(m + 20);
  // For example, with the version flag set the payload starts at 56, so a nonzero-length field at
  // offset 48 is rejected.
  const size_t payload = flags & kNegotiateVersion ? kFieldsWithVersionEnd : kFieldsEnd;
  // A field's bytes lie in the payload, after the fixed fields.
  auto field = [&](const char* name, size_t at, size_t& offset, size_t& length) -> std::string {
    // Each field descriptor holds a 2-byte length at `at` and a 4-byte offset at `at + 4`; the 2
    // bytes in between are not read.
    length = Le16(m + at);
    offset = Le32(m + at + 4);
    if (length == 0) return {};
    // Testing `offset > n` first lets `n - offset` replace `offset + length`, which avoids
    // overflow. For example, n = 100, offset = 90, length = 20 gives 20 > 10, so the field is
    // rejected. An empty field passes whatever its offset.
    if (offset < payload || offset > n || length > n - offset)
      return Format(
          "its %s (%zu bytes at offset %zu) lies outside the payload of the %zu-byte "
          "message, which begins at byte %zu",
          name, length, offset, n, payload);
    return {};
  };
  size_t nameOffset = 0, nameLength = 0;
  std::string problem = field("target name", 12, nameOffset, nameLength);
  if (!problem.empty()) return problem;
  // The mechanism reads an empty OEM name safely, an empty Unicode one not.
  const uint32_t targetType = flags & (kTargetTypeDomain | kTargetTypeServer);
  // Only an empty name that is both Unicode and flagged as a domain or server is refused; an empty
  // OEM name passes.
  if (targetType && nameLength == 0 && (flags & kNegotiateUnicode))
    return Format("its flags (%s) say it names a %s, but its target name is empty",
                  Hex32(flags).c_str(), targetType & kTargetTypeDomain ? "domain" : "server");
  // Without the target-info flag the descriptor at byte 40 is never read, so a 32-byte challenge
  // can pass.
  if (!(flags & kNegotiateTargetInfo)) return {};
  if (n < kFieldsEnd)
    return Format(
        "its flags (%s) say it holds target info, but it is %zu bytes long, shorter "
        "than the target info fields",
        Hex32(flags).c_str(), n);
  size_t infoOffset = 0, infoLength = 0;
  problem = field("target info", 40, infoOffset, infoLength);
  // An empty target-info field is accepted without walking any pairs.
  if (!problem.empty() || infoLength == 0) return problem;
  // AV_PAIRs: id, length and value, up to the pair MsvAvEOL.
  const unsigned char* info = m + infoOffset;
  // `at` never exceeds infoLength, because each step adds at most the bytes left, so the
  // subtractions cannot wrap. For example, infoLength 4 holding pair id 0 with length 0 ends the
  // walk successfully.
  for (size_t at = 0;;) {
    if (infoLength - at < 4)
      return Format(
          "its target info pairs run past their field of %zu bytes without an end "
          "pair",
          infoLength);
    const uint16_t id = Le16(info + at);
    const size_t length = Le16(info + at + 2);
    at += 4;
    if (length > infoLength - at)
      return Format("its target info pair %u of %zu bytes runs past its field of %zu bytes", id,
                    length, infoLength);
    if (id == 0) return {};
    at += length;
  }
}

CNTLMClientAuth::~CNTLMClientAuth() { ReleaseHandles(); }

// The mechanism list is queried once per process and the answer is kept in a function-local
// static.
bool CNTLMClientAuth::IsNTLMAvailable() {
  static const bool available = [] {
    OM_uint32 minor = 0;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs)) || mechs == GSS_C_NO_OID_SET) return false;
    bool found = false;
    for (size_t i = 0; i < mechs->count; ++i)
      if (SameOid(mechs->elements[i], g_ntlmssp)) found = true;
    gss_release_oid_set(&minor, &mechs);
    return found;
  }();
  return available;
}

// Each handle is freed only when set and is then nulled, so repeated calls are harmless.
void CNTLMClientAuth::ReleaseHandles() {
  OM_uint32 minor = 0;
  if (m_hContext) {
    gss_ctx_id_t ctx = Ctx(m_hContext);
    gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    m_hContext = nullptr;
  }
  if (m_hCredentials) {
    gss_cred_id_t cred = Cred(m_hCredentials);
    gss_release_cred(&minor, &cred);
    m_hCredentials = nullptr;
  }
  if (m_hTarget) {
    gss_name_t name = Name(m_hTarget);
    gss_release_name(&minor, &name);
    m_hTarget = nullptr;
  }
}

// A null `input` starts the context. outputLength holds the capacity on entry and the token size
// on success, and is left unchanged on failure. m_hContext is stored even on error, so
// ReleaseHandles can delete a partly built context.
int32_t CNTLMClientAuth::Step(const unsigned char* input, size_t inputLength, unsigned char* output,
                              size_t& outputLength, bool& done) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{inputLength, const_cast<unsigned char*>(input)};
  gss_buffer_desc out{0, nullptr};
  gss_ctx_id_t ctx = Ctx(m_hContext);
  const OM_uint32 major = gss_init_sec_context(
      &minor, Cred(m_hCredentials), &ctx, Name(m_hTarget), &g_ntlmssp, 0, 0,
      GSS_C_NO_CHANNEL_BINDINGS, input ? &in : GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr);
  m_hContext = ctx;
  int32_t status = SEC_E_OK;
  if (GSS_ERROR(major)) {
    // A GSS failure maps to SEC_E_INTERNAL_ERROR on the first token and to SEC_E_LOGON_DENIED
    // after a server token.
    status = input ? SEC_E_LOGON_DENIED : SEC_E_INTERNAL_ERROR;
  } else if (out.length > outputLength) {
    status = SEC_E_INSUFFICIENT_MEMORY;
  } else {
    if (out.length) std::memcpy(output, out.value, out.length);
    outputLength = out.length;
    done = (major & GSS_S_CONTINUE_NEEDED) == 0;
  }
  // The token is wiped before being returned to the library, including when it was too large to
  // copy.
  if (out.value) {
    OPENSSL_cleanse(out.value, out.length);
    gss_release_buffer(&minor, &out);
  }
  return status;
}

int32_t CNTLMClientAuth::NTLMAuthenticate(const char* user, const char* password) {
  ReleaseHandles();
  m_sChallengeProblem.clear();
  // A null or empty user is refused before any GSS call.
  if (!user || !*user) return SEC_E_NO_CREDENTIALS;
  if (!IsNTLMAvailable()) return SEC_E_UNSUPPORTED_FUNCTION;

  OM_uint32 minor = 0;
  int32_t status = SEC_E_OK;
  gss_name_t name = GSS_C_NO_NAME;
  gss_buffer_desc userBuf{std::strlen(user), const_cast<char*>(user)};
  gss_buffer_desc targetBuf{m_sNTLMTarget.size(), const_cast<char*>(m_sNTLMTarget.data())};
  gss_name_t target = GSS_C_NO_NAME;
  if (GSS_ERROR(gss_import_name(&minor, &userBuf, GSS_C_NT_USER_NAME, &name)) ||
      GSS_ERROR(gss_import_name(&minor, &targetBuf, GSS_C_NT_HOSTBASED_SERVICE, &target))) {
    // When the target import fails, the already imported user name is released; m_hTarget stays
    // null.
    if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
    return SEC_E_INTERNAL_ERROR;
  }
  // The target is stored before credentials are acquired, so the ReleaseHandles on credential
  // failure frees it too.
  m_hTarget = target;

  gss_OID_set_desc mechs{1, &g_ntlmssp};
  gss_buffer_desc passBuf{password ? std::strlen(password) : 0, const_cast<char*>(password)};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  const OM_uint32 major = gss_acquire_cred_with_password(
      &minor, name, &passBuf, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &cred, nullptr, nullptr);
  gss_release_name(&minor, &name);
  if (GSS_ERROR(major)) {
    ReleaseHandles();
    return SEC_E_NO_CREDENTIALS;
  }
  m_hCredentials = cred;

  // Both buffers are kTokenBufferSize bytes; Step refuses any larger output token with
  // SEC_E_INSUFFICIENT_MEMORY.
  std::vector<unsigned char> out(kTokenBufferSize), in(kTokenBufferSize);
  size_t outLength = out.size();
  bool done = false;
  status = Step(nullptr, 0, out.data(), outLength, done);
  if (status >= 0) status = NTLMAuthPhase1(out.data(), outLength);
  // Each round reads a challenge with NTLMAuthPhase2, validates it, steps the mechanism and passes
  // the reply to NTLMAuthPhase3. The loop ends when Step reports done or any status goes negative.
  while (status >= 0 && !done) {
    size_t inLength = 0;
    status = NTLMAuthPhase2(in.data(), in.size(), inLength);
    if (status < 0) break;
    // The mechanism trusts the challenge's structure (an empty Unicode
    // target name where the flags name one crashes it).
    m_sChallengeProblem = ChallengeProblem(in.data(), inLength);
    if (!m_sChallengeProblem.empty()) {
      status = SEC_E_INVALID_TOKEN;
      break;
    }
    // Step overwrote outLength with the previous token's size, so the capacity is restored here.
    outLength = out.size();
    status = Step(in.data(), inLength, out.data(), outLength, done);
    if (status < 0) break;
    status = NTLMAuthPhase3(out.data(), outLength);
  }
  OPENSSL_cleanse(out.data(), out.size());
  // Handles are released on every path, so no GSS state outlives one call.
  ReleaseHandles();
  return status;
}

}  // namespace bvEmailFramework
