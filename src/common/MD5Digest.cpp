/*
 * Computes MD5 and SHA-256 digests with OpenSSL's EVP interface as upper-case hex, from a file
 * path, an open descriptor or a text. The anonymous helpers carry each of these paths: NewDigest
 * makes an initialized context, data goes in through EVP_DigestUpdate, and Finish turns the final
 * bytes into hex, an empty string standing for a failure. CMD5New instead reads a stream through
 * CDoubleBuffering, which alternates the two halves of a caller's buffer, and keeps one context
 * that FinalDigest closes and then replaces.
 */
#include "common/MD5Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/FileOps.h"

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Answers a null pointer when the context cannot be made or initialized, which every caller turns
// into an empty result.
MdCtx NewDigest(const EVP_MD* md = EVP_md5()) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
  return ctx;
}

// Each byte gives two digits, high nibble first, so the byte 0x3A gives "3A".
std::string ToHex(const unsigned char* digest, size_t len) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len is the digest's own size, 16 for MD5 and 32 for SHA-256, so the text has 32 or 64 digits.
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) return std::string();
  return ToHex(digest, len);
}

std::string DigestOfOpenFile(int fd, const EVP_MD* md) {
  MdCtx ctx = NewDigest(md);
  if (!ctx) return std::string();
  std::vector<unsigned char> buffer(CMD5Digest::kBlockSize);
  // Reads until ReadFull answers 0 at end of file; a negative count drops the partial digest and
  // answers empty.
  for (;;) {
    const ssize_t n = platform::ReadFull(fd, buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  return Finish(ctx.get());
}

std::string DigestOfFile(const std::string& path, const EVP_MD* md) {
  // A file that cannot be opened gives the empty string, as a failed read does.
  const platform::UniqueFd file = platform::OpenFile(path, O_RDONLY);
  return file.ok() ? DigestOfOpenFile(file.get(), md) : std::string();
}

}  // namespace

// The result is also kept in m_Result, replacing that of any earlier call.
std::string CMD5Digest::DigestFile(const std::string& path) {
  m_Result = DigestOfFile(path, EVP_md5());
  return m_Result;
}

std::string Sha256OfFile(const std::string& path) { return DigestOfFile(path, EVP_sha256()); }

std::string Sha256OfOpenFile(int fd) { return DigestOfOpenFile(fd, EVP_sha256()); }

std::string Sha256OfText(const std::string& text) {
  MdCtx ctx = NewDigest(EVP_sha256());
  if (!ctx) return std::string();
  EVP_DigestUpdate(ctx.get(), text.data(), text.size());
  return Finish(ctx.get());
}

std::string CMD5Digest::DigestString(const std::string& text) {
  MdCtx ctx = NewDigest();
  if (!ctx) return std::string();
  EVP_DigestUpdate(ctx.get(), text.data(), text.size());
  m_Result = Finish(ctx.get());
  return m_Result;
}

CDoubleBuffering::CDoubleBuffering(std::ifstream& stream, char* buffer, int size, int defaultLength)
    : m_Stream(stream), m_Buffer(buffer), m_Half(size / 2), m_DefaultLength(defaultLength) {
  // The buffer is split into two equal halves, so an odd size is refused, and defaultLength must
  // fit one half because GetData copies at most a half per call.
  if (size % 2 != 0) throw std::runtime_error("CDoubleBuffering: m_iSize should be Even Number!");
  if (!stream.is_open() || !stream.good())
    throw std::runtime_error("CDoubleBuffering: Referenced File not Opened or in Bad State!");
  if (defaultLength < 1 || defaultLength > m_Half)
    throw std::runtime_error("CDoubleBuffering: Illegal Construction Data!");
  // Only the first half is filled here; the second is read once GetData has used up the first.
  m_Valid[0] = Fill(0);
}

int CDoubleBuffering::Fill(int half) {
  m_Stream.read(m_Buffer + half * m_Half, m_Half);
  return static_cast<int>(m_Stream.gcount());
}

int CDoubleBuffering::GetData(char* out, int length) {
  if (length == -1) length = m_DefaultLength;
  if (length < 1 || length > m_Half)
    throw std::runtime_error("CDoubleBuffering::GetData(): Illegal iDataLen!");
  int copied = 0;
  while (copied < length) {
    // With a 1024-byte buffer (halves of 512), blocks of 384 and a 700-byte file, the first call
    // copies 384; the second copies 128, finds the half used and full, fills the other half with
    // 188 and copies those, answering 316; the third finds 188 < 512 and answers 0.
    if (m_Position == m_Valid[m_Current]) {
      if (m_Valid[m_Current] < m_Half) break;  // the stream has ended
      // Switching refills the half just left, so only bytes already handed out are overwritten.
      m_Current = 1 - m_Current;
      m_Valid[m_Current] = Fill(m_Current);
      m_Position = 0;
      continue;
    }
    int n = std::min(length - copied, m_Valid[m_Current] - m_Position);
    std::memcpy(out + copied, m_Buffer + m_Current * m_Half + m_Position, static_cast<size_t>(n));
    m_Position += n;
    copied += n;
  }
  return copied;
}

struct CMD5New::Context {
  MdCtx ctx = NewDigest();
};

CMD5New::CMD5New() : m_Context(std::make_unique<Context>()) {}

CMD5New::~CMD5New() = default;

// A zero length adds nothing and does not count as data, so FinalDigest still refuses a context
// fed only empty blocks.
void CMD5New::AddData(const void* data, long length) {
  if (length < 0)
    throw std::runtime_error(
        "FileDigest ERROR: in CMD5New::AddData(), Data Length should be >= 0!");
  if (length == 0) return;
  EVP_DigestUpdate(m_Context->ctx.get(), data, static_cast<size_t>(length));
  m_HasData = true;
}

void CMD5New::FinalDigest(unsigned char digest[16]) {
  if (!m_HasData)
    throw std::runtime_error(
        "FileDigest ERROR: in CMD5New::FinalDigest(), No data Added before call!");
  unsigned int len = 0;
  EVP_DigestFinal_ex(m_Context->ctx.get(), digest, &len);
  // A fresh context replaces the finished one, so the same object can digest another input.
  m_Context = std::make_unique<Context>();
  m_HasData = false;
}

std::string CMD5New::DigestFile(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  // An unopenable file throws instead of answering empty; an empty file throws too, from
  // FinalDigest, since no data was added.
  if (!file.is_open()) throw std::runtime_error("");
  char buffer[1024];
  char block[384];
  CDoubleBuffering reader(file, buffer, sizeof buffer, sizeof block);
  for (int n; (n = reader.GetData(block)) > 0;) AddData(block, n);
  unsigned char digest[16];
  FinalDigest(digest);
  return ToHex(digest, sizeof digest);
}
