#pragma once
// The bytes of an open file in blocks, read once. When asked, the MD5 of
// every byte is summed on a second thread: the caller's thread reads each
// block and hands it to the summing thread, which works on the same bytes
// while the caller goes on with them, so the sum costs no more than summing
// alone. The caller may stop taking blocks early and the sum still covers
// the whole file.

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
  // Stops summing without reading the rest of the file.
  ~TFileBlocks();
  TFileBlocks(const TFileBlocks&) = delete;
  TFileBlocks& operator=(const TFileBlocks&) = delete;

  // The next block (the one handed out before is given back); false at the
  // end. A failed read gives false with `error` set to its errno.
  bool Next(std::string_view& block, int& error);
  // Takes no more blocks, reads and sums the rest of the file and waits for
  // the sum: 32 upper-case hex digits, or empty text with `error` set when a
  // read failed. Only with md5.
  std::string FinishMd5(int& error);

 private:
  // A block buffer: free when the caller holds it no longer and it is not
  // waiting to be summed or being summed.
  struct Slot {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    bool held = false;
    bool summing = false;
  };
  // Reads the next block into a free slot and queues it for summing; the
  // caller holds it when `hold`. nullptr at the end of the file or when the
  // read failed (error set).
  Slot* ReadNext(bool hold, int& error);
  void Sum();
  bool ReadPlain(std::string_view& block, int& error);

  int fd_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot*> queue_;  // blocks to sum in order; nullptr ends the file
  Slot* held_ = nullptr;     // the block the caller holds
  bool ended_ = false;       // the end (or a failed read) was reached
  int readError_ = 0;
  bool quit_ = false;  // the sum is no longer wanted
  std::thread summer_;
  std::string md5Hex_;
  int md5Error_ = 0;
};
