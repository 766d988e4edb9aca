#include "service/FileSums.h"

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/Crypto.h"
#include "service/FileBlocks.h"
#include "service/TransferFiles.h"

namespace {

// Entries beside the index: the identity, its list node and the map's own.
constexpr size_t kEntryOverhead = 160;
// Comparisons kept before the oldest are forgotten (each is a few bytes).
constexpr size_t kMaxDecisions = 4096;

size_t Mix(size_t seed, uint64_t v) {
  return seed ^ (std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Builds the index of a table from its bytes, block by block: a line ends at
// CR LF, CR or LF, and a final line break adds no empty line.
class TIndexBuilder {
 public:
  explicit TIndexBuilder(TTableIndex& index) : index_(index) {}

  // False when the file is UTF-16: such a file is not indexed.
  bool Start(std::string_view first) {
    if (first.substr(0, 3) == "\xEF\xBB\xBF") {
      index_.encoding = TTableEncoding::Utf8;
      skip_ = 3;
    } else if (first.size() >= 2 && ((first[0] == '\xFF' && first[1] == '\xFE') ||
                                     (first[0] == '\xFE' && first[1] == '\xFF'))) {
      return false;
    }
    index_.starts.push_back(skip_);
    index_.weights.push_back(0);
    return true;
  }

  void Add(std::string_view block) {
    const char* p = block.data() + std::exchange(skip_, 0);  // the byte-order mark
    const char* const end = block.data() + block.size();
    if (afterCr_ && p != end) {
      afterCr_ = false;
      if (*p == '\n') {
        ++p;
        ++index_.starts.back();
      }
    }
    const char* cr = nullptr;  // the next CR at or after p, or end
    const char* lf = nullptr;  // the next LF at or after p, or end
    while (p != end) {
      if (!cr || cr < p) cr = Find(p, end, '\r');
      if (!lf || lf < p) lf = Find(p, end, '\n');
      const char* brk = cr < lf ? cr : lf;
      if (brk == end) {
        carry_.append(p, static_cast<size_t>(end - p));
        break;
      }
      std::string_view line(p, static_cast<size_t>(brk - p));
      if (!carry_.empty()) {
        carry_.append(line);
        line = carry_;
      }
      p = brk + 1;
      if (*brk == '\r') {
        if (p == end)
          afterCr_ = true;
        else if (*p == '\n')
          ++p;
      }
      EndLine(line, Position(block, p));
    }
    blockOffset_ += block.size();
  }

  void Finish() {
    if (!carry_.empty()) EndLine(carry_, blockOffset_);
  }

 private:
  static const char* Find(const char* p, const char* end, char c) {
    const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
  }
  uint64_t Position(std::string_view block, const char* p) const {
    return blockOffset_ + static_cast<uint64_t>(p - block.data());
  }
  void EndLine(std::string_view line, uint64_t next) {
    const uint64_t weight = DecodedCharCount(index_.encoding, line) + 2;
    index_.weights.push_back(index_.weights.back() + weight);
    index_.starts.push_back(next);
    carry_.clear();
  }

  TTableIndex& index_;
  size_t skip_ = 0;
  uint64_t blockOffset_ = 0;  // file offset of the block being added
  std::string carry_;         // a line begun in an earlier block
  bool afterCr_ = false;      // the last block ended in CR
};

// Reads the whole file from its start: its MD5 (summed on a second thread
// while the lines are indexed) and, unless it is UTF-16, its line index.
std::shared_ptr<TTableIndex> BuildIndex(int fd, const std::string& fileName) {
  if (::lseek(fd, 0, SEEK_SET) != 0) RaiseOpenError(fileName, errno);
  auto index = std::make_shared<TTableIndex>();
  TIndexBuilder builder(*index);
  TFileBlocks blocks(fd, true);
  std::string_view block;
  int error = 0;
  bool indexing = true, first = true;
  while (blocks.Next(block, error)) {
    if (first) indexing = builder.Start(block);
    first = false;
    if (indexing) builder.Add(block);
  }
  if (first) indexing = builder.Start({});
  if (error) RaiseOpenError(fileName, error);
  if (indexing) {
    builder.Finish();
  } else {
    index->starts.clear();
    index->weights.clear();
  }
  index->md5 = blocks.FinishMd5(error);
  if (error) RaiseOpenError(fileName, error);
  return index;
}

// A version read from `startNs` on names its bytes only when the file was
// last written before that: a later write in the same clock tick could keep
// size and times. Times in whole seconds come from a file system that cuts
// them, so such a file must be two seconds old.
bool Settled(const TFileIdentity& id, int64_t startNs) {
  const int64_t stamp = std::max(id.modifiedNs, id.changedNs);
  const bool wholeSeconds = id.modifiedNs % 1000000000 == 0 && id.changedNs % 1000000000 == 0;
  return stamp < startNs - (wholeSeconds ? 2000000000 : 0);
}

}  // namespace

int64_t CoarseNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TFileIdentity IdentityOf(const struct stat& st) {
  TFileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

std::optional<TFileIdentity> IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

size_t TTableIndex::Bytes() const {
  return md5.capacity() + (starts.capacity() + weights.capacity()) * sizeof(uint64_t) +
         kEntryOverhead;
}

size_t TFileSumCache::Hash::operator()(const TFileIdentity& id) const {
  size_t h = 0;
  for (uint64_t v : {id.device, id.inode, id.size, static_cast<uint64_t>(id.modifiedNs),
                     static_cast<uint64_t>(id.changedNs)})
    h = Mix(h, v);
  return h;
}

size_t TFileSumCache::PairHash::operator()(
    const std::pair<TFileIdentity, TFileIdentity>& p) const {
  return Mix(Hash()(p.first), Hash()(p.second));
}

TFileSumCache::TFileSumCache(size_t capacityBytes) : capacity_(capacityBytes) {}

std::shared_ptr<const TTableIndex> TFileSumCache::Find(const TFileIdentity& id, bool needIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  // An entry kept by MD5 only does not serve a table of lines.
  const auto& index = it->second.first;
  if (needIndex && !index->table) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second.second);
  return index;
}

void TFileSumCache::Keep(const TFileIdentity& id, std::shared_ptr<const TTableIndex> index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    bytes_ -= it->second.first->Bytes();
    lru_.erase(it->second.second);
    entries_.erase(it);
  }
  const size_t size = index->Bytes();
  if (size > capacity_) return;  // larger than the whole cache: not kept
  lru_.push_front(id);
  entries_.emplace(id, std::make_pair(std::move(index), lru_.begin()));
  bytes_ += size;
  Trim();
}

void TFileSumCache::Trim() {
  while (bytes_ > capacity_ && !lru_.empty()) {
    auto it = entries_.find(lru_.back());
    bytes_ -= it->second.first->Bytes();
    entries_.erase(it);
    lru_.pop_back();
  }
}

std::optional<std::string> TFileSumCache::Md5(int fd) {
  const auto before = IdentityOf(fd);
  if (!before) return std::nullopt;
  if (auto hit = Find(*before, false)) return hit->md5;
  const int64_t start = CoarseNowNs();
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  auto sum = crypto::Md5FdHex(fd);
  if (!sum) return sum;
  if (IdentityOf(fd) == before && Settled(*before, start)) {
    auto index = std::make_shared<TTableIndex>();
    index->md5 = *sum;
    Keep(*before, std::move(index));
  }
  return sum;
}

std::shared_ptr<const TTableIndex> TFileSumCache::Table(int fd, const std::string& fileName,
                                                        TFileIdentity& identity) {
  const auto before = IdentityOf(fd);
  if (!before) RaiseOpenError(fileName, errno);
  identity = *before;
  if (auto hit = Find(identity, true)) return hit;
  const std::shared_ptr<std::mutex> reading = ReadingLock(identity);
  std::lock_guard<std::mutex> one(*reading);
  struct Done {
    TFileSumCache* cache;
    const TFileIdentity& id;
    const std::shared_ptr<std::mutex>& lock;
    ~Done() { cache->ReadingDone(id, lock); }
  } done{this, identity, reading};
  if (auto hit = Find(identity, true)) return hit;
  const int64_t start = CoarseNowNs();
  std::shared_ptr<TTableIndex> index = BuildIndex(fd, fileName);
  index->table = true;
  // A file written while (or just before) it was read gives no version.
  if (IdentityOf(fd) != before || !Settled(identity, start)) return nullptr;
  Keep(identity, index);
  return index;
}

std::shared_ptr<std::mutex> TFileSumCache::ReadingLock(const TFileIdentity& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = reading_[id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void TFileSumCache::ReadingDone(const TFileIdentity& id, const std::shared_ptr<std::mutex>& lock) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = reading_.find(id);
  if (it != reading_.end() && it->second == lock) reading_.erase(it);
}

std::optional<TAppendDecision> TFileSumCache::Decision(const TFileIdentity& current,
                                                       const TFileIdentity& earlier) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = decisions_.find({current, earlier});
  if (it == decisions_.end()) return std::nullopt;
  return it->second;
}

void TFileSumCache::KeepDecision(const TFileIdentity& current, const TFileIdentity& earlier,
                                 int64_t startNs, TAppendDecision decision) {
  if (!Settled(earlier, startNs)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (decisions_.size() >= kMaxDecisions) decisions_.clear();
  decisions_[{current, earlier}] = decision;
}

void TFileSumCache::SetCapacity(size_t capacityBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = capacityBytes;
  Trim();
}

size_t TFileSumCache::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

size_t TFileSumCache::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void TFileSumCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  lru_.clear();
  decisions_.clear();
  bytes_ = 0;
}

TFileSumCache& FileSums() {
  static TFileSumCache cache(256u << 20);
  return cache;
}
