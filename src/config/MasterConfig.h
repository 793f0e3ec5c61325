#pragma once
#include <string>

// The one configuration object of the program (filled in by the
// configuration-object work; only what the lower layers already read is here).
class CMasterConfig {
 public:
  CMasterConfig() = default;
  virtual ~CMasterConfig() = default;

  std::string m_ProgramVersion;
  std::string m_DomainName;
  int m_OldLogFormatOn = 1;
  int m_ShortenLogOn = 0;
  int m_ShortenLogLength = 0;
};
