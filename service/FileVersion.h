#pragma once
// A file's version, for what the service keeps per version of a file it has
// read whole (checksums, line indexes, app texts): the identity that names
// the version, the rule for when a reading may be kept under it, the turn
// that makes requests for the same new version wait for its one reading
// instead of repeating it, and what a kept entry costs. Every function may
// be called from any thread.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Device, inode, size, modification and change time with nanoseconds: a
// file written or replaced gets a new identity.
struct TFileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const TFileIdentity&) const = default;
};

struct TFileIdentityHash {
  size_t operator()(const TFileIdentity& id) const;
};

// Mixes one more value into a hash.
size_t HashMix(size_t seed, uint64_t v);

TFileIdentity IdentityOf(const struct stat& st);
// The identity of an open file; nullopt when fstat fails.
std::optional<TFileIdentity> IdentityOf(int fd);
// Now, by the coarse clock that file times are taken from (nanoseconds).
int64_t CoarseNowNs();

// Whether a reading begun at startNs (CoarseNowNs) may be kept as the
// version's: only when the file was last written before the reading began,
// since a later write in the same clock tick could keep size and times.
// Times in whole seconds come from a file system that cuts them, so such a
// file must be two seconds old.
bool VersionSettled(const TFileIdentity& id, int64_t startNs);

// What a heap block asked for with n bytes takes from the allocator: its
// header and rounding (0 for none).
constexpr size_t HeapBlock(size_t n) {
  if (n == 0) return 0;
  const size_t block = (n + sizeof(size_t) + 15) & ~size_t{15};
  return block < 32 ? 32 : block;
}
// The heap block of a string's characters (none while held inline).
size_t HeapBytes(const std::string& s);
// The heap block of a vector's elements (not what they hold).
template <class V>
size_t HeapBytes(const std::vector<V>& v) {
  return HeapBlock(v.capacity() * sizeof(V));
}
// The block of an object made by std::make_shared, with its counts.
template <class T>
constexpr size_t SharedBlock() {
  return HeapBlock(2 * sizeof(void*) + sizeof(T));
}

// One reading at a time per version: the first to take a turn reads, later
// ones wait in Take until it is done and then look again for what it kept.
class TVersionTurns {
 public:
  class TTurn {
   public:
    TTurn(TTurn&&) = default;
    ~TTurn();

   private:
    friend class TVersionTurns;
    TTurn(TVersionTurns& owner, const TFileIdentity& id, std::shared_ptr<std::mutex> lock,
          std::unique_lock<std::mutex> held);
    TVersionTurns* owner_;
    TFileIdentity id_;
    std::shared_ptr<std::mutex> lock_;
    std::unique_lock<std::mutex> held_;
  };

  // Waits while another reads this version.
  TTurn Take(const TFileIdentity& id);
  // The turn when nobody reads this version; nothing (at once) when another does.
  std::optional<TTurn> TryTake(const TFileIdentity& id);

 private:
  std::shared_ptr<std::mutex> LockOf(const TFileIdentity& id);

  std::mutex mutex_;
  std::unordered_map<TFileIdentity, std::shared_ptr<std::mutex>, TFileIdentityHash> reading_;
};

// Entries kept per version, bounded by what they cost (T::Bytes(), the heap
// blocks an entry holds, plus the entry's own block, made by
// std::make_shared, and the cache's nodes for it): the least recently used
// are dropped. The entries are immutable and stay valid while held, also
// once dropped.
template <class T, class Key = TFileIdentity, class Hash = TFileIdentityHash>
class TVersionCache {
 public:
  explicit TVersionCache(size_t capacityBytes) : capacity_(capacityBytes) {}

  std::shared_ptr<const T> Find(const Key& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second.second);
    return it->second.first;
  }

  // Keeps (or replaces) the version's entry; one larger than the whole
  // cache is not kept.
  void Keep(const Key& id, std::shared_ptr<const T> entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
      bytes_ -= Cost(*it->second.first);
      lru_.erase(it->second.second);
      entries_.erase(it);
    }
    const size_t size = Cost(*entry);
    if (size > capacity_) return;
    lru_.push_front(id);
    entries_.emplace(id, std::make_pair(std::move(entry), lru_.begin()));
    bytes_ += size;
    Trim();
  }

  void SetCapacity(size_t capacityBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacityBytes;
    Trim();
  }
  size_t Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    lru_.clear();
    bytes_ = 0;
  }

 private:
  using Lru = std::list<Key>;
  using Value = std::pair<std::shared_ptr<const T>, typename Lru::iterator>;

  // An entry's cost: its heap blocks, its own block, the list's node, the
  // map's node (with its link and hash) and its share of the map's buckets
  // (one to two per entry).
  static size_t Cost(const T& entry) {
    constexpr size_t kNodes = SharedBlock<T>() + HeapBlock(2 * sizeof(void*) + sizeof(Key)) +
                              HeapBlock(2 * sizeof(void*) + sizeof(std::pair<const Key, Value>)) +
                              2 * sizeof(void*);
    return entry.Bytes() + kNodes;
  }

  void Trim() {
    while (bytes_ > capacity_ && !lru_.empty()) {
      auto it = entries_.find(lru_.back());
      bytes_ -= Cost(*it->second.first);
      entries_.erase(it);
      lru_.pop_back();
    }
  }

  mutable std::mutex mutex_;
  size_t capacity_;
  size_t bytes_ = 0;
  Lru lru_;  // most recently used first
  std::unordered_map<Key, Value, Hash> entries_;
};

// Texts made from one version of a file, such as an answer's part that
// every request for that version sends alike, kept per version and variant
// (a chunk's lines, a coding rule).
class TVersionTexts {
 public:
  struct TKey {
    TFileIdentity id;
    uint64_t variant[4] = {};
    bool operator==(const TKey&) const = default;
  };
  explicit TVersionTexts(size_t capacityBytes) : texts_(capacityBytes) {}

  // The text of the open file's version `id` and the variant: kept, or
  // made by `make` (which reads the file and returns nullopt when it cannot
  // make it). `id` is the identity the caller's own reading of the file
  // (its index, its plan) was taken with, so a text is always made from the
  // version that keys it: when the file no longer has it, nullptr. Requests
  // for the same new version wait for the one making it; a text is kept only
  // when the file kept its version while read and was written before
  // (VersionSettled). nullptr when make gave nothing.
  std::shared_ptr<const std::string> Get(int fd, const TFileIdentity& id,
                                         std::initializer_list<uint64_t> variant,
                                         const std::function<std::optional<std::string>()>& make);
  size_t Bytes() const { return texts_.Bytes(); }
  size_t Count() const { return texts_.Count(); }
  void Clear() { texts_.Clear(); }

 private:
  struct TText {
    std::string text;
    size_t Bytes() const { return HeapBytes(text); }
  };
  struct THash {
    size_t operator()(const TKey& key) const;
  };
  TVersionCache<TText, TKey, THash> texts_;
  TVersionTurns turns_;
};

// The service's one store of texts sent per file version (128 MiB): table
// chunks and files in Base64. The variant's first value names the kind.
TVersionTexts& SentTexts();
enum TSentKind : uint64_t { kSentChunk = 1, kSentFile = 2 };
