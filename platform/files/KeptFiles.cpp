// Files beneath a folder another account writes, as root takes them: the
// kept-file rule (read, rewrite) and files and folders put in place for an
// account.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/files/SafeFs.h"
#include "platform/files/SafeFsDetail.h"
#include "platform/files/TextFile.h"

namespace platform {

using namespace safefs_detail;

// --- files kept in a folder other accounts write ---------------------------------

namespace {

// The account's uid in the high half and gid in the low one; all ones: unset.
std::atomic<uint64_t> g_account{~uint64_t{0}};

bool AccountOf(uid_t& uid, gid_t& gid) {
  const uint64_t packed = g_account.load(std::memory_order_relaxed);
  if (packed == ~uint64_t{0}) return false;
  uid = static_cast<uid_t>(packed >> 32);
  gid = static_cast<gid_t>(packed & 0xFFFFFFFFu);
  return true;
}

// An owner root keeps or gives: root, the folder's owner or the account.
bool KeptUid(uid_t uid, const struct stat& folder) {
  uid_t account;
  gid_t group;
  return uid == 0 || uid == folder.st_uid || (AccountOf(account, group) && uid == account);
}

bool KeptGid(gid_t gid, const struct stat& folder) {
  uid_t account;
  gid_t group;
  return gid == 0 || gid == folder.st_gid || (AccountOf(account, group) && gid == group);
}

[[noreturn]] void RaiseKept(const TSafePath& p, bool create, const std::string& why) {
  const std::string text =
      (create ? "Cannot create file \"" : "Cannot open file \"") + p.Full() + "\". " + why;
  if (create) throw EFCreateError(text);
  throw EFOpenError(text);
}

// Why the file open with state st in the folder with state `folder` is not
// taken; "" when it is.
std::string KeptRefusal(const struct stat& st, const struct stat& folder) {
  if (!S_ISREG(st.st_mode)) return "It is " + KindName(st.st_mode) + ", not a regular file.";
  if (::geteuid() != 0) return "";
  if (st.st_nlink != 1) return NamesRefusal(st.st_nlink);
  // A file made in a set-group-ID folder has the folder's group.
  if (!KeptUid(st.st_uid, folder) && st.st_gid != folder.st_gid)
    return "It belongs to user " + std::to_string(st.st_uid) + " and group " +
           std::to_string(st.st_gid) +
           ", neither root nor the folder's owner or group; root does not use it.";
  return "";
}

// Gives the new file open as fd the owner and rights of the file `was`
// describes, by the rule.
void GiveLike(int fd, const struct stat& was, const struct stat& folder) {
  if (::geteuid() == 0) {
    uid_t account = folder.st_uid;
    gid_t group = folder.st_gid;
    AccountOf(account, group);
    const uid_t uid = KeptUid(was.st_uid, folder) ? was.st_uid : account;
    const gid_t gid = KeptGid(was.st_gid, folder) ? was.st_gid : group;
    if (::fchown(fd, uid, gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), gid);
  } else if (::fchown(fd, was.st_uid, was.st_gid) != 0) {
    // Another user keeps the group when it belongs to it, else the file is its own.
    ::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
  }
  // After the owner, and never a set-ID or sticky bit.
  ::fchmod(fd, was.st_mode & 0777);
}

}  // namespace

void SetFileAccount(uid_t uid, gid_t gid) {
  g_account.store((uint64_t{uid} << 32) | uint64_t{gid}, std::memory_order_relaxed);
}

int OpenKeptBeneath(const TSafePath& p, int flags, struct stat& st, bool create) {
  std::string name;
  Fd parent(OpenParent(p, name));
  if (!parent.ok()) {
    if (errno == ENOENT) return -1;
    RaiseBeneath(p, errno, create);
  }
  struct stat folder;
  if (::fstat(parent.get(), &folder) != 0) RaiseBeneath(p, errno, create);
  Fd fd(
      ::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    // A FIFO without a reader refuses a write open that would wait, as a
    // socket refuses every open.
    struct stat other;
    if (errno == ENXIO && ::fstatat(parent.get(), name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0)
      RaiseKept(p, create, "It is " + KindName(other.st_mode) + ", not a regular file.");
    if (errno == ENOENT) return -1;
    RaiseBeneath(p, errno, create);
  }
  if (::fstat(fd.get(), &st) != 0) RaiseBeneath(p, errno, create);
  if (S_ISLNK(st.st_mode)) RaiseLinkRefused(p);  // O_PATH opens a link itself
  const std::string why = KeptRefusal(st, folder);
  if (!why.empty()) RaiseKept(p, create, why);
  if ((flags & O_PATH) == 0 && (flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0)
      RaiseBeneath(p, errno, create);
  }
  const int kept = fd.get();
  fd.release();
  return kept;
}

bool ReadKeptBeneath(const TSafePath& p, size_t max, std::string& bytes, struct stat& st) {
  bytes.clear();
  Fd fd(OpenKeptBeneath(p, O_RDONLY, st));
  if (!fd.ok()) return false;
  const std::string tooLarge = "It is larger than " + std::to_string(max) + " bytes.";
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max) RaiseKept(p, false, tooLarge);
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the bound tells a file that grew beyond it.
    const size_t want = std::min(sizeof buf, max + 1 - bytes.size());
    const ssize_t n = ::pread(fd.get(), buf, want, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      bytes.clear();
      RaiseBeneath(p, err, false);
    }
    if (n == 0) return true;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > max) {
      bytes.clear();
      RaiseKept(p, false, tooLarge);
    }
  }
}

