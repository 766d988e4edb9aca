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
#include <vector>

namespace console {

// Creates, when missing, AppData/ (with its parents), the folders of
// SubDir below it ("Quillon/Stendar": its last name is the data folder)
// and each name of Inside in the data folder. Account: the service's.
// Failures are left to whoever uses the folders.
void MakeDataFolders(const std::string& AppData, const std::string& SubDir,
                     const std::vector<std::string>& Inside, const std::string& Account);
// Run by root, gives the file Path the console has just created in the data
// folder to the service's account and group with the rights 660, so that
// the service goes on writing it; nothing otherwise, and never through a link.
void GiveToService(const std::string& Path, const std::string& Account);

}  // namespace console
