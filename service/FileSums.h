#pragma once
// What the service learns by reading a whole file, kept per file version so
// it is read once: the MD5 of any file it sends a checksum of, and for table
// files the line index that lets a chunk read only the bytes from the index
// entry nearest before it to its end.
//
// A version is the file's identity (FileVersion): a file written or replaced
// gets a new one, and the old entry is never served for it. The cache is bounded by bytes and
// drops the least recently used versions. Every member may be called from any
// thread; the entries handed out are immutable and stay valid while held.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/FileVersion.h"
#include "service/TableFile.h"

// Bytes of a table between one entry of its line index and the next, about:
// the index costs a few bytes per step of the file whatever its lines.
inline constexpr uint64_t kTableMarkBytes = 64 * 1024;

// One version of a table file, read once.
struct TTableIndex {
  std::string md5;     // 32 upper-case hex digits of every byte
  bool table = false;  // read as a table (else kept by MD5 only)
  TTableEncoding encoding = TTableEncoding::Ansi;
  // A line start and the line's number there.
  struct TMark {
    uint64_t offset = 0, line = 0;
  };
  // The first line's start, then the start of the line after the first line
  // break at or after each multiple of kTableMarkBytes past the last mark, in
  // file order. Empty for a file kept by MD5 only (UTF-16 tables are read as a
  // whole each time).
  std::vector<TMark> marks;
  size_t lines = 0;

  bool Indexed() const { return !marks.empty(); }
  size_t Lines() const { return lines; }
  // The last mark at or before line `line`.
  const TMark& MarkBefore(size_t line) const;
  // The heap blocks it holds (TVersionCache adds its own).
  size_t Bytes() const;
};

// Whether a table version holds an earlier one followed by more lines.
struct TAppendDecision {
  bool append = false;
  size_t earlierLines = 0;
};

class TFileSumCache {
 public:
  explicit TFileSumCache(size_t capacityBytes);

  // The MD5 of the open file's bytes (32 upper-case hex digits), read from
  // its start when not kept; callers asking for a version being read wait
  // for that one reading. nullopt (errno set) when a read fails. A file
  // written while or just before it was read is summed but not kept.
  std::optional<std::string> Md5(int fd);
  // As Md5, but when another caller is reading this version, answers
  // nothing at once and sets `busy` (the sum can be asked for again later).
  std::optional<std::string> Md5IfIdle(int fd, bool& busy);
  // The MD5 kept for a version, if any (nothing is read).
  std::optional<std::string> KeptMd5(const TFileIdentity& id);

  // The index of the open table file, read from its start when not kept;
  // callers asking for a version being read wait for that one reading.
  // nullptr when the lines cannot be served from an index: the file is
  // UTF-16, or was written while or just before it was read (its identity
  // then does not pin its bytes). Raises EFOpenError naming
  // fileName when a read fails. The identity it belongs to is returned
  // through `identity`; the caller checks, after reading its lines, that the
  // file still has it.
  std::shared_ptr<const TTableIndex> Table(int fd, const std::string& fileName,
                                           TFileIdentity& identity);

  // A comparison of a table version with an earlier one, when made before.
  std::optional<TAppendDecision> Decision(const TFileIdentity& current,
                                          const TFileIdentity& earlier);
  // Keeps a comparison whose reading began at `start` (CoarseNow), unless
  // the earlier file (open as earlierFd) was written just before. `current`
  // must be a kept version.
  void KeepDecision(const TFileIdentity& current, const TFileIdentity& earlier, int earlierFd,
                    TFileTime start, TAppendDecision decision);

  void SetCapacity(size_t capacityBytes);
  size_t Bytes() const;
  size_t Count() const;
  // Whole files read for their MD5 alone so far.
  size_t Md5Reads() const { return md5Reads_.load(); }
  void Clear();

 private:
  using Hash = TFileIdentityHash;
  using Turns = TVersionTurns<TTableIndex>;

  std::shared_ptr<const TTableIndex> Find(const TFileIdentity& id, bool needIndex);
  std::optional<std::string> Sum(int fd, bool wait, bool& busy);

  TVersionCache<TTableIndex> versions_;
  Turns turns_;
  std::atomic<size_t> md5Reads_{0};
  std::mutex mutex_;  // decisions_
  struct PairHash {
    size_t operator()(const std::pair<TFileIdentity, TFileIdentity>& p) const;
  };
  std::unordered_map<std::pair<TFileIdentity, TFileIdentity>, TAppendDecision, PairHash> decisions_;
};

// The service's one cache (256 MiB).
TFileSumCache& FileSums();
