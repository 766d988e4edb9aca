#include "service/FileSums.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/os/Crypto.h"
#include "service/FileBlocks.h"
#include "service/TransferFiles.h"

namespace {

// Comparisons kept before the oldest are forgotten (each is a few bytes).
constexpr size_t kMaxDecisions = 4096;

// Whether c ends a line after `before`: CR does, and LF unless it is the
// second byte of a CR LF.
inline bool IsBreak(char before, char c) { return c == '\r' || (c == '\n' && before != '\r'); }

// The line breaks in [p, end), `before` being the byte before p.
uint64_t CountBreaks(const char* p, const char* end, char before) {
  const size_t n = static_cast<size_t>(end - p);
  if (n == 0) return 0;
  uint64_t count = IsBreak(before, p[0]);
  size_t i = 1;
#if defined(__SSE2__)
  // Each 16 bytes against the 16 before them by one: a byte counts -1 in
  // its lane of `sum` when it is a break, and the lanes are added up before
  // one can overflow.
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i sum = zero;
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i before16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
      const __m128i breaks =
          _mm_or_si128(_mm_cmpeq_epi8(v, cr),
                       _mm_andnot_si128(_mm_cmpeq_epi8(before16, cr), _mm_cmpeq_epi8(v, lf)));
      sum = _mm_sub_epi8(sum, breaks);
    }
    const __m128i halves = _mm_sad_epu8(sum, zero);
    count += static_cast<uint64_t>(_mm_cvtsi128_si32(halves)) +
             static_cast<uint64_t>(_mm_extract_epi16(halves, 4));
  }
#endif
  for (; i < n; ++i) count += IsBreak(p[i - 1], p[i]);
  return count;
}

// Builds the index of a table from its bytes, block by block: a line ends at
// CR LF, CR or LF, and a final line break adds no empty line. Only the line
// breaks are counted, and a mark is made once every kTableMarkBytes, so it
// holds no line and takes a few bytes per step of the file.
class TIndexBuilder {
 public:
  TIndexBuilder(TTableIndex& index, uint64_t size) : index_(index) {
    index_.marks.reserve(static_cast<size_t>(size / kTableMarkBytes + 2));
  }

  // False when the file is UTF-16: such a file is not indexed.
  bool Start(std::string_view first) {
    if (first.substr(0, 3) == "\xEF\xBB\xBF") {
      index_.encoding = TTableEncoding::Utf8;
      skip_ = 3;
    } else if (first.size() >= 2 && ((first[0] == '\xFF' && first[1] == '\xFE') ||
                                     (first[0] == '\xFE' && first[1] == '\xFF'))) {
      return false;
    }
    Mark(skip_);
    return true;
  }

  void Add(std::string_view block) {
    const char* p = block.data() + std::exchange(skip_, 0);  // the byte-order mark
    const char* const end = block.data() + block.size();
    while (p != end) {
      const uint64_t at = blockOffset_ + static_cast<uint64_t>(p - block.data());
      if (at < due_) {
        const char* stop = end - p > static_cast<ptrdiff_t>(due_ - at) ? p + (due_ - at) : end;
        Count(p, stop);
        p = stop;
        continue;
      }
      // A mark is due: at the start of the line after the next line break,
      // once the block shows where that is (not after a CR that ends it).
      const char* brk =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!brk) brk = end;
      if (const void* cr = std::memchr(p, '\r', static_cast<size_t>(brk - p)))
        brk = static_cast<const char*>(cr);
      if (brk == end || (*brk == '\r' && brk + 1 == end)) {
        Count(p, end);
        break;
      }
      const char* next = brk + 1 + (*brk == '\r' && brk[1] == '\n');
      Count(p, next);
      p = next;
      Mark(blockOffset_ + static_cast<uint64_t>(p - block.data()));
    }
    blockOffset_ += block.size();
  }

  void Finish() {
    // A last line without a line break.
    if (!IsLineEnd(last_)) ++lines_;
    index_.lines = static_cast<size_t>(lines_);
    // A mark at the very end starts no line.
    if (index_.marks.size() > 1 && index_.marks.back().line >= lines_) index_.marks.pop_back();
    index_.marks.shrink_to_fit();
  }

 private:
  static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
  void Count(const char* p, const char* end) {
    if (p == end) return;
    lines_ += CountBreaks(p, end, last_);
    last_ = end[-1];
  }
  void Mark(uint64_t offset) {
    index_.marks.push_back({offset, lines_});
    due_ = (offset / kTableMarkBytes + 1) * kTableMarkBytes;
  }

  TTableIndex& index_;
  size_t skip_ = 0;
  uint64_t blockOffset_ = 0;  // file offset of the block being added
  uint64_t due_ = 0;          // where the next mark is due
  uint64_t lines_ = 0;        // line breaks counted so far
  char last_ = '\n';          // the last byte counted (none: as after a line)
};

// Reads the whole file from its start: its MD5 (summed on a second thread
// while the lines are indexed) and, unless it is UTF-16, its line index.
std::shared_ptr<TTableIndex> BuildIndex(int fd, const std::string& fileName) {
  if (::lseek(fd, 0, SEEK_SET) != 0) RaiseOpenError(fileName, errno);
  auto index = std::make_shared<TTableIndex>();
  const auto id = IdentityOf(fd);
  TIndexBuilder builder(*index, id ? id->size : 0);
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
    index->marks.clear();
    index->marks.shrink_to_fit();
  }
  index->md5 = blocks.FinishMd5(error);
  if (error) RaiseOpenError(fileName, error);
  return index;
}

}  // namespace

const TTableIndex::TMark& TTableIndex::MarkBefore(size_t line) const {
  auto after = std::upper_bound(marks.begin(), marks.end(), line,
                                [](size_t l, const TMark& m) { return l < m.line; });
  return *(after == marks.begin() ? after : after - 1);
}

size_t TTableIndex::Bytes() const { return HeapBytes(md5) + HeapBytes(marks); }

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
