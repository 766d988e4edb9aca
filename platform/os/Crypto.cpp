/*
 * Computes MD5 digests through an EVP context that a unique_ptr frees on every path, from memory
 * or from a descriptor read in 64 KiB chunks to end of file, and prints them as upper-case hex.
 * Base64 goes through EVP_EncodeBlock and EVP_DecodeBlock in large blocks, because those take an
 * int length; decoding first strips blanks and checks the padding.
 */
#include "platform/os/Crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace crypto {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string Hex(const unsigned char* p, unsigned n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

MdCtx NewMd5() {
  MdCtx ctx(EVP_MD_CTX_new());
  // A failed allocation or init surfaces as std::bad_alloc, so callers never get a null context.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::bad_alloc();
  return ctx;
}

std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  return Hex(md, n);
}

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  MdCtx ctx = NewMd5();
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return Finish(ctx.get());
}

std::optional<std::string> Md5FileHex(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto sum = Md5FdHex(fd);
  // errno from the read is saved so that close cannot replace the cause seen by the caller.
  const int e = errno;
  ::close(fd);
  errno = e;
  return sum;
}

std::optional<std::string> Md5FdHex(int fd) {
  MdCtx ctx = NewMd5();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
  }
  return Finish(ctx.get());
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: feed it in bounded blocks.
  constexpr size_t kBlock = 3 * 1024 * 1024;
  size_t o = 0;
  for (size_t i = 0; i < bytes.size(); i += kBlock) {
    size_t n = std::min(kBlock, bytes.size() - i);
    o += static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + o),
        reinterpret_cast<const unsigned char*>(bytes.data() + i), static_cast<int>(n)));
  }
  out.resize(o);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (!IsBlank(c)) compact += c;
  // Empty text passes every check and decodes to an empty string.
  if (compact.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < compact.size() && compact[compact.size() - 1 - pad] == '=') ++pad;
  if (compact.find('=') < compact.size() - pad) return std::nullopt;  // padding only at the end
  std::string out(compact.size() / 4 * 3, '\0');
  // A multiple of 4, so every block holds whole groups of four characters.
  constexpr size_t kBlock = 4 * 1024 * 1024;
  size_t o = 0;
  for (size_t i = 0; i < compact.size(); i += kBlock) {
    size_t n = std::min(kBlock, compact.size() - i);
    int r = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + o),
                            reinterpret_cast<const unsigned char*>(compact.data() + i),
                            static_cast<int>(n));
    if (r < 0) return std::nullopt;
    o += static_cast<size_t>(r);
  }
  // EVP_DecodeBlock yields 3 bytes per 4 characters, padding included, so the pad count is taken
  // off: a last group ending in "==" gives 3 bytes, trimmed to 1.
  out.resize(o - pad);
  return out;
}

}  // namespace crypto
