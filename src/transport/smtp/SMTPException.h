#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "common/Context.h"

namespace bvEmailFramework {

// Error of the SMTP classes. m_nErrorCode is in HRESULT form:
// 0x80000000 | facility << 16 | code. Facility 4: the code is a string-table
// number whose "%1" is filled with m_sDetails; facility 7: a system error.
class CSMTPException : public std::exception {
 public:
  CSMTPException(uint32_t errorCode, std::string details);

  uint32_t m_nErrorCode;
  std::string m_sDetails;

  // The message text, cut to `size` - 1 characters; false when there is none.
  bool GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const;
  // The message as text (at most 4096 characters).
  std::string GetErrorDescription() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// Raise a CSMTPException after a warning line; a code of 0 takes the thread's
// last error. The warning goes to the send log, or to log kind 5 when the
// source is "SMTPOutbound"; both are logs of `log`.
[[noreturn]] void ThrowSMTPException(uint32_t code, uint32_t facility, const std::string& source,
                                     const std::string& details, CContext& log);
[[noreturn]] void ThrowSMTPExceptionHr(uint32_t hr, const std::string& source,
                                       const std::string& details, CContext& log);

}  // namespace bvEmailFramework
