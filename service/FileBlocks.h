#pragma once
// The bytes of an open file in blocks, read once. When asked, a second thread
// does the reading and sums the MD5 of every byte while the caller works on
// the blocks it has been handed; the caller may stop taking blocks early and
// the sum still covers the whole file.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TFileBlocks {
 public:
  // fd stays owned by the caller and open for this object's life.
  TFileBlocks(int fd, bool md5);
  ~TFileBlocks();
  TFileBlocks(const TFileBlocks&) = delete;
  TFileBlocks& operator=(const TFileBlocks&) = delete;

  // The next block (the one handed out before is given back); false at the
  // end. A failed read gives false with `error` set to its errno.
  bool Next(std::string_view& block, int& error);
  // Takes no more blocks and waits for the sum: 32 upper-case hex digits, or
  // empty text with `error` set when a read failed. Only with md5.
  std::string FinishMd5(int& error);

 private:
  struct Block {
    char* data;
    size_t size;  // 0 marks the end
    int error;
  };
  void Produce();
  bool ReadPlain(std::string_view& block, int& error);

  int fd_;
  std::vector<std::unique_ptr<char[]>> pool_;
  // Summing mode: blocks go from free_ to the reader thread, to ready_, to
  // the caller, and back to free_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char*> free_;
  std::deque<Block> ready_;
  char* held_ = nullptr;  // the block the caller holds
  bool stop_ = false;     // the caller takes no more blocks
  std::thread reader_;
  std::string md5Hex_;
  int md5Error_ = 0;
};
