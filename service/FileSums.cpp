#include "service/FileSums.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/Crypto.h"
#include "service/FileBlocks.h"
#include "service/TransferFiles.h"

namespace {

// Comparisons kept before the oldest are forgotten (each is a few bytes).
constexpr size_t kMaxDecisions = 4096;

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

}  // namespace

size_t TTableIndex::Bytes() const {
  return HeapBytes(md5) + HeapBytes(starts) + HeapBytes(weights);
}

size_t TFileSumCache::PairHash::operator()(const std::pair<TFileIdentity, TFileIdentity>& p) const {
  return HashMix(Hash()(p.first), Hash()(p.second));
}

TFileSumCache::TFileSumCache(size_t capacityBytes) : versions_(capacityBytes) {}

std::shared_ptr<const TTableIndex> TFileSumCache::Find(const TFileIdentity& id, bool needIndex) {
  auto index = versions_.Find(id);
  // An entry kept by MD5 only does not serve a table of lines.
  if (index && needIndex && !index->table) return nullptr;
  return index;
}

std::optional<std::string> TFileSumCache::KeptMd5(const TFileIdentity& id) {
  if (auto hit = Find(id, false)) return hit->md5;
  return std::nullopt;
}

std::optional<std::string> TFileSumCache::Md5(int fd) {
  bool busy = false;
  return Sum(fd, true, busy);
}

std::optional<std::string> TFileSumCache::Md5IfIdle(int fd, bool& busy) {
  busy = false;
  return Sum(fd, false, busy);
}

std::optional<std::string> TFileSumCache::Sum(int fd, bool wait, bool& busy) {
  // The sum read now, kept and handed to the turn's waiters (when `turn`)
  // unless the file changed meanwhile; one written just before is handed
  // on but not kept.
  auto read = [&](const TFileIdentity& id, Turns::TTurn* turn) -> std::optional<std::string> {
    const TFileTime start = CoarseNow();
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    ++md5Reads_;
    auto sum = crypto::Md5FdHex(fd);
    if (!sum || IdentityOf(fd) != id) return sum;
    auto index = std::make_shared<TTableIndex>();
    index->md5 = *sum;
    if (VersionSettled(fd, id, start)) versions_.Keep(id, index);
    if (turn) turn->Share(std::move(index));
    return sum;
  };
  auto id = IdentityOf(fd);
  for (int letGo = 0;; ++letGo) {
    if (!id) return std::nullopt;
    if (auto hit = Find(*id, false)) return hit->md5;
    if (letGo >= kTurnsLetGo) return read(*id, nullptr);
    auto turn = wait ? turns_.Take(*id) : turns_.TryTake(*id);
    if (!turn && !wait) {
      busy = true;
      return std::nullopt;
    }
    if (turn) {
      if (auto made = turn->Made()) return made->md5;
      if (auto hit = Find(*id, false)) return hit->md5;
    }
    // Let go with nothing, or the file changed before the turn was taken:
    // the turn to join is that of the version it has now.
    const auto now = IdentityOf(fd);
    if (turn && now == id) return read(*id, &*turn);
    id = now;
  }
}

std::shared_ptr<const TTableIndex> TFileSumCache::Table(int fd, const std::string& fileName,
                                                        TFileIdentity& identity) {
  auto lines = [](std::shared_ptr<const TTableIndex> index) {
    return index && index->Indexed() ? index : nullptr;
  };
  // The file's version now; a caller let go by a turn that handed nothing
  // on (the file changed while it was read) joins the new version's turn.
  auto look = [&] {
    const auto now = IdentityOf(fd);
    if (!now) RaiseOpenError(fileName, errno);
    identity = *now;
  };
  look();
  for (int letGo = 0;;) {
    if (auto hit = Find(identity, true)) return lines(hit);
    // A file written faster than it is read: the caller reads its lines.
    if (letGo >= kTurnsLetGo) return nullptr;
    auto turn = turns_.Take(identity);
    if (!turn) {
      ++letGo;
      look();
      continue;
    }
    // A sum alone, made for Md5, is no index: the next turn reads the lines.
    if (auto made = turn->Made()) {
      if (made->table) return lines(made);
      continue;
    }
    if (auto hit = Find(identity, true)) return lines(hit);
    const TFileIdentity taken = identity;
    look();
    if (identity != taken) {
      ++letGo;
      continue;
    }
    const TFileTime start = CoarseNow();
    std::shared_ptr<TTableIndex> index = BuildIndex(fd, fileName);
    index->table = true;
    // A file written while it was read gives no version. One written just
    // before gives its sum to those waiting, but no line starts: its
    // identity does not pin its bytes.
    if (IdentityOf(fd) != identity) return nullptr;
    if (!VersionSettled(fd, identity, start)) {
      auto sum = std::make_shared<TTableIndex>();
      sum->md5 = index->md5;
      sum->table = true;
      turn->Share(std::move(sum));
      return nullptr;
    }
    versions_.Keep(identity, index);
    turn->Share(index);
    return lines(index);
  }
}

std::optional<TAppendDecision> TFileSumCache::Decision(const TFileIdentity& current,
                                                       const TFileIdentity& earlier) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = decisions_.find({current, earlier});
  if (it == decisions_.end()) return std::nullopt;
  return it->second;
}

void TFileSumCache::KeepDecision(const TFileIdentity& current, const TFileIdentity& earlier,
                                 int earlierFd, TFileTime start, TAppendDecision decision) {
  if (!VersionSettled(earlierFd, earlier, start)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (decisions_.size() >= kMaxDecisions) decisions_.clear();
  decisions_[{current, earlier}] = decision;
}

void TFileSumCache::SetCapacity(size_t capacityBytes) { versions_.SetCapacity(capacityBytes); }

size_t TFileSumCache::Bytes() const { return versions_.Bytes(); }

size_t TFileSumCache::Count() const { return versions_.Count(); }

void TFileSumCache::Clear() {
  versions_.Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  decisions_.clear();
}

TFileSumCache& FileSums() {
  static TFileSumCache cache(256u << 20);
  return cache;
}
