// Giving a folder tree to an account: files in place only where no one but
// root can have put them, else as copies; folders last.

#include "platform/TreeOwner.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/Paths.h"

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
  // to the account before a byte is in it, filled, then renamed over the
  // name. The file found there is never changed.
  bool Copy(int folderFd, const std::string& name, int src, struct stat st,
            const std::string& path) {
    if (!linksProtected && !ReadableByAccount(st)) return Fail(path, 0, TGiveFailure::Unprotected);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (LockedByOthers(src)) return Fail(path, 0, TGiveFailure::InUse);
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
      char buf[1 << 16];
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(src, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return drop(errno);
        if (n == 0) break;
        if (!WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) return drop(errno);
        at += n;
      }
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0) return drop(errno);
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
