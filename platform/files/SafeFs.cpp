// Resolution beneath a trusted folder without following links, and the file
// operations built on it.

#include "platform/files/SafeFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/files/Paths.h"
#include "platform/files/SafeFsDetail.h"
#include "platform/files/TextFile.h"
#include "platform/rtl/OsError.h"

namespace platform {

using namespace safefs_detail;

namespace {

// Calls f with each name of rel (the parts between "/", empty ones skipped).
template <class F>
void ForEachName(std::string_view rel, F f) {
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) f(rel.substr(start, end - start));
    start = end + 1;
  }
}

// Appends the names of rel to the path below root, each checked first.
void AppendNames(std::string& path, const std::string& root, std::string_view rel) {
  ForEachName(rel, [&](std::string_view name) {
    if (!IsValidName(name))
      throw rtl::Exception("\"" + EscapeControls(name) + "\" is not a valid name below " + root);
    if (!path.empty()) path += '/';
    path.append(name);
  });
}

// openat2 is missing on kernels before 5.6 and may be filtered by seccomp.
std::atomic<bool> g_noOpenat2{false};

// The roots opened in this thread's open TRootScope, by name.
struct TScopeRoots {
  int depth = 0;
  std::vector<std::pair<std::string, int>> roots;
};
thread_local TScopeRoots tRoots;

