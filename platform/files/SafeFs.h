#pragma once
// Files and folders below a trusted folder, reached without following links.
// Every open, create, rename and delete below the data folder goes through
// here: the names below the root are resolved beneath it (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, else a walk with O_NOFOLLOW), and a
// link met on the way refuses the operation before anything is touched.
// All functions are safe to call from any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/FileSearch.h"
#include "platform/rtl/Rtl.h"

namespace platform {

// A place below a folder. `root` ends with "/" and is taken as it stands
// (links in it belong to the configuration); `rel` holds the names below it
// ("Clients/T1/log.txt"), none of them ever followed as a link.
class TSafePath {
 public:
  TSafePath() = default;
  // Raises rtl::Exception when a name of rel is not one valid name, or when
  // the root holds a control character (as does every constructor).
  TSafePath(std::string root, std::string_view rel);
  // A path beneath its own folder: "a/b/c.txt" is "c.txt" beneath "a/b/",
  // and a folder "a/b/" is the root "a/b/" itself.
  TSafePath(const std::string& path);  // NOLINT(google-explicit-constructor)
  TSafePath(const char* path);         // NOLINT(google-explicit-constructor)

  // The place of `names` ("x" or "x/y") below this one.
  TSafePath operator/(std::string_view names) const;
  // root + rel, for messages and for readers that need the text.
  std::string Full() const { return root_ + rel_; }
  // Full() with a trailing "/".
  std::string Folder() const;
  const std::string& Root() const { return root_; }
  const std::string& Rel() const { return rel_; }
  // The last name below the root ("" for the root itself).
  std::string Name() const;
  // The folder holding this place (the root for a name right below it).
  TSafePath Parent() const;

