#pragma once
// The folders of the data tree the console makes when they are missing,
// and the files it creates for the service.
// Run by root, the console makes them for the service rather than for
// itself: each folder it creates from the data folder down is given to the
// service's account and its group with the rights 2770, as "/install" gives
// the data folder, never through a link. Before that account exists (no
// service installed yet) they are made as for any user, and "/install"
// takes them over. Callable from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/SafeFs.h"

namespace console {

// Creates, when missing, AppData/ (with its parents), the folders of
// SubDir below it ("Quillon/Stendar": its last name is the data folder)
// and each name of Inside in the data folder. Account: the service's.
// Failures are left to whoever uses the folders.
void MakeDataFolders(const std::string& AppData, const std::string& SubDir,
                     const std::vector<std::string>& Inside, const std::string& Account);
// Run by root with the service's account existing: the safe file layer
// keeps that account's files in the data folder as they are and gives it
// the files root rewrites there whose owner it does not keep
// (platform::SetFileAccount).
void KeepFilesForService(const std::string& Account);
// Appends Bytes to the file p in one write, creating the file (not its
// folder) when missing, never through a link; an existing file is opened by
// the safe file layer's rule (platform::OpenKeptBeneath). A file it creates as root is
// given to the service's account and group with the rights 660, so that
// the service goes on writing it. EFCreateError or ELinkRefused.
void AppendForService(const platform::TSafePath& p, std::string_view Bytes,
                      const std::string& Account);

}  // namespace console
