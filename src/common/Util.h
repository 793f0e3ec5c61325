#pragma once
#include <string>

// The utility object: validators, error texts, conversions, unique ids,
// checksums and file checks. One instance lives in the application object.
class CUtil {
 public:
  CUtil() = default;
  virtual ~CUtil() = default;
};
