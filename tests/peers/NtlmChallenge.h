#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace peers {

class FakeServer;

// A domain's NTLM CHALLENGE message, well formed: the target name "CORP"
// after the version, then target info pairs ended by MsvAvEOL. Tests make
// it malformed by setting its fields.
namespace ntlm {
constexpr size_t kTargetNameLength = 12;  // then its maximum length, then its offset
constexpr size_t kTargetNameOffset = 16;
constexpr size_t kTargetInfoLength = 40;
constexpr size_t kFirstPairLength = 66;  // AvLen of the first target info pair

std::string Challenge();
// Sets the little-endian field of `bytes` (2 or 4) at `at`.
void SetField(std::string& message, size_t at, uint32_t value, size_t bytes);
}  // namespace ntlm

// Script steps of a server that greets, answers EHLO with AUTH NTLM and the
// client's first NTLM message with `challenge`.
void OfferNtlm(FakeServer& server, const std::string& challenge);

}  // namespace peers
