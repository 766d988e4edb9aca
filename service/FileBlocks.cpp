#include "service/FileBlocks.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kBlock = 256 * 1024;
constexpr size_t kPool = 8;

ssize_t ReadSome(int fd, char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::string Hex(const unsigned char* p, unsigned n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

}  // namespace

TFileBlocks::TFileBlocks(int fd, bool md5) : fd_(fd) {
  for (size_t i = 0; i < (md5 ? kPool : 1); ++i) {
    pool_.emplace_back(new char[kBlock]);
    free_.push_back(pool_.back().get());
  }
  if (md5) reader_ = std::thread([this] { Produce(); });
}

TFileBlocks::~TFileBlocks() {
  int error = 0;
  if (reader_.joinable()) FinishMd5(error);
}

void TFileBlocks::Produce() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  // Once the caller stops taking blocks, the rest is read into this one.
  std::unique_ptr<char[]> own(new char[kBlock]);
  int error = ctx ? 0 : ENOMEM;
  for (;;) {
    char* buf;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !free_.empty(); });
      if (stop_) {
        buf = own.get();
      } else {
        buf = free_.back();
        free_.pop_back();
      }
    }
    const ssize_t n = error ? -1 : ReadSome(fd_, buf, kBlock);
    if (n < 0 && !error) error = errno;
    if (n > 0) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    if (buf != own.get()) {
      if (stop_) {
        free_.push_back(buf);
      } else {
        ready_.push_back({buf, n > 0 ? static_cast<size_t>(n) : 0, n < 0 ? error : 0});
        changed_.notify_all();
      }
    }
    if (n <= 0) break;
  }
  if (ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    if (!error) md5Hex_ = Hex(md, len);
  }
  md5Error_ = error;
}

bool TFileBlocks::ReadPlain(std::string_view& block, int& error) {
  char* buf = free_.front();
  const ssize_t n = ReadSome(fd_, buf, kBlock);
  if (n < 0) error = errno;
  block = std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0;
}

bool TFileBlocks::Next(std::string_view& block, int& error) {
  if (!reader_.joinable()) return ReadPlain(block, error);
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_) {
    free_.push_back(held_);
    held_ = nullptr;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return !ready_.empty(); });
  const Block b = ready_.front();
  ready_.pop_front();
  if (b.size == 0) {
    // The end stays marked for later calls.
    ready_.push_front(b);
    error = b.error;
    return false;
  }
  held_ = b.data;
  block = std::string_view(b.data, b.size);
  return true;
}

std::string TFileBlocks::FinishMd5(int& error) {
  if (!reader_.joinable()) {
    error = md5Error_;
    return md5Hex_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    for (const Block& b : ready_)
      if (b.size) free_.push_back(b.data);
    ready_.clear();
    changed_.notify_all();
  }
  reader_.join();
  error = md5Error_;
  return md5Hex_;
}
