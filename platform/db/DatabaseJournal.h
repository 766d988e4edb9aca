#pragma once
// The files of a database beside the database layer's connections: the file
// made with the rights the umask gives, and the journal (-wal, -shm, -journal) kept
// usable when another user or a read-only start left it, or the file was
// replaced. Internal to the database layer; any thread may call these.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace db {

// A -wal as the library opened it: device, inode and birth time (all 0:
// none).
struct TJournalFile {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t bornSec = 0;
  uint32_t bornNsec = 0;
  bool operator==(const TJournalFile&) const = default;
};

// This process's descriptor of one database file, shared by every pin of
// that file and kept open while any pin is left. Closing a descriptor of a
// file drops every lock the process's connections hold on it, so each
// connection pins its file before the library opens it, and the descriptor
// is closed only with the last pin. The locks that prove nobody uses the
// file are taken on it. Copies pin the same file.
class TFilePin {
 public:
  TFilePin() = default;
  // The file now at fileName, opened by the rule of OpenDatabaseFile; empty
  // when there is none or it cannot be opened, and then `why`, when given,
  // is "<fileName> <reason>" for a file the rule refuses or another program
  // holds (in use).
  static TFilePin Of(const std::string& fileName, std::string* why = nullptr);
  TFilePin(const TFilePin& other);
  TFilePin& operator=(const TFilePin& other);
  TFilePin(TFilePin&& other) noexcept;
  TFilePin& operator=(TFilePin&& other) noexcept;
  ~TFilePin();

  bool Empty() const { return entry_ == nullptr; }
  dev_t Device() const;
  ino_t Inode() const;
  // True when both pin the same file.
  bool Same(const TFilePin& other) const;
  // The descriptor, open for writing (for write locks); -1 when the file
  // cannot be written.
  int WriteDescriptor() const;
  // A descriptor of the file, open for reading at least; -1 when empty.
  int Descriptor() const;
  // True while connections of this process are open on the file, found
  // whole and with its own journal (see Opened).
  bool Claimed() const;
  // A connection of this process was opened on the file, its library having
  // opened `wal` for it. The library shares one index (-shm) among all the
  // connections of a process on one file but opens the -wal by its name, so
  // a -wal put at the name since (a tar extracted over it) would be read
  // and written by the new connection through the others' index: false
  // then, and the connection must be closed without writing anything.
  bool Opened(const TJournalFile& wal);
  // One connection counted by Opened was closed.
  void Closed();
  // The -wal the latest connections of this process on the file used.
  TJournalFile LastJournal() const;
  // True while connections of this process are open on the file and the
  // -wal at fileName's name is not the one they use (replaced or removed).
  bool JournalReplaced(const std::string& fileName) const;

  struct TEntry;  // the process's record of one file

 private:
  explicit TFilePin(TEntry* entry) : entry_(entry) {}
  TEntry* entry_ = nullptr;
};

// Makes a new database at fileName, with the rights 0666 less the umask
// (where the library would leave out the group's write right): built whole
// under a name of its own beside it (in WAL mode, `schema` run in it), then
// linked at fileName, so no program ever finds a database being made there.
// False, with `error` set, when it cannot be made; true when a file was put
// at the name meanwhile (left as it is).
bool MakeDatabaseFile(const std::string& fileName, const std::string& schema, std::string& error);

// Sixteen random hex digits, for names nobody else makes.
std::string RandomName();
// Syncs the folder holding `file`, so a name made or removed in it stays.
void SyncFolder(const std::string& file);

// Whether the file open at fd is a whole SQLite database: its header, and
// as many bytes as its header's page count times its page size (a copy still
// being written, or cut short, has fewer). `why` says what is wrong.
bool WholeDatabaseFile(int fd, std::string& why);

