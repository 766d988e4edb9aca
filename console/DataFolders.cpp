// The console's data folders, made for the service when it runs as root.

#include "console/DataFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Paths.h"
#include "platform/os/SystemdUnit.h"

namespace console {

namespace {

struct TOwner {
  uid_t uid;
  gid_t gid;
};

// Opens (creating when missing) the folder Name in the folder Parent, never
// through a link; a folder it created gets Mode, and Owner when given.
// -1 when it cannot.
int OpenFolder(int Parent, const std::string& Name, mode_t Mode, const TOwner* Owner) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(Parent, Name.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  const bool created = ::mkdirat(Parent, Name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return -1;
  fd = ::openat(Parent, Name.c_str(), flags);
  if (fd < 0 || !created) return fd;
  // Owner first: chown clears the set-group-ID bit.
  if (Owner != nullptr && ::fchown(fd, Owner->uid, Owner->gid) != 0) {
    ::close(fd);
    return -1;
  }
  ::fchmod(fd, Mode);
  return fd;
}

// The service's account and group; false when this is not root or the account is missing.
bool ServiceOwner(const std::string& Account, TOwner& Owner) {
  const auto account = ::geteuid() == 0 ? systemd::AccountIds(Account) : std::nullopt;
  if (!account) return false;
  Owner = {account->uid, account->gid};
  return true;
}

std::vector<std::string> Names(const std::string& Path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < Path.size()) {
    size_t end = Path.find('/', start);
    if (end == std::string::npos) end = Path.size();
    if (end > start) names.push_back(Path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

void MakeDataFolders(const std::string& AppData, const std::string& SubDir,
                     const std::vector<std::string>& Inside, const std::string& Account) {
  const std::string root = platform::IncludeTrailingPathDelimiter(AppData);
  const std::vector<std::string> names = Names(SubDir);
  TOwner service{};
  if (!ServiceOwner(Account, service) || names.empty()) {
    std::string folder = root;
    for (const std::string& name : names) platform::ForceDirectories(folder += name + "/");
    for (const std::string& name : Inside) platform::ForceDirectories(folder + name + "/");
    return;
  }
  // Above the data folder the folders are root's, open to every user.
  if (!platform::ForceDirectories(root)) return;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < names.size() && fd >= 0; ++i) {
    const bool data = i + 1 == names.size();
    const int next = OpenFolder(fd, names[i], data ? 02770 : 0755, data ? &service : nullptr);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  for (const std::string& name : Inside) {
    const int inner = OpenFolder(fd, name, 02770, &service);
    if (inner >= 0) ::close(inner);
  }
  ::close(fd);
}

void KeepFilesForService(const std::string& Account) {
  TOwner service{};
  if (ServiceOwner(Account, service)) platform::SetFileAccount(service.uid, service.gid);
}

void AppendForService(const platform::TSafePath& p, std::string_view Bytes,
                      const std::string& Account) {
  bool created = true;
  int fd = platform::OpenBeneath(p, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) {
    // An existing log by the safe file layer's rule for kept files.
    created = false;
    struct stat st;
    fd = platform::OpenKeptBeneath(p, O_WRONLY | O_APPEND, st, true);
    if (fd < 0) errno = ENOENT;
  }
  if (fd < 0) platform::RaiseBeneath(p, errno, true);
  TOwner service{};
  if (created && ServiceOwner(Account, service) && ::fchown(fd, service.uid, service.gid) == 0) {
    ::fchmod(fd, 0660);
  }
  const bool written = platform::WriteAll(fd, Bytes);
  const int err = errno;
  if (::close(fd) != 0 || !written) platform::RaiseBeneath(p, written ? errno : err, true);
}

}  // namespace console