// A root folder opened for *at calls: the one kept by this thread's open
// TRootScope, else opened here and closed with this.
class RootFd {
 public:
  explicit RootFd(const std::string& root) {
    if (tRoots.depth == 0) {
      owned_.reset(OpenRoot(root));
      fd_ = owned_.get();
      return;
    }
    for (const auto& [name, fd] : tRoots.roots)
      if (name == root) {
        fd_ = fd;
        return;
      }
    fd_ = OpenRoot(root);
    if (fd_ >= 0) tRoots.roots.emplace_back(root, fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  Fd owned_;
  int fd_ = -1;
};

// The walk for kernels without openat2: every folder on the way opened with
// O_NOFOLLOW, the last name too.
int WalkOpen(int rootFd, std::string_view rel, int flags, mode_t mode) {
  const std::vector<std::string_view> names = SplitNames(rel);
  if (names.empty()) return ::openat(rootFd, ".", flags | O_CLOEXEC, mode);
  Fd cur(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (!cur.ok()) return -1;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string name(names[i]);
    const int next =
        ::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      struct stat st;
      const bool link =
          ::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      errno = link ? ELOOP : err;
      return -1;
    }
    cur.reset(next);
  }
  const std::string last(names.back());
  const int fd = ::openat(cur.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && (flags & (O_PATH | O_DIRECTORY)) && errno == ENOTDIR) {
    // O_NOFOLLOW | O_DIRECTORY on a link says ENOTDIR.
    struct stat st;
    if (::fstatat(cur.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
  }
  return fd;
}

// Opens rel beneath rootFd, nothing checked but the way.
int OpenAnyUnder(int rootFd, const std::string& rel, int flags, mode_t mode) {
  if (rel.empty()) return ::openat(rootFd, ".", flags | O_CLOEXEC, mode);
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // O_TMPFILE includes O_DIRECTORY: test all of its bits.
    const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // Without O_NONBLOCK EAGAIN is a race in the resolution; with it, a
      // lease held on the file.
      if (errno == EINTR || (errno == EAGAIN && (flags & O_NONBLOCK) == 0)) continue;
      // A filter may answer EPERM, which can also be a real refusal: the
      // walk decides then, without giving up openat2 for good.
      if (errno == EPERM) break;
      if (errno != ENOSYS && errno != E2BIG) return -1;
      g_noOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return WalkOpen(rootFd, rel, flags, mode);
}

// The file rule on the descriptor fd just opened as rel beneath rootFd: a
// regular file, and for root one whose only name is rel, unless this open
// made it. 0, or the errno it is refused with (EISDIR, EINVAL: not a
// regular file; EMLINK: other names).
int FileRefusal(int fd, int rootFd, const std::string& rel, bool made) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // A file whose last name went meanwhile (replaced by a rename) is no one
  // else's either.
  if (made || st.st_nlink == 0 || ::geteuid() != 0) return 0;
  // The count and the name from one look: a second name removed between the
  // open and the count does not pass for one.
  struct stat named;
  if (::fstatat(rootFd, rel.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == st.st_dev && named.st_ino == st.st_ino && named.st_nlink == 1)
    return 0;
  // Replaced or removed between the two looks: taken once no name is left.
  if (::fstat(fd, &st) == 0 && st.st_nlink == 0) return 0;
  return EMLINK;
}

}  // namespace

namespace safefs_detail {

int OpenUnder(int rootFd, const std::string& rel, int flags, mode_t mode) {
  if (flags & (O_PATH | O_DIRECTORY)) return OpenAnyUnder(rootFd, rel, flags, mode);
  // A file: never waited on (a FIFO, a device, a lease) and cut only once
  // it is known to be one to use.
  const int open = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  Fd fd(OpenAnyUnder(rootFd, rel, open, mode));
  if (!fd.ok()) {
    if (errno == EWOULDBLOCK) errno = EBUSY;  // a lease: the file is in use
    return -1;
  }
  const bool made = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  const int why = FileRefusal(fd.get(), rootFd, rel, made);
  if (why != 0) {
    errno = why;
    return -1;
  }
  if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) return -1;
  if ((flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return -1;
  }
  return fd.release();
}

std::string KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "a special file";
}

std::string NamesRefusal(nlink_t names) {
  return "It has " + std::to_string(names) +
         " names (hard links); root uses no file that may also be one outside its folder.";
}

}  // namespace safefs_detail

namespace {

// Every place starts here: a root holding a control character is refused
// before anything is opened (names below it are checked one by one).
void CheckRoot(const std::string& root) {
  if (HoldsControlChar(root))
    throw rtl::Exception("\"" + EscapeControls(root) +
                         "\" is not a valid path: it holds a control character");
}

}  // namespace

namespace safefs_detail {

std::vector<std::string_view> SplitNames(std::string_view rel) {
  std::vector<std::string_view> names;
  ForEachName(rel, [&](std::string_view name) { names.push_back(name); });
  return names;
}

int OpenRoot(const std::string& root) {
  return ::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The folder holding p, opened for *at calls, and p's last name.
int OpenParent(const TSafePath& p, std::string& name) {
  name = p.Name();
  if (name.empty()) {
    errno = EINVAL;
    return -1;
  }
  return OpenBeneath(p.Parent(), O_PATH | O_DIRECTORY);
}

std::string TempName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::string base = name.size() > 200 ? "~" : name;
  return "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
}

}  // namespace safefs_detail

// --- TSafePath ----------------------------------------------------------------

TSafePath::TSafePath(std::string root, std::string_view rel) : root_(std::move(root)) {
  CheckRoot(root_);
  if (!root_.empty() && root_.back() != '/') root_ += '/';
  rel_.reserve(rel.size());
  AppendNames(rel_, root_, rel);
}

TSafePath::TSafePath(const std::string& path) {
  CheckRoot(path);
  if (!path.empty() && path.back() == '/') {
    root_ = path;
    return;
  }
  root_ = ExtractFilePath(path);
  rel_ = ExtractFileName(path);
  checked_ = rel_.empty() || IsValidName(rel_);
}

TSafePath::TSafePath(const char* path) : TSafePath(std::string(path)) {}

TSafePath TSafePath::operator/(std::string_view names) const {
  // The root was checked when this was made, and the names so far mostly too.
  if (!checked_) return TSafePath(root_, rel_ + "/" + std::string(names));
  TSafePath below = *this;
  below.rel_.reserve(rel_.size() + 1 + names.size());
  AppendNames(below.rel_, root_, names);
  return below;
}

std::string TSafePath::Folder() const { return IncludeTrailingPathDelimiter(Full()); }

std::string TSafePath::Name() const {
  const size_t p = rel_.rfind('/');
  return p == std::string::npos ? rel_ : rel_.substr(p + 1);
}

TSafePath TSafePath::Parent() const {
  TSafePath parent;
  parent.root_ = root_;
  const size_t p = rel_.rfind('/');
  if (p != std::string::npos) parent.rel_ = rel_.substr(0, p);
  parent.checked_ = checked_ || parent.rel_.empty();
  return parent;
}

TSafePath Anchored(const std::string& path, std::initializer_list<std::string_view> anchors) {
  const std::string folder = IncludeTrailingPathDelimiter(path);
  std::string_view best;
  for (std::string_view anchor : anchors) {
    if (anchor.empty() || anchor.back() != '/') continue;
    if (!best.empty() && anchor.size() >= best.size()) continue;
    if (folder.compare(0, anchor.size(), anchor) != 0) continue;
    bool valid = true;
    ForEachName(std::string_view(folder).substr(anchor.size()),
                [&](std::string_view name) { valid = valid && IsValidName(name); });
    if (valid) best = anchor;
  }
  if (best.empty()) return TSafePath(folder, "");
  return TSafePath(std::string(best), std::string_view(folder).substr(best.size()));
}

// --- errors ---------------------------------------------------------------------

void RaiseLinkRefused(const TSafePath& p) {
  std::string link = p.Full();
  const int rootFd = OpenRoot(p.Root());
  if (rootFd >= 0) {
    std::string rel;
    for (std::string_view name : SplitNames(p.Rel())) {
      if (!rel.empty()) rel += '/';
      rel.append(name);
      struct stat st;
      if (::fstatat(rootFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        link = p.Root() + rel;
        break;
      }
    }
    ::close(rootFd);
  }
  throw ELinkRefused("\"" + link + "\" is a symbolic link, which is not followed below \"" +
                     p.Root() + "\"");
}

void RaiseBeneath(const TSafePath& p, int err, bool create) {
  if (err == ELOOP) RaiseLinkRefused(p);
  std::string reason = SysErrorMessage(WinErrorFromErrno(err));
  // The file rule's refusals name what is at the name.
  struct stat st;
  if (err == EMLINK) {
    reason = NamesRefusal(StatBeneath(p, &st) == 0 && st.st_nlink > 1 ? st.st_nlink : 2);
  } else if ((err == EISDIR || err == EINVAL || err == ENXIO || err == ENODEV) &&
             StatBeneath(p, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    reason = "It is " + KindName(st.st_mode) + ", not a regular file.";
  }
  if (create) throw EFCreateError("Cannot create file \"" + p.Full() + "\". " + reason);
  throw EFOpenError("Cannot open file \"" + p.Full() + "\". " + reason);
}

// --- raw operations ---------------------------------------------------------------

void UseNoFollowWalk(bool on) { g_noOpenat2.store(on); }

TRootScope::TRootScope() { ++tRoots.depth; }

TRootScope::~TRootScope() {
  if (--tRoots.depth > 0) return;
  for (const auto& root : tRoots.roots) ::close(root.second);
  tRoots.roots.clear();
}

int StatFile(const std::string& file, struct stat* st) {
  const size_t slash = file.rfind('/');
  if (tRoots.depth == 0 || slash == std::string::npos || slash + 1 == file.size())
    return ::stat(file.c_str(), st);
  const RootFd folder(file.substr(0, slash + 1));
  if (!folder.ok()) return ::stat(file.c_str(), st);
  return ::fstatat(folder.get(), file.c_str() + slash + 1, st, 0);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int StatBeneath(const TSafePath& p, struct stat* st) {
  const RootFd root(p.Root());
  if (!root.ok()) return -1;
  return ::fstatat(root.get(), p.Rel().empty() ? "." : p.Rel().c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int OpenBeneath(const TSafePath& p, int flags, mode_t mode) {
  const RootFd root(p.Root());
  if (!root.ok()) return -1;
  return OpenUnder(root.get(), p.Rel(), flags, mode);
}

TEntryKind EntryKind(const TSafePath& p) {
  std::string name;
  Fd parent(OpenParent(p, name));
  if (!parent.ok()) {
    if (name.empty()) return FolderBeneath(p) ? TEntryKind::Folder : TEntryKind::Missing;
    return errno == ELOOP ? TEntryKind::Link : TEntryKind::Missing;
  }
  struct stat st;
  return EntryKindIn(parent.get(), name, &st);
}

TEntryKind EntryKindIn(int folderFd, const std::string& name, struct stat* st) {
  if (::fstatat(folderFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return TEntryKind::Missing;
  if (S_ISLNK(st->st_mode)) return TEntryKind::Link;
  if (S_ISREG(st->st_mode)) return TEntryKind::File;
  if (S_ISDIR(st->st_mode)) return TEntryKind::Folder;
  return TEntryKind::Other;
}

int OpenIn(int folderFd, const std::string& name, int flags) {
  return OpenUnder(folderFd, name, flags, 0);
}

// --- checked operations -------------------------------------------------------------

bool FileBeneath(const TSafePath& p) {
  const TEntryKind kind = EntryKind(p);
  if (kind == TEntryKind::Link) RaiseLinkRefused(p);
  return kind == TEntryKind::File;
}

bool FolderBeneath(const TSafePath& p) {
  if (p.Rel().empty()) return DirectoryExists(p.Root());
  // One open answers: only a folder opens so, and a link on the way or at
  // the end fails it with ELOOP.
  Fd fd(OpenBeneath(p, O_PATH | O_DIRECTORY));
  if (fd.ok()) return true;
  if (errno == ELOOP) RaiseLinkRefused(p);
  return false;
}

void RefuseLink(const TSafePath& p) {
  if (EntryKind(p) == TEntryKind::Link) RaiseLinkRefused(p);
}

bool MakeFoldersBeneath(const TSafePath& p) {
  if (!DirectoryExists(p.Root()) && !ForceDirectories(p.Root())) return false;
  Fd cur(OpenRoot(p.Root()));
  if (!cur.ok()) return false;
  for (std::string_view view : SplitNames(p.Rel())) {
    const std::string name(view);
    // Another request may create it between the two calls.
    if (::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return false;
    const int next = OpenUnder(cur.get(), name, O_PATH | O_DIRECTORY, 0);
    if (next < 0) {
      if (errno == ELOOP) RaiseLinkRefused(p);
      return false;
    }
    cur.reset(next);
  }
  return true;
}

bool UnlinkBeneath(const TSafePath& p) {
  std::string name;
  Fd parent(OpenParent(p, name));
  return parent.ok() && ::unlinkat(parent.get(), name.c_str(), 0) == 0;
}

bool RemoveFolderBeneath(const TSafePath& p) {
  std::string name;
  Fd parent(OpenParent(p, name));
  return parent.ok() && ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameBeneath(const TSafePath& from, const TSafePath& to) {
  RefuseLink(to);
  std::string fromName, toName;
  Fd fromParent(OpenParent(from, fromName));
  if (!fromParent.ok()) return false;
  Fd toParent(OpenParent(to, toName));
  if (!toParent.ok()) return false;
  return ::renameat(fromParent.get(), fromName.c_str(), toParent.get(), toName.c_str()) == 0;
}

bool ChmodBeneath(const TSafePath& p, mode_t mode) {
  std::string name;
  Fd parent(OpenParent(p, name));
  if (!parent.ok()) return false;
  // Through a descriptor of the file itself: a name swapped for a link after
  // the look is never followed (fchmodat by name follows one).
  Fd fd(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Root changes no file that may also be one outside the folder.
  if (st.st_nlink != 1 && ::geteuid() == 0) return false;
  Fd file(::openat(parent.get(), name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now;
  if (file.ok() && ::fstat(file.get(), &now) == 0 && now.st_dev == st.st_dev &&
      now.st_ino == st.st_ino)
    return ::fchmod(file.get(), mode) == 0;
  // Unreadable: the descriptor's own entry in /proc names the file, not a link.
  return ::chmod(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), mode) == 0;
}

std::vector<DirEntry> ListBeneath(const TSafePath& p) {
  std::vector<DirEntry> entries;
  Fd fd(OpenBeneath(p, O_RDONLY | O_DIRECTORY));
  if (!fd.ok()) return entries;
  ReadFolderFd(fd.get(), entries);
  SortDirEntries(entries);
  return entries;
}

bool ReadFolderFd(int fd, std::vector<DirEntry>& entries) {
  entries.clear();
  alignas(dirent64) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      // Entries without an inode are deleted ones, which readdir skips too.
      if (e->d_ino == 0 || name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = name;
      entry.hidden = name.front() == '.';
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      entry.isDir = type == DT_DIR;
      entry.isLink = type == DT_LNK;
      entries.push_back(std::move(entry));
    }
  }
}

// --- whole files -------------------------------------------------------------------

bool TryReadBytesBeneath(const TSafePath& p, std::string& bytes) {
  bytes.clear();
  Fd fd(OpenBeneath(p, O_RDONLY));
  return fd.ok() && TryReadBytesFd(fd.get(), bytes);
}

bool TryReadBytesFd(int fd, std::string& bytes) {
  bytes.clear();
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      bytes.clear();
      errno = err;
      return false;
    }
    if (n == 0) return true;
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

std::string ReadBytesBeneath(const TSafePath& p) {
  std::string bytes;
  if (!TryReadBytesBeneath(p, bytes)) RaiseBeneath(p, errno, false);
  return bytes;
}

void WriteAtomicBeneath(const TSafePath& p, std::string_view bytes) {
  // The state of the file replaced, from a descriptor that reads nothing.
  struct stat st;
  Fd old(OpenKeptBeneath(p, O_PATH, st, true));
  ReplaceKeptBeneath(p, bytes, old.ok() ? &st : nullptr);
}

bool WriteNewBeneath(const TSafePath& p, std::string_view bytes) {
  Fd fd(OpenBeneath(p, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd.ok()) {
    if (errno == EEXIST) {
      RefuseLink(p);
      return false;
    }
    RaiseBeneath(p, errno, true);
  }
  if (!WriteAll(fd.get(), bytes) || !fd.Close()) RaiseBeneath(p, errno, true);
  return true;
}

bool CopyNoReplaceBeneath(const TSafePath& src, const TSafePath& dst) {
  Fd in(OpenBeneath(src, O_RDONLY));
  if (!in.ok()) return false;
  Fd out(OpenBeneath(dst, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!out.ok()) return false;
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ok = out.Close() && ok;
  if (!ok) UnlinkBeneath(dst);
  return ok;
}

void AppendBytesBeneath(const TSafePath& p, std::string_view bytes) {
  Fd fd(OpenBeneath(p, O_WRONLY | O_APPEND | O_CREAT, 0666));
  if (!fd.ok()) RaiseBeneath(p, errno, true);
  if (!WriteAll(fd.get(), bytes) || !fd.Close()) RaiseBeneath(p, errno, true);
}

}  // namespace platform