// The journal at fileName's names (-wal, -shm, -journal) is only ever used
// with the file it was made for: the database file's identity (device,
// inode, birth time) is recorded in "<fileName>-id" by whoever finds no
// journal there before opening it, and compared before any open. Every step
// below runs under one lock on the folder (flock) that every program of ours
// takes; held elsewhere for longer than a moment, the claim answers InUse.
//
//   at the names, before `now` is opened     | what happens
//   -----------------------------------------+-------------------------------------------
//   nothing                                  | `now` recorded; Ready
//   a journal recorded as `now`'s            | left to the library; Ready
//   any other, while a program uses it: its  | untouched; InUse
//     index's byte 128 is held, or the lock  |
//     bytes of its file, of `now` or `old`   |
//   no pages: a -wal of 32 bytes or less, a  | removed; `now` recorded; Ready
//     -journal without a whole header, -shm  |
//   pages; its file (the one recorded, else  | written back into that file under a
//     `old`) still has a name, and a -wal is |   name of its own beside ("<fileName>.
//     the one recorded with it (without a    |   <hex>.old"); `now` recorded; Ready
//     record: the one `old`'s connections    |
//     used, when known)                      |
//   pages; its file removed or not in the    | kept aside ("<fileName>.<random>.kept-wal"
//     folder, the record missing or damaged, |   or -journal) beside a copy of `now` under
//     or a -wal not the one recorded (a copy |   the stem, said with the one command that
//     of it, from a tar)                     |   applies it to the copy; `now` recorded;
//                                            |   Ready
//   a write-back a kill cut short (.old)     | finished first
//   copies a kill left (<fileName>-id.*.tmp) | removed first
//
// A process claims before its first connection on a file, and again once
// all of them were closed. The library shares one index (-shm) among a
// process's connections on a file but opens the -wal by its name: a
// connection that met another -wal than theirs, or was opened as the file
// at the name was replaced, is closed without writing into the file, and the
// pool lets go of every connection when the -wal at the name changed.
// Nothing is proven unused by a lease, whose break would signal the process.
// Connections opened by TDatabase never remove the journal's names: at the
// last close the library writes the -wal into its file and empties it
// through its own descriptor.
enum class TJournalClaim {
  Ready,  // `now` may be opened
  InUse,  // another file's journal, or nobody's to be proven, that a program uses
};
// Makes the journal at fileName's names that of `now` (empty when there is
// no file at the name), by the table above, before it is opened. `old`, when
// not empty, is the file this process had open at the name before: nothing
// may have it open then but this call.
TJournalClaim ClaimJournal(const std::string& fileName, const TFilePin& now, const TFilePin& old);

// Adds the -wal at fileName's names, when it is `wal` (the one the library
// opened), to the record of `file`, the file its first connection of this
// process has just opened there, so a copy put in its place later is never
// written back into that file.
void RecordJournal(const std::string& fileName, const TFilePin& file, const TJournalFile& wal);

// True when a -wal or -journal at fileName's names holds pages.
bool JournalHoldsPages(const std::string& fileName);

// Makes the journal of a writable database file writable again before a
// connection is opened on it (`file` pins the file at fileName): a journal
// file this process owns gets the database file's rights back; one another
// user owns is replaced, while no connection (of any process) holds the
// database, by a copy this process owns (the -wal; one without content is
// removed) or removed (the -shm, an index made again from the -wal). A
// journal held by another program is left for a later open; so is a -wal
// with content this process cannot read, which no program may drop without
// losing writes. Copies of the -wal a crash left behind are removed then.
void RepairJournal(const std::string& fileName, const TFilePin& file);

// Opens `name` (beneath the folder open as dirFd, or AT_FDCWD) by the rule
// every open of a database's files follows, the library's own included: the
// last name never followed, nothing that waits (a lease, a FIFO, a device),
// a regular file only and, run as root, one with no other name. O_NONBLOCK
// is cleared again unless asked for. -1 with errno set when it cannot be
// opened; for a refusal `why` says why, to follow the file's name, and
// errno EWOULDBLOCK says another program holds a lease on it: in use.
int OpenDatabaseFile(int dirFd, const std::string& name, int flags, mode_t mode = 0,
                     std::string* why = nullptr);

// While one lives, the library may open the file open at fd under a second
// name this process gave it (the write-back's name, see ClaimJournal).
class TOwnSecondName {
 public:
  explicit TOwnSecondName(int fd);
  ~TOwnSecondName();
  TOwnSecondName(const TOwnSecondName&) = delete;
  TOwnSecondName& operator=(const TOwnSecondName&) = delete;

 private:
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool set_ = false;
};

// Makes the library open every file of a database by the rule of
// OpenDatabaseFile: what another account puts at a database's names is never
// written through, nor waited on. Once per process, before the first
// connection.
void GuardJournalOpens();

// "<file> <why>" for the latest of the library's opens on this thread that
// the rule refused, and forgets it; "" when none was.
std::string TakeLibraryRefusal();

// The latest -wal the library opened on this thread, and forgets it.
TJournalFile TakeLibraryWal();

// Why the journal names beside fileName hold something no connection may
// open (a link, not a regular file, for root a file with other names); ""
// when they do not.
std::string JournalNameRefusal(const std::string& fileName);

}  // namespace db
