/*
 * Builds a fixed NTLM CHALLENGE message and a FakeServer script that delivers it in an SMTP AUTH
 * NTLM exchange. Challenge lays out a 56-byte header, then the UTF-16 target name, then the target
 * info pairs, and fills the header fields with SetField.
 */
#include "peers/NtlmChallenge.h"

#include "common/Base64.h"
#include "peers/FakeServer.h"

namespace peers {
namespace ntlm {
namespace {

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Each pair is a 2-byte id and a 2-byte length, followed by the value.
std::string Pair(uint16_t id, const std::string& value) {
  std::string pair(4, '\0');
  SetField(pair, 0, id, 2);
  SetField(pair, 2, static_cast<uint32_t>(value.size()), 2);
  return pair + value;
}

}  // namespace

void SetField(std::string& message, size_t at, uint32_t value, size_t bytes) {
  // Little-endian: value 0x0102 with 2 bytes writes 0x02, then 0x01.
  for (size_t i = 0; i < bytes; ++i) message[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string Challenge() {
  const std::string name = Utf16("CORP");
  const std::string info = Pair(2, Utf16("CORP")) + Pair(1, Utf16("MAIL")) +
                           Pair(4, Utf16("corp.example")) + Pair(3, Utf16("mail.corp.example")) +
                           Pair(0, "");
  std::string m("NTLMSSP\0", 8);
  m.resize(56, '\0');
  SetField(m, 8, 2, 4);
  SetField(m, kTargetNameLength, static_cast<uint32_t>(name.size()), 2);
  SetField(m, kTargetNameLength + 2, static_cast<uint32_t>(name.size()), 2);
  SetField(m, kTargetNameOffset, 56, 4);
  // UNICODE, REQUEST_TARGET, NTLM, ALWAYS_SIGN, TARGET_TYPE_DOMAIN,
  // EXTENDED_SESSIONSECURITY, TARGET_INFO, VERSION, 128, 56
  SetField(m, 20, 0xA2898205u, 4);
  m.replace(24, 8, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  SetField(m, kTargetInfoLength, static_cast<uint32_t>(info.size()), 2);
  SetField(m, kTargetInfoLength + 2, static_cast<uint32_t>(info.size()), 2);
  // The name "CORP" is 8 UTF-16 bytes at offset 56, so the target info starts at 64 and its first
  // pair's length field sits at 66 (kFirstPairLength).
  SetField(m, kTargetInfoLength + 4, static_cast<uint32_t>(56 + name.size()), 4);
  m.replace(48, 8, "\x0A\x00\x63\x45\x00\x00\x00\x0F", 8);
  return m + name + info;
}

}  // namespace ntlm

void OfferNtlm(FakeServer& server, const std::string& challenge) {
  CBase64Buffer encoded;
  encoded.Encode(challenge.data(), challenge.size(), BASE64_FLAG_NOCRLF);
  // The first ReadLine takes EHLO. The second takes the client's line carrying its first NTLM
  // message.
  server.Send("220 hi\r\n").ReadLine().Send("250-hello\r\n250 AUTH NTLM\r\n");
  server.ReadLine().Send("334 " + std::string(encoded.Buffer()) + "\r\n");
}

}  // namespace peers
