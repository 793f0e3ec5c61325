#pragma once
#include <string>

// An IPv4 address as four bytes, the first being the leftmost number.
class CIPAddress {
 public:
  CIPAddress() = default;
  explicit CIPAddress(const std::string& text) { Parse(text); }
  virtual ~CIPAddress() = default;

  // Each dot-separated piece read by the atoi rule, stored modulo 256;
  // missing pieces are 0.
  void Parse(const std::string& text);
  std::string ToString() const;
  // Fourth byte first, as reverse-lookup names use.
  std::string ToReverseString() const;
  bool operator==(const CIPAddress& other) const;
  bool operator!=(const CIPAddress& other) const { return !(*this == other); }

  unsigned char m_Bytes[4] = {0, 0, 0, 0};
};
