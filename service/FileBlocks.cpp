/*
 * Reads an open file in 256 KiB blocks. Without md5, one buffer is reused for every read and no
 * thread runs. With md5, blocks go into a pool of slots that grows to at most 32: ReadNext takes a
 * slot that is neither held nor summing, reads into it outside the lock and queues it. The Sum
 * thread takes queued slots in order, digests them and marks them free again. A queued nullptr
 * marks the end. FinishMd5 reads the rest unheld and joins the thread.
 */
#include "service/FileBlocks.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kBlock = 256 * 1024;
// Blocks read ahead of the sum at most: enough that a pause of the caller (a
// vector that regrows, a busy machine that runs it late) does not leave the
// summing thread waiting. They are made as the reading gets ahead, so a
// small file takes few.
constexpr size_t kPool = 32;

// Retries a read that a signal interrupted; any other failure returns -1 with errno.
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
  // Reserving the pool's full size keeps emplace_back from reallocating, so the slot pointers in
  // queue_ and held_ stay valid.
  slots_.reserve(md5 ? kPool : 1);  // slots never move: the summing thread holds them
  slots_.emplace_back().data.reset(new char[kBlock]);
  if (md5) summer_ = std::thread([this] { Sum(); });
}

TFileBlocks::~TFileBlocks() {
  if (!summer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  summer_.join();
}

void TFileBlocks::Sum() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Without a context, blocks are still taken and released so the reader never stalls; the result
  // is then ENOMEM.
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  for (;;) {
    Slot* slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // quit_ is tested before the queue, so the destructor stops the thread even while blocks
      // wait.
      changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      slot = queue_.front();
      queue_.pop_front();
    }
    if (!slot) break;
    // Runs outside the lock while the reader fills other slots; this slot stays untouched because
    // summing is set.
    if (ctx) EVP_DigestUpdate(ctx, slot->data.get(), slot->size);
    std::lock_guard<std::mutex> lock(mutex_);
    slot->summing = false;
    changed_.notify_all();
  }
  if (ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    md5Hex_ = Hex(md, len);
  } else {
    md5Error_ = ENOMEM;
  }
}

TFileBlocks::Slot* TFileBlocks::ReadNext(bool hold, int& error) {
  Slot* slot = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) held_->held = false;
    held_ = nullptr;
    // After the end, each call returns nullptr with the same error.
    if (ended_) {
      error = readError_;
      return nullptr;
    }
    // With all 32 slots queued or held, the reader blocks here until Sum frees one.
    changed_.wait(lock, [&] {
      for (Slot& s : slots_)
        if (!s.held && !s.summing) {
          slot = &s;
          return true;
        }
      return slots_.size() < kPool;
    });
    if (!slot) {
      slots_.emplace_back().data.reset(new char[kBlock]);
      slot = &slots_.back();
    }
  }
  const ssize_t n = ReadSome(fd_, slot->data.get(), kBlock);
  const int readError = n < 0 ? errno : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero bytes or a failure queues the end marker so Sum can finish.
  if (n <= 0) {
    ended_ = true;
    readError_ = error = readError;
    queue_.push_back(nullptr);
    changed_.notify_all();
    return nullptr;
  }
  slot->size = static_cast<size_t>(n);
  slot->summing = true;
  slot->held = hold;
  if (hold) held_ = slot;
  queue_.push_back(slot);
  changed_.notify_all();
  return slot;
}

bool TFileBlocks::ReadPlain(std::string_view& block, int& error) {
  // Each plain read overwrites the block handed out before.
  char* buf = slots_.front().data.get();
  const ssize_t n = ReadSome(fd_, buf, kBlock);
  if (n < 0) error = errno;
  block = std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0;
}

bool TFileBlocks::Next(std::string_view& block, int& error) {
  if (!summer_.joinable()) return ReadPlain(block, error);
  const Slot* slot = ReadNext(true, error);
  if (!slot) return false;
  block = std::string_view(slot->data.get(), slot->size);
  return true;
}

std::string TFileBlocks::FinishMd5(int& error) {
  if (summer_.joinable()) {
    int readError = 0;
    while (ReadNext(false, readError)) {
    }
    summer_.join();
    // A failed read leaves the sum short of the file, so it is dropped.
    if (readError_) {
      md5Error_ = readError_;
      md5Hex_.clear();
    }
  }
  error = md5Error_;
  return md5Hex_;
}
