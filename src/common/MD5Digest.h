#pragma once
#include <cstddef>
#include <fstream>
#include <memory>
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
// The same of an open file from its current position to its end.
std::string Sha256OfOpenFile(int fd);
// The same of a text; empty when it cannot be computed.
std::string Sha256OfText(const std::string& text);

// Block reader over an open stream: a caller-owned buffer in two halves,
// one refilled while the other is consumed. Errors are std::runtime_error.
class CDoubleBuffering {
 public:
  CDoubleBuffering(std::ifstream& stream, char* buffer, int size, int defaultLength);
  // Copies the next `length` bytes (-1: the default length) to `out`;
  // answers how many: `length`, fewer for the last block, then 0.
  int GetData(char* out, int length = -1);

 private:
  int Fill(int half);

  std::ifstream& m_Stream;
  char* m_Buffer;
  int m_Half;
  int m_DefaultLength;
  int m_Valid[2] = {0, 0};  // bytes read into each half
  int m_Current = 0;
  int m_Position = 0;
};

// Stream-based MD5 context; errors are std::runtime_error.
class CMD5New {
 public:
  CMD5New();
  ~CMD5New();
  CMD5New(const CMD5New&) = delete;
  CMD5New& operator=(const CMD5New&) = delete;

  void AddData(const void* data, long length);
  // Writes the 16 digest bytes and starts a fresh context.
  void FinalDigest(unsigned char digest[16]);
  // 32 upper-case hex digits of the file, read through a CDoubleBuffering
  // of 1024 bytes in blocks of 384 bytes.
  std::string DigestFile(const std::string& path);

 private:
  struct Context;
  std::unique_ptr<Context> m_Context;
  bool m_HasData = false;
};
