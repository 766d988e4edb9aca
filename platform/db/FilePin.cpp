// This process's descriptors of the database files its connections use:
// one per file, shared by every pin of it, closed with the last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DatabaseJournal.h"

namespace db {

struct TFilePin::TEntry {
  dev_t device;
  ino_t inode;
  int fd;                 // open for reading, and for writing when `writable`
  bool writable;          // fd is open for writing
  std::vector<int> more;  // other descriptors of the file, closed with fd
  size_t pins;
  bool claimed = false;    // a connection was opened on it (see Opened)
  size_t connections = 0;  // connections open on it (see Opened)
  TJournalFile wal;        // the -wal they use
  TJournalFile lastWal;    // the -wal the latest of them used
};

namespace {

std::mutex& PinMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::pair<dev_t, ino_t>, TFilePin::TEntry*>& Pinned() {
  static auto* files = new std::map<std::pair<dev_t, ino_t>, TFilePin::TEntry*>;
  return *files;
}

// Records fd as a descriptor of its file, pinned once more. Under PinMutex().
TFilePin::TEntry* Adopt(int fd, bool writable, const struct stat& st) {
  TFilePin::TEntry*& entry = Pinned()[{st.st_dev, st.st_ino}];
  if (!entry) {
    entry = new TFilePin::TEntry{st.st_dev, st.st_ino, fd, writable, {}, 0, false, 0, {}, {}};
  } else if (writable && !entry->writable) {
    entry->more.push_back(entry->fd);
    entry->fd = fd;
    entry->writable = true;
  } else {
    entry->more.push_back(fd);
  }
  ++entry->pins;
  return entry;
}

}  // namespace

TFilePin TFilePin::Of(const std::string& fileName, std::string* why) {
  std::lock_guard<std::mutex> guard(PinMutex());
  struct stat st;
  if (::lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const auto found = Pinned().find({st.st_dev, st.st_ino});
    if (found != Pinned().end()) {
      ++found->second->pins;
      return TFilePin(found->second);
    }
  }
  std::string refused;
  bool writable = true;
  int fd = OpenDatabaseFile(AT_FDCWD, fileName, O_RDWR | O_CLOEXEC, 0, &refused);
  if (fd < 0 && refused.empty()) {
    writable = false;
    fd = OpenDatabaseFile(AT_FDCWD, fileName, O_RDONLY | O_CLOEXEC, 0, &refused);
  }
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (why && !refused.empty()) *why = fileName + " " + refused;
    if (fd >= 0) ::close(fd);
    return {};
  }
  return TFilePin(Adopt(fd, writable, st));
}

TFilePin::TFilePin(const TFilePin& other) : entry_(other.entry_) {
  if (!entry_) return;
  std::lock_guard<std::mutex> guard(PinMutex());
  ++entry_->pins;
}

TFilePin& TFilePin::operator=(const TFilePin& other) {
  if (this != &other) *this = TFilePin(other);
  return *this;
}

TFilePin::TFilePin(TFilePin&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}

TFilePin& TFilePin::operator=(TFilePin&& other) noexcept {
  std::swap(entry_, other.entry_);
  return *this;
}

TFilePin::~TFilePin() {
  if (!entry_) return;
  std::lock_guard<std::mutex> guard(PinMutex());
  if (--entry_->pins > 0) return;
  // No connection of this process is left on the file: closing drops nothing.
  ::close(entry_->fd);
  for (int fd : entry_->more) ::close(fd);
  Pinned().erase({entry_->device, entry_->inode});
  delete entry_;
}

dev_t TFilePin::Device() const { return entry_ ? entry_->device : 0; }
ino_t TFilePin::Inode() const { return entry_ ? entry_->inode : 0; }
bool TFilePin::Same(const TFilePin& other) const { return entry_ && entry_ == other.entry_; }
int TFilePin::Descriptor() const { return entry_ ? entry_->fd : -1; }

bool TFilePin::Claimed() const {
  if (!entry_) return false;
  std::lock_guard<std::mutex> guard(PinMutex());
  return entry_->claimed;
}

bool TFilePin::Opened(const TJournalFile& wal) {
  if (!entry_) return false;
  std::lock_guard<std::mutex> guard(PinMutex());
  if (entry_->connections > 0 && entry_->wal != TJournalFile{} && wal != entry_->wal) return false;
  entry_->claimed = true;
  ++entry_->connections;
  if (wal != TJournalFile{}) entry_->wal = entry_->lastWal = wal;
  return true;
}

TJournalFile TFilePin::LastJournal() const {
  if (!entry_) return {};
  std::lock_guard<std::mutex> guard(PinMutex());
  return entry_->lastWal;
}

void TFilePin::Closed() {
  if (!entry_) return;
  std::lock_guard<std::mutex> guard(PinMutex());
  // The library's index of the file goes with its last connection: the
  // next one opened finds the journal at the names, claimed again.
  if (entry_->connections > 0 && --entry_->connections == 0) {
    entry_->wal = {};
    entry_->claimed = false;
  }
}

bool TFilePin::JournalReplaced(const std::string& fileName) const {
  if (!entry_) return false;
  std::lock_guard<std::mutex> guard(PinMutex());
  if (entry_->connections == 0 || entry_->wal == TJournalFile{}) return false;
  struct stat st;
  return ::lstat((fileName + "-wal").c_str(), &st) != 0 || st.st_dev != entry_->wal.device ||
         st.st_ino != entry_->wal.inode;
}

int TFilePin::WriteDescriptor() const {
  if (!entry_) return -1;
  std::lock_guard<std::mutex> guard(PinMutex());
  if (entry_->writable) return entry_->fd;
  // Pinned while it could only be read: opened again through the descriptor,
  // which leads to this very file whatever is at its name now.
  const std::string self = "/proc/self/fd/" + std::to_string(entry_->fd);
  const int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_dev == entry_->device && st.st_ino == entry_->inode) {
    entry_->more.push_back(entry_->fd);
    entry_->fd = fd;
    entry_->writable = true;
    return fd;
  }
  entry_->more.push_back(fd);
  return -1;
}

}  // namespace db
