#include "common/MD5Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/FileOps.h"

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx NewDigest(const EVP_MD* md = EVP_md5()) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
  return ctx;
}

std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string DigestOfFile(const std::string& path, const EVP_MD* md) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.ok()) return std::string();
  MdCtx ctx = NewDigest(md);
  if (!ctx) return std::string();
  std::vector<unsigned char> buffer(CMD5Digest::kBlockSize);
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  return Finish(ctx.get());
}

}  // namespace

std::string CMD5Digest::DigestFile(const std::string& path) {
  m_Result = DigestOfFile(path, EVP_md5());
  return m_Result;
}

std::string Sha256OfFile(const std::string& path) { return DigestOfFile(path, EVP_sha256()); }

std::string CMD5Digest::DigestString(const std::string& text) {
  MdCtx ctx = NewDigest();
  if (!ctx) return std::string();
  EVP_DigestUpdate(ctx.get(), text.data(), text.size());
  m_Result = Finish(ctx.get());
  return m_Result;
}