 private:
  std::string root_;
  std::string rel_;
  bool checked_ = true;  // rel's names were each found valid
};

// The folder `path` beneath the highest of `anchors` (folders ending with
// "/") that holds it through valid names; when none does, `path` is its own
// root. So a sub-folder of the data folder that was replaced by a link is
// refused (the apps folder in it too), while a configured folder elsewhere
// is used as configured.
TSafePath Anchored(const std::string& path, std::initializer_list<std::string_view> anchors);

// A link was met below a trusted folder: "<link>" is a symbolic link, which
// is not followed below "<root>".
class ELinkRefused : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Raises ELinkRefused naming the first link on the way to p (p itself when
// the link is gone meanwhile).
[[noreturn]] void RaiseLinkRefused(const TSafePath& p);
// Raises ELinkRefused for ELOOP, else the platform's "Cannot open file" or,
// with `create`, "Cannot create file" message for errno `err`; a refusal
// by the file rule (below) says what is at the name.
[[noreturn]] void RaiseBeneath(const TSafePath& p, int err, bool create);

// Resolves by the O_NOFOLLOW walk even where openat2 exists (tests try both).
void UseNoFollowWalk(bool on);

// While one lives on a thread, that thread's operations open each root
// folder once, on first use, and keep it open until the outermost scope ends:
// a request's operations below the data folder all start from the folder as
// it stood at the first. Scopes nest; one must end on the thread it began
// on, and the kept descriptors belong to that thread's scope alone.
class TRootScope {
 public:
  TRootScope();
  ~TRootScope();
  TRootScope(const TRootScope&) = delete;
  TRootScope& operator=(const TRootScope&) = delete;
};

// stat(2) of `file`; inside a TRootScope through its folder, opened once
// per scope (so a request's look at a file beside its roots walks the
// folder's path once).
int StatFile(const std::string& file, struct stat* st);

// --- raw operations: -1 / false with errno set; ELOOP for a link -----------
// The file rule, for every open of a file (flags without O_PATH and
// O_DIRECTORY) here and in all that is built on these opens: the file is
// opened with O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, so no open waits on a
// FIFO, a device or a lease, and checked on its descriptor. Only a regular
// file is taken (else EISDIR or EINVAL); for a process running as root only
// one with one name (else EMLINK), unless the open made it (O_CREAT |
// O_EXCL). A lease held on it gives EBUSY (in use). O_TRUNC cuts it only
// once it is taken, and O_NONBLOCK is cleared again unless asked for.
// RaiseBeneath names each refusal's reason.

// Opens p with open(2) flags (O_CLOEXEC added, the last name never followed).
int OpenBeneath(const TSafePath& p, int flags, mode_t mode = 0666);
// Writes all the bytes (write(2) again after a short write or EINTR); false
// with errno set.
bool WriteAll(int fd, std::string_view bytes);
// lstat(2) of p through its root: folders on the way are followed, so this
// only says which file p names now (compare with one opened beneath).
int StatBeneath(const TSafePath& p, struct stat* st);

enum class TEntryKind { Missing, File, Folder, Link, Other };
// What p names, links not followed: Link when p or a folder on the way is a
// link; Missing when it is not there or cannot be looked at.
TEntryKind EntryKind(const TSafePath& p);
// What the one name `name` is in the folder open as `folderFd`, links not
// followed; `st` is filled unless Missing.
TEntryKind EntryKindIn(int folderFd, const std::string& name, struct stat* st);
// Opens the one name `name` in the folder open as `folderFd` (O_CLOEXEC
// added, a link refused with ELOOP, a file by the file rule); -1 with errno
// set.
int OpenIn(int folderFd, const std::string& name, int flags);

// --- files kept in a folder other accounts write ----------------------------
// One rule for every file read, rewritten or appended to beneath the data
// folder, which the service's account and its group can change at any
// moment. The file is opened beneath its folder without following a link
// (ELinkRefused), with O_NONBLOCK so a FIFO never waits, and checked on its
// descriptor: a regular file only (a FIFO, device, socket or folder is
// refused, naming the file). A root process further takes only a file with
// one name (a hard link could be a file of anywhere) owned by root, the
// folder's owner or the account, or made in the folder (its group the
// folder's). A file written anew takes its owner and rights from the file it
// replaces as its descriptor showed them: never the set-user-ID, set-group-ID
// or sticky bit, and from root never an owner other than root, the folder's
// owner or the account. Refusals raise EFOpenError ("Cannot open file") or,
// when writing, EFCreateError, with the reason.

// The bounds of a whole ini read and of a log's shown tail.
constexpr size_t kIniBytesMax = size_t{4} << 20;
constexpr size_t kLogTailBytes = size_t{1} << 20;

// The service's account, whose files root keeps as they are and to which it
// gives a file whose owner it does not keep. Unset: only the folder's owner.
void SetFileAccount(uid_t uid, gid_t gid);

// Opens the existing file p by the rule with open(2) flags (O_RDONLY, or
// O_WRONLY | O_APPEND; O_NONBLOCK is cleared again once it is checked) and
// fills st from its descriptor. -1 with errno ENOENT when p is missing; any
// other failure raises (`create` picks EFCreateError).
int OpenKeptBeneath(const TSafePath& p, int flags, struct stat& st, bool create = false);
// The bytes of the file p, read by the rule; false when it is missing. More
// than `max` bytes raise EFOpenError. `st` is its state when read.
bool ReadKeptBeneath(const TSafePath& p, size_t max, std::string& bytes, struct stat& st);
// Replaces the file p with bytes (temporary file beside it, synced, renamed
// over it, all through one descriptor of its folder). `was` is the state of
// the file read (ReadKeptBeneath), whose owner and rights the new file takes
// by the rule; null for a new file, made as this process makes files.
// EFCreateError or ELinkRefused.
void ReplaceKeptBeneath(const TSafePath& p, std::string_view bytes, const struct stat* was);

// --- checked operations: a link raises ELinkRefused and touches nothing ----
// True when p is a plain file (false when missing or something else).
bool FileBeneath(const TSafePath& p);
// True when p is a folder.
bool FolderBeneath(const TSafePath& p);
// Raises ELinkRefused when p (or a folder on the way) is a link.
void RefuseLink(const TSafePath& p);
// Creates p and every missing folder below the root; false on other failures.
bool MakeFoldersBeneath(const TSafePath& p);
// Removes the entry p (a link entry is removed itself; what it names stays).
// False when it could not be removed.
bool UnlinkBeneath(const TSafePath& p);
// Removes the empty folder p.
bool RemoveFolderBeneath(const TSafePath& p);
// Renames from to `to`, replacing a file there (never a link).
bool RenameBeneath(const TSafePath& from, const TSafePath& to);
// Sets the permission bits of the file p: a regular file, for root one with
// one name.
bool ChmodBeneath(const TSafePath& p, mode_t mode);
// The entries of folder p, sorted as ListDirectory sorts them; links are
// marked and never taken for folders. Empty when the folder cannot be read.
std::vector<DirEntry> ListBeneath(const TSafePath& p);
// The entries of the folder open as fd (O_RDONLY, at its start), in the
// folder's own order, marked as ListBeneath marks them; false when a read
// failed (entries then hold what came before). fd stays open.
bool ReadFolderFd(int fd, std::vector<DirEntry>& entries);

// --- whole files ------------------------------------------------------------
// The file's bytes; false (bytes cleared) when it cannot be read.
bool TryReadBytesBeneath(const TSafePath& p, std::string& bytes);
// The file's bytes; EFOpenError or ELinkRefused.
std::string ReadBytesBeneath(const TSafePath& p);
// The bytes of an open file, read from its start; false (bytes cleared,
// errno set) when it is not a plain file or a read fails.
bool TryReadBytesFd(int fd, std::string& bytes);
// Replaces the file as a whole (temporary file beside it, synced, renamed
// over it), keeping an existing file's owner and rights by the rule above.
// EFCreateError or ELinkRefused.
void WriteAtomicBeneath(const TSafePath& p, std::string_view bytes);
// Creates the file only when the name is free and writes the bytes; false
// when the name is taken. EFCreateError or ELinkRefused on other failures.
bool WriteNewBeneath(const TSafePath& p, std::string_view bytes);
// Copies src to dst unless dst exists; false when nothing was copied (a
// partial copy is removed).
bool CopyNoReplaceBeneath(const TSafePath& src, const TSafePath& dst);
// Appends the bytes in one write call, creating the file (not its folder)
// when missing. EFCreateError or ELinkRefused.
void AppendBytesBeneath(const TSafePath& p, std::string_view bytes);

}  // namespace platform

// --- files and folders made for an account -------------------------------------
namespace platform {

// Makes p and the missing folders on the way below the root, never through
// a link. Each folder this makes is given to uid:gid ((uid_t)-1 and
// (gid_t)-1 keep the maker's), then `mode`. False with errno set;
// ELinkRefused for a link on the way.
bool MakeFoldersFor(const TSafePath& p, uid_t uid, gid_t gid, mode_t mode);
// Puts bytes at p: written to a new file beside it under a name no one can
// guess (made O_EXCL, never through a link), given uid:gid and then `mode`
// through its descriptor, synced, and renamed over p (a link there is
// replaced, never followed; a folder is not). EFCreateError or
// ELinkRefused; no temporary file is left behind.
void PutFileFor(const TSafePath& p, std::string_view bytes, uid_t uid, gid_t gid, mode_t mode);

}  // namespace platform