void ReplaceKeptBeneath(const TSafePath& p, std::string_view bytes, const struct stat* was) {
  std::string name;
  Fd parent(OpenParent(p, name));
  if (!parent.ok()) RaiseBeneath(p, errno, true);
  struct stat folder;
  if (::fstat(parent.get(), &folder) != 0) RaiseBeneath(p, errno, true);
  const std::string temp = TempName(name);
  // Private until it has its owner and rights.
  Fd fd(::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 was != nullptr ? 0600 : 0666));
  if (!fd.ok()) RaiseBeneath(p, errno, true);
  if (was != nullptr) GiveLike(fd.get(), *was, folder);
  bool ok = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  int err = errno;
  if (!fd.Close() && ok) ok = false, err = errno;
  // Something else put at the name meanwhile is refused (a rename would
  // replace a link or a FIFO, and fail on a folder).
  struct stat now;
  const bool other = ok && ::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                     !S_ISREG(now.st_mode);
  if (other) ok = false, err = ELOOP;
  if (ok && ::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0)
    ok = false, err = errno;
  if (!ok) {
    ::unlinkat(parent.get(), temp.c_str(), 0);
    if (other && !S_ISLNK(now.st_mode))
      RaiseKept(p, true, "It is " + KindName(now.st_mode) + ", not a regular file.");
    RaiseBeneath(p, err, true);
  }
}

// --- files and folders made for an account -------------------------------------

bool MakeFoldersFor(const TSafePath& p, uid_t uid, gid_t gid, mode_t mode) {
  Fd cur(OpenRoot(p.Root()));
  if (!cur.ok()) return false;
  for (std::string_view view : SplitNames(p.Rel())) {
    const std::string name(view);
    const bool made = ::mkdirat(cur.get(), name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return false;
    const int next = OpenUnder(cur.get(), name, O_RDONLY | O_DIRECTORY, 0);
    if (next < 0) {
      if (errno == ELOOP) RaiseLinkRefused(p);
      return false;
    }
    cur.reset(next);
    // Only a folder this process made is given: another one put in its
    // place meanwhile keeps its owner.
    struct stat st;
    if (made && ::fstat(cur.get(), &st) == 0 && st.st_uid == ::geteuid()) {
      // Owner first: a change of owner clears the set-group-ID bit.
      if (::fchown(cur.get(), uid, gid) != 0 || ::fchmod(cur.get(), mode) != 0) return false;
    }
  }
  return true;
}

void PutFileFor(const TSafePath& p, std::string_view bytes, uid_t uid, gid_t gid, mode_t mode) {
  std::string name;
  Fd parent(OpenParent(p, name));
  if (!parent.ok()) RaiseBeneath(p, errno, true);
  std::string temp;
  Fd fd;
  for (int tries = 0; tries < 8 && !fd.ok(); ++tries) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      RaiseBeneath(p, errno, true);
    static const char kHex[] = "0123456789abcdef";
    temp = "." + (name.size() > 200 ? std::string("~") : name) + ".";
    for (unsigned char c : random) temp += {kHex[c >> 4], kHex[c & 15]};
    temp += ".new";
    fd.reset(::openat(parent.get(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok() && errno != EEXIST) break;
  }
  if (!fd.ok()) RaiseBeneath(p, errno, true);
  bool ok = ::fchown(fd.get(), uid, gid) == 0 && ::fchmod(fd.get(), mode) == 0 &&
            WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  int err = errno;
  if (!fd.Close() && ok) ok = false, err = errno;
  if (ok && ::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0)
    ok = false, err = errno;
  if (!ok) {
    ::unlinkat(parent.get(), temp.c_str(), 0);
    RaiseBeneath(p, err, true);
  }
}

}  // namespace platform
