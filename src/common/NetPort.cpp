/*
 * Reads a port from text with strtoll in base 10, and keeps it only inside 1-65535, otherwise
 * logging once and using a fallback.
 */
#include "common/NetPort.h"

#include <cstdlib>

#include "common/StrUtil.h"

long long PortNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

int PortOrDefault(long long port, int fallback, const std::string& owner,
                  const std::function<void(const std::string&)>& log) {
  if (IsValidPort(port)) return static_cast<int>(port);
  log(Format("%s: the port %lld is outside 1-65535, the port %d is used", owner.c_str(), port,
             fallback));
  return fallback;
}
