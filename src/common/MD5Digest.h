#pragma once
#include <string>

// MD5 (RFC 1321) of a file or a text as 32 upper-case hex digits.
class CMD5Digest {
 public:
  static constexpr size_t kBlockSize = 1000000;

  CMD5Digest() = default;
  virtual ~CMD5Digest() = default;

  // Empty when the file cannot be opened or read.
  std::string DigestFile(const std::string& path);
  std::string DigestString(const std::string& text);

 private:
  std::string m_Result;
};

// SHA-256 of a file as 64 upper-case hex digits; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);
