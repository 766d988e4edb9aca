#pragma once
// Giving a folder tree to an account (the data folder to the service's
// account at install). The tree may hold entries its users put there from
// elsewhere (a hard link to another file, a folder moved in), so no file
// that could have come from outside the tree ever changes owner or mode:
// such a file is given as a copy, a new file made beside it and renamed
// over its name.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/SafeFs.h"

namespace platform {

// Folders nested deeper below the tree's folder than this are refused.
inline constexpr int kGiveDepth = 100;

// Why GiveTreeBeneath stopped.
enum class TGiveFailure {
  None,
  Error,        // `error` says why; ELOOP: the folder, or one on the way to it, is a link
  TooDeep,      // folders nested deeper than kGiveDepth, or a path too long to open
  Unprotected,  // a file to copy the account may not read, while hard links are unprotected
  InUse,        // a file to copy is locked by a program, or changed while it was copied
  NoRoom,       // a file to copy holds more data than users other than root may still write
};

// What GiveTreeBeneath did.
struct TGivenTree {
  bool ok = true;
  size_t changed = 0;  // entries whose owner or mode was set, or given as a copy
  // The entry that could not be given, why, and errno for TGiveFailure::Error;
  // set when ok is false.
  std::string failed;
  int error = 0;
  TGiveFailure why = TGiveFailure::None;
  // For TGiveFailure::NoRoom: the bytes the copy needs (the file's data, not
  // its holes) and those free on its file system for users other than root.
  uint64_t needed = 0, room = 0;
  // Plain files left as they are because they have other names too (a hard
  // link elsewhere would change with them).
  std::vector<std::string> leftAlone;
};

// Gives the folder p and everything in it to uid:gid, folders `folderMode`
// and plain files `fileMode`; links are neither followed nor changed, nor
// are other kinds of entries (pipes, sockets, devices). The walk holds a few
// descriptors at a time whatever the depth, and refuses folders nested
// deeper than kGiveDepth.
//
// A folder is changed through a descriptor of its own (a folder has one
// name), after all the files of the tree. A file with one name is changed
// in place only where no one but root can have put it: every folder from p
// down to it is root's and writable by no group or other (as a first run
// as root leaves them), or it is the account's own already. Anywhere else
// it is given as a copy: a new file made by root, owned and moded before it
// is written, filled, and renamed over the old name, so a file linked in
// from elsewhere keeps its owner and mode. With fs.protected_hardlinks off
// any file could have been linked in: a file to copy that the account may
// not read (its owner's and others' rights) is refused rather than copied
// to it. A file locked by a program (a database in use) is refused too.
// A copy holds the file's data only, its holes kept as holes, and is
// refused when that data would not fit in what users other than root may
// still write on the file system: the blocks kept for root are never used.
//
// An entry the file system will not change (vfat, a read-only mount) counts
// as given when it already is: owned by uid:gid with the owner's and
// group's rights of the mode. Stops at the first entry that cannot be
// given. A folder p that is missing gives nothing and is ok.
TGivenTree GiveTreeBeneath(const TSafePath& p, uid_t uid, gid_t gid, mode_t folderMode,
                           mode_t fileMode);

// True when fs.protected_hardlinks is on: an account may link only files
// it owns or may read and write.
bool HardlinksProtected();
// For tests: 0 or 1 is taken as the setting; -1 reads the system's again.
void OverrideHardlinksProtected(int on);

}  // namespace platform
