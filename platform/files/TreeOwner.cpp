// Giving a folder tree to an account: files in place only where no one but
// root can have put them, else as copies; folders last.

#include "platform/files/TreeOwner.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/files/Paths.h"

namespace platform {
namespace {

// A descriptor closed at the end of its scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int get() const { return fd; }
  bool ok() const { return fd >= 0; }
};

std::atomic<int> g_hardlinksOverride{-1};

// No one but root may add, remove or rename its entries.
bool ClosedFolder(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SameTimes(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when another process holds a lock on the open file (SQLite keeps
// one on a database and its -shm for as long as it has them open).
bool LockedByOthers(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Calls each(at, length) for every run of data in the file open as fd that
// starts below `size`, holes left out, up to `size`; false when `each` is,
// or with errno set. A file system that cannot tell holes (EINVAL) gives
// one run.
template <typename Each>
bool ForEachDataRun(int fd, off_t size, Each each) {
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    off_t hole = size;
    if (data < 0 && errno == ENXIO) return true;  // nothing but a hole past `at`
    if (data < 0 && errno == EINVAL)
      data = at;
    else if (data < 0 || (data < size && (hole = ::lseek(fd, data, SEEK_HOLE)) < 0))
      return false;
    if (data >= size) return true;
    hole = std::min(hole, size);
    if (!each(data, hole - data)) return false;
    at = hole;
  }
  return true;
}

// The bytes users other than root may still write on the file system of
// the open file fd, and its block size; false with errno set.
bool RoomForUsers(int fd, uint64_t* room, uint64_t* block) {
  struct statvfs vfs;
  if (::fstatvfs(fd, &vfs) != 0) return false;
  *block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (*block == 0) *block = 1;
  *room = uint64_t{vfs.f_bavail} * *block;
  return true;
}

// `bytes` rounded up to whole blocks.
uint64_t InBlocks(uint64_t bytes, uint64_t block) { return (bytes + block - 1) / block * block; }

// Writes all n bytes at `at`; false with errno set.
bool WriteAllAt(int fd, const char* buf, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, buf, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// A name for a new file beside `name` that no one can guess beforehand.
std::string CopyName(const std::string& name) {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(::random());
  std::string hex;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return "." + (name.size() > 200 ? std::string("~") : name) + "." + hex + ".give";
}

// A folder still to walk: its names below the tree's folder, whether it and
// every folder above it up to the tree's were closed (ClosedFolder) as
// found, and its depth.
struct TPending {
  std::string rel;
  bool closed;
  int depth;
};

struct TGiving {
  uid_t uid;
  gid_t gid;
  mode_t folderMode, fileMode;
  bool linksProtected;
  std::string top;  // the tree's folder, for messages
  int topFd;
  TGivenTree result;
  std::vector<std::string> folders;  // every folder walked, parents first

  bool Fail(const std::string& path, int err, TGiveFailure why = TGiveFailure::Error) {
    result.ok = false;
    result.failed = path;
    result.error = err;
    result.why = why;
    return false;
  }

  std::string PathOf(const std::string& rel) const { return rel.empty() ? top : top + "/" + rel; }

  // True when the entry is given: owned by uid:gid with the owner's and
  // group's rights of `mode`.
  bool Serves(const struct stat& st, mode_t mode) const {
    const mode_t needed = mode & 0770;
    return st.st_uid == uid && st.st_gid == gid && (st.st_mode & needed) == needed;
  }

  // The account may read the file as it is (a copy shows it nothing new).
  bool ReadableByAccount(const struct stat& st) const {
    if (st.st_uid == uid) return (st.st_mode & S_IRUSR) != 0;
    if (st.st_gid == gid) return (st.st_mode & S_IRGRP) != 0;
    return (st.st_mode & S_IROTH) != 0;
  }

  // Gives the entry open as fd, whose state is st, the owner and the mode.
  bool Give(int fd, struct stat st, const std::string& path, mode_t mode) {
    int err = 0;
    bool changed = false;
    if (st.st_uid != uid || st.st_gid != gid) {
      if (::fchown(fd, uid, gid) == 0)
        changed = true;
      else
        err = errno;
    }
    // After the owner: a change of owner may clear the set-group-ID bit.
    if (::fstat(fd, &st) != 0) return Fail(path, errno);
    if ((st.st_mode & 07777) != mode) {
      if (::fchmod(fd, mode) == 0)
        changed = true;
      else if (err == 0)
        err = errno;
    }
    if (::fstat(fd, &st) != 0) return Fail(path, errno);
    if (!Serves(st, mode)) return Fail(path, err != 0 ? err : EPERM);
    result.changed += changed ? 1 : 0;
    return true;
  }

  // The file `name` of the folder open as folderFd, given as a copy: a new
  // file beside it, made 0600 by root under a name no one can guess, given
  // to the account before a byte is in it, filled with the file's runs of
  // data (its holes stay holes), then renamed over the name. The file found
  // there is never changed. Refused with NoRoom when the data would not fit
  // in what users other than root may write, and with ENOSPC when others
  // take that room meanwhile: root's reserve is never written.
  bool Copy(int folderFd, const std::string& name, int src, struct stat st,
            const std::string& path) {
    if (!linksProtected && !ReadableByAccount(st)) return Fail(path, 0, TGiveFailure::Unprotected);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (LockedByOthers(src)) return Fail(path, 0, TGiveFailure::InUse);
      uint64_t needed = 0, room = 0, block = 1;
      if (!RoomForUsers(folderFd, &room, &block) ||
          !ForEachDataRun(src, st.st_size, [&](off_t, off_t length) {
            needed += InBlocks(static_cast<uint64_t>(length), block);
            return true;
          }))
        return Fail(path, errno);
      if (needed > room) {
        result.needed = needed;
        result.room = room;
        return Fail(path, 0, TGiveFailure::NoRoom);
      }
      const std::string temp = CopyName(name);
      Fd out{::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600)};
      if (!out.ok()) {
        if (errno == EEXIST) continue;
        return Fail(path, errno);
      }
      const auto drop = [&](int err) {
        ::unlinkat(folderFd, temp.c_str(), 0);
        return Fail(path, err);
      };
      // Owned and moded before a byte is in it: fchmod after fchown, which
      // may clear the set-group-ID bit.
      if (::fchown(out.get(), uid, gid) != 0 || ::fchmod(out.get(), fileMode) != 0)
        return drop(errno);
      // Before each piece: the rest of the copy, and at least the piece (a
      // file filled in meanwhile may hold more), still fits in users' room.
      uint64_t rest = needed;
      char buf[1 << 16];
      const bool filled = ForEachDataRun(src, st.st_size, [&](off_t data, off_t length) {
        for (off_t at = data, end = data + length; at < end;) {
          const ssize_t n =
              ::pread(src, buf, static_cast<size_t>(std::min<off_t>(end - at, sizeof buf)), at);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return false;
          if (n == 0) break;  // cut meanwhile: seen below
          if (!RoomForUsers(folderFd, &room, &block)) return false;
          const uint64_t piece = InBlocks(static_cast<uint64_t>(n), block);
          if (std::max(rest, piece) > room) {
            errno = ENOSPC;
            return false;
          }
          if (!WriteAllAt(out.get(), buf, static_cast<size_t>(n), at)) return false;
          rest -= std::min(rest, piece);
          at += n;
        }
        return true;
      });
      if (!filled) return drop(errno);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::ftruncate(out.get(), st.st_size) != 0 || ::futimens(out.get(), times) != 0 ||
          ::fsync(out.get()) != 0)
        return drop(errno);
      // Written to meanwhile: copied again.
      struct stat now;
      if (::fstat(src, &now) != 0) return drop(errno);
      if (now.st_size != st.st_size || !SameTimes(now.st_mtim, st.st_mtim)) {
        ::unlinkat(folderFd, temp.c_str(), 0);
        st = now;
        continue;
      }
      if (::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) return drop(errno);
      ++result.changed;
      return true;
    }
    return Fail(path, 0, TGiveFailure::InUse);
  }

  bool File(int folderFd, const std::string& name, const std::string& path, bool closed) {
    // Opened without a wait: a pipe put there meanwhile has no writer.
    Fd fd{::openat(folderFd, name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    // Gone meanwhile, or replaced by a link or a socket: not ours to give.
    if (!fd.ok() && (errno == ENOENT || errno == ELOOP || errno == ENXIO)) return true;
    if (!fd.ok()) return Fail(path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(path, errno);
    if (!S_ISREG(st.st_mode)) return true;
    if (st.st_uid == uid && st.st_gid == gid && (st.st_mode & 07777) == fileMode) return true;
    if (st.st_nlink > 1) {
      result.leftAlone.push_back(path);
      return true;
    }
    // In a closed folder no one but root can have linked the file in, and
    // the account's own file is changed as the account could change it.
    if (closed || st.st_uid == uid) return Give(fd.get(), st, path, fileMode);
    return Copy(folderFd, name, fd.get(), st, path);
  }

  // Opens the folder rel below the tree's folder for reading, never
  // following a link; -1 with errno set.
  int OpenFolder(const std::string& rel) const {
    if (rel.empty()) return ::openat(topFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return OpenIn(topFd, rel, O_RDONLY | O_DIRECTORY);
  }

  // Every file of the tree, one folder open at a time; the folders are
  // noted for Folders().
  bool Files() {
    std::vector<TPending> pending{{"", true, 0}};
    while (!pending.empty()) {
      const TPending folder = std::move(pending.back());
      pending.pop_back();
      const std::string path = PathOf(folder.rel);
      Fd fd{OpenFolder(folder.rel)};
      if (!fd.ok()) {
        // Gone meanwhile, or replaced by a link or a file: not ours to follow.
        if (!folder.rel.empty() && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR))
          continue;
        if (errno == ENAMETOOLONG) return Fail(path, errno, TGiveFailure::TooDeep);
        return Fail(path, errno);
      }
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return Fail(path, errno);
      // A file system that takes no change fails here, at the folder, unless
      // the folder already serves.
      struct statvfs vfs;
      if (!Serves(st, folderMode) && ::fstatvfs(fd.get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return Fail(path, EROFS);
      const bool closed = folder.closed && ClosedFolder(st);
      folders.push_back(folder.rel);
      std::vector<DirEntry> entries;
      if (!ReadFolderFd(fd.get(), entries)) return Fail(path, errno);
      for (const DirEntry& e : entries) {
        const std::string below = path + "/" + e.name;
        const TEntryKind kind = EntryKindIn(fd.get(), e.name, &st);
        if (kind == TEntryKind::Folder) {
          if (folder.depth + 1 > kGiveDepth) return Fail(below, 0, TGiveFailure::TooDeep);
          pending.push_back(
              {folder.rel.empty() ? e.name : folder.rel + "/" + e.name, closed, folder.depth + 1});
        } else if (kind == TEntryKind::File) {
          if (!File(fd.get(), e.name, below, closed)) return false;
        }
      }
    }
    return true;
  }

  // The folders noted by Files(), the deepest first, each through a
  // descriptor of its own.
  bool Folders() {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      const std::string path = PathOf(*it);
      Fd fd{OpenFolder(*it)};
      if (!fd.ok() && !it->empty() && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR))
        continue;
      if (!fd.ok()) return Fail(path, errno);
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return Fail(path, errno);
      if (!Give(fd.get(), st, path, folderMode)) return false;
    }
    return true;
  }
};

}  // namespace

bool HardlinksProtected() {
  const int on = g_hardlinksOverride.load();
  if (on >= 0) return on == 1;
  Fd fd{::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC)};
  char c = 0;
  return fd.ok() && ::read(fd.get(), &c, 1) == 1 && c == '1';
}

void OverrideHardlinksProtected(int on) { g_hardlinksOverride.store(on); }

TGivenTree GiveTreeBeneath(const TSafePath& p, uid_t uid, gid_t gid, mode_t folderMode,
                           mode_t fileMode) {
  const std::string path = ExcludeTrailingPathDelimiter(p.Full());
  Fd top{OpenBeneath(p, O_PATH | O_DIRECTORY)};
  TGiving giving{uid, gid, folderMode, fileMode, HardlinksProtected(), path, top.get(), {}, {}};
  if (!top.ok()) {
    if (errno != ENOENT) giving.Fail(path, errno);
    return giving.result;
  }
  if (giving.Files()) giving.Folders();
  return giving.result;
}

}  // namespace platform
