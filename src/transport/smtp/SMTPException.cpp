/*
 * Builds the message text of SMTP exceptions and raises them after a warning line. MessageOf
 * splits the HRESULT-form code into facility and id. For facility 4 it takes the string-table
 * text, falls back to the built-in SSL texts, and fills in the details. Any other facility asks
 * the platform for the system message of the id. The constructor stores the masked description, so
 * what() returns it without building it again.
 */
#include "transport/smtp/SMTPException.h"

#include <cstring>

#include "common/Context.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "platform/WinError.h"

namespace bvEmailFramework {
namespace {

// The SSL texts of the SMTP client, used while the string table lacks them.
std::string BuiltInText(unsigned id) {
  switch (id) {
    case 757: return "Failed to create SSL socket, Details: %1";
    case 758: return "Failed to connect to Socks 4 proxy via SSL: Details:%1";
    case 759: return "Failed to connect to Socks 5 proxy via SSL: Details:%1";
    case 760: return "Failed to connect to HTTP proxy via SSL:Details:%1";
    case 761: return "Failed to connect via SSL: Details:%1";
    case 762: return "Failed to send data via SSL: Details:%1";
    case 763: return "Failed to receive data via SSL: Details:%1";
    default: return std::string();
  }
}

bool MessageOf(uint32_t errorCode, const std::string& details, std::string& out) {
  // Bits 16 to 28 hold the facility and bits 0 to 15 the id, e.g. 0x800402F9 gives facility 4 and
  // id 0x2F9.
  const unsigned facility = (errorCode >> 16) & 0x1FFF;
  const unsigned id = errorCode & 0xFFFF;
  if (facility == 4) {
    std::string text = LoadResString(id);
    if (text.empty()) text = BuiltInText(id);
    const size_t at = text.find("%1");
    // Only the first "%1" is replaced, and the details go in as they are.
    if (at != std::string::npos) text.replace(at, 2, details);
    out = text;
    return true;
  }
  out = platform::WinErrorMessage(id);
  return !out.empty();
}

}  // namespace

CSMTPException::CSMTPException(uint32_t errorCode, std::string details)
    : m_nErrorCode(errorCode), m_sDetails(std::move(details)) {
  what_ = GetErrorDescription();
}

bool CSMTPException::GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext) const {
  if (helpContext) *helpContext = 0;
  std::string text;
  const bool ok = MessageOf(m_nErrorCode, m_sDetails, text);
  // With no buffer the call only reports whether a message exists.
  if (!buffer || size == 0) return ok;
  // Cutting to size - 1 leaves room for the terminating zero written below; with no message the
  // buffer gets an empty string.
  text = ok ? MaskSecretsThenCut(text, size - 1) : std::string();
  const size_t n = text.size();
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return ok;
}

std::string CSMTPException::GetErrorDescription() const {
  std::string text;
  if (!MessageOf(m_nErrorCode, m_sDetails, text)) return std::string();
  return MaskSecretsThenCut(text, 4095);
}

namespace {
[[noreturn]] void Raise(CContext& log, uint32_t errorCode, const char* warning,
                        const std::string& source, const std::string& details) {
  CSMTPException e(errorCode, details);
  // The source is compared without case; "SMTPOutbound" sends the warning to the warning log, any
  // other source to the send log.
  const int kind = EqualsNoCase(source, "SMTPOutbound") ? LOG_WARNING : LOG_SEND;
  log.WriteOldLogEntry(kind, Format(warning, e.m_nErrorCode, e.GetErrorDescription().c_str()));
  throw e;
}
}  // namespace

void ThrowSMTPException(uint32_t code, uint32_t facility, const std::string& source,
                        const std::string& details, CContext& log) {
  if (code == 0) code = platform::GetLastWinError();
  // Only the low 16 bits of the code are kept, with the facility above them and the top bit set,
  // e.g. code 5 with facility 7 gives 0x80070005.
  Raise(log, 0x80000000u | (facility << 16) | (code & 0xFFFF),
        "Warning: throwing SMTPException for error, Error:%x Description:%s", source, details);
}

void ThrowSMTPExceptionHr(uint32_t hr, const std::string& source, const std::string& details,
                          CContext& log) {
  // The code is passed unchanged; MessageOf reads it by the same bit layout.
  Raise(log, hr, "Warning: SMTPException for error, Error:%x Description:%s", source, details);
}

}  // namespace bvEmailFramework
