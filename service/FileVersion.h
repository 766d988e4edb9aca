#pragma once
// A file's version, for what the service keeps per version of a file it has
// read whole (checksums, line indexes, app texts): the identity that names
// the version, the rule for when a reading may be kept under it, the turn
// that makes requests for the same new version wait for its one reading
// instead of repeating it, and what a kept entry costs. Every function may
// be called from any thread.

#include <sys/stat.h>

#include <compare>
#include <condition_variable>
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

// A file time as the file system gives it: seconds since 1970 (negative
// before) and nanoseconds, compared as a pair, so every time a file system
// can store is told exactly.
struct TFileTime {
  int64_t sec = 0, nsec = 0;
  auto operator<=>(const TFileTime&) const = default;
};

// Device, inode, size, modification and change time with nanoseconds: a
// file written or replaced gets a new identity.
struct TFileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  TFileTime modified, changed;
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
// Now, by the coarse clock that file times are taken from.
TFileTime CoarseNow();

// What a file system's time stamps prove, by its statfs type: Local ones
// are Fine, and the change time is this machine's clock at every change, set
// by the kernel, which nothing can set back (ext4, XFS, Btrfs, tmpfs,
// overlay); Fine stamps come from this machine's clock in its ticks (or
// whole seconds); Coarse ones are cut to steps of up to two seconds (FAT,
// exFAT, HFS); Foreign ones come from another machine's clock, or from a
// program that may set them as it likes (network file systems, FUSE).
enum class TStamps { Local, Fine, Coarse, Foreign };
TStamps StampsOfType(int64_t statfsType);
// The stamps of the file system holding the open file; Foreign when it
// cannot be told.
TStamps StampsOf(int fd);

// Tests only: while one lives, StampsOf answers `stamps` for every file.
class TStampsOverride {
 public:
  explicit TStampsOverride(TStamps stamps);
  ~TStampsOverride();
  TStampsOverride(const TStampsOverride&) = delete;
  TStampsOverride& operator=(const TStampsOverride&) = delete;
};

// Whether a reading of the version begun at `start` (CoarseNow) may be
// kept as the version's: only when the file was last written before the
// reading began, since a later write within the same stamp could keep size
// and times. Where stamps are Local the change time alone dates the last
// write (a modification time set ahead proves nothing); elsewhere the later
// of both does, and a stamp ahead of the clock never settles. Stamps in
// whole seconds, and Coarse ones, must be two seconds older; Foreign ones
// five minutes, for a clock running behind this one by less than that.
bool VersionSettled(const TFileIdentity& id, TFileTime start, TStamps stamps);
// As above, for the open file the identity was taken from.
bool VersionSettled(int fd, const TFileIdentity& id, TFileTime start);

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

// Times a caller of TVersionTurns is let go without a result before it reads
// the file on its own, without a turn: a file written faster than it can be
// read does not hold its callers for ever.
inline constexpr int kTurnsLetGo = 2;

// One making at a time per version (and whatever else the key names): the
// first caller to take the turn makes what the version gives; callers that
// ask meanwhile wait, and then take what the holder handed on (Share). When
// it handed on nothing (the file changed while it was read, or the reading
// failed), they are let go without a turn: each looks at its file again and
// takes the turn of the version it has now, so waiters whose file changed
// meet on the new version's one making. What is handed on goes to the
// callers that waited on that turn and no further: a version whose result
// may not be kept is still made once per turn, never once per caller.
template <class T, class Key = TFileIdentity, class Hash = TFileIdentityHash>
class TVersionTurns {
  struct TLine;

 public:
  class TTurn {
   public:
    TTurn(TTurn&& other) noexcept
        : owner_(other.owner_),
          key_(other.key_),
          line_(std::move(other.line_)),
          made_(std::move(other.made_)) {}
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn() {
      if (line_) owner_->End(key_, *line_, std::move(made_));
    }

    // What the holder of the turn waited on made and handed on; nullptr
    // when the turn is the caller's, to make it.
    std::shared_ptr<const T> Made() const { return line_ ? nullptr : made_; }
    // Hands what this turn made to those waiting on it (held turns only).
    void Share(std::shared_ptr<const T> made) {
      if (line_) made_ = std::move(made);
    }

   private:
    friend class TVersionTurns;
    TTurn(TVersionTurns& owner, const Key& key, std::shared_ptr<TLine> line)
        : owner_(&owner), key_(key), line_(std::move(line)) {}
    explicit TTurn(std::shared_ptr<const T> made) : made_(std::move(made)) {}

    TVersionTurns* owner_ = nullptr;
    Key key_{};
    std::shared_ptr<TLine> line_;  // held turns only
    std::shared_ptr<const T> made_;
  };

  // Waits while another holds this version's turn: then what that turn
  // handed on, or nothing when it handed on nothing (the caller looks at its
  // file again and takes the turn of the version it finds).
  std::optional<TTurn> Take(const Key& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<TLine> line = LineOf(key);
    if (line->held) {
      const uint64_t arrived = line->ended;
      ++line->waiting;
      line->moved.wait(lock, [&] { return line->ended > arrived; });
      --line->waiting;
      std::shared_ptr<const T> made;
      if (line->sharedBy > arrived) {
        made = line->shared;
        if (--line->owed == 0) line->shared.reset();
      }
      if (!line->held && line->waiting == 0) lines_.erase(key);
      if (!made) return std::nullopt;
      return TTurn(std::move(made));
    }
    line->held = true;
    return TTurn(*this, key, std::move(line));
  }

  // The turn when nobody holds this version's; nothing (at once) when
  // another does.
  std::optional<TTurn> TryTake(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<TLine> line = LineOf(key);
    if (line->held) return std::nullopt;
    line->held = true;
    return TTurn(*this, key, std::move(line));
  }

  // Callers waiting on the version's turn now.
  size_t Waiting(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lines_.find(key);
    return it == lines_.end() ? 0 : it->second->waiting;
  }

 private:
  // The callers of one version, while any holds or waits for its turn.
  struct TLine {
    std::condition_variable moved;
    bool held = false;
    size_t waiting = 0;
    uint64_t ended = 0;     // turns ended so far
    uint64_t sharedBy = 0;  // the turn that handed on `shared` (0: none)
    size_t owed = 0;        // waiters that have still to take it
    std::shared_ptr<const T> shared;
  };

  std::shared_ptr<TLine> LineOf(const Key& key) {
    auto& line = lines_[key];
    if (!line) line = std::make_shared<TLine>();
    return line;
  }

  void End(const Key& key, TLine& line, std::shared_ptr<const T> made) {
    std::lock_guard<std::mutex> lock(mutex_);
    line.held = false;
    ++line.ended;
    if (line.waiting == 0) {
      lines_.erase(key);
      return;
    }
    if (made) {
      line.shared.swap(made);  // the one it replaces is let go outside the lock
      line.sharedBy = line.ended;
      line.owed = line.waiting;
    }
    line.moved.notify_all();
  }

  mutable std::mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<TLine>, Hash> lines_;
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
  // for the same new version and variant wait for the one making it and are
  // handed its text; a text is kept only when the file kept its version
  // while read and was written before (VersionSettled). nullptr when make
  // gave nothing.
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
  TVersionTurns<TText, TKey, THash> turns_;
};

// The service's one store of texts sent per file version (128 MiB): table
// chunks and files in Base64, and where a table's chunks end. The variant's
// first value names the kind.
TVersionTexts& SentTexts();
enum TSentKind : uint64_t { kSentChunk = 1, kSentFile = 2, kSentChunkLines = 3 };
