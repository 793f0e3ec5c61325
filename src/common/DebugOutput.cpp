/*
 * Masks secrets in each line first, then hands it to a test sink when one is set, or otherwise to
 * syslog at debug level; the sink lives in a function-local static.
 */
#include "common/DebugOutput.h"

#include <syslog.h>

#include "common/SecretMask.h"

namespace {

std::function<void(const std::string&)>& TestSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void DebugOutput(const std::string& text) {
  const std::string line = MaskSecretsInText(text);
  if (TestSink()) {
    TestSink()(line);
    return;
  }
  ::syslog(LOG_DEBUG, "%s", line.c_str());
}

void SetDebugOutputForTest(std::function<void(const std::string&)> sink) {
  TestSink() = std::move(sink);
}
