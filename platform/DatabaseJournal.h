#pragma once
// The files of a database beside the database layer's connections: the file
// made with the rights the umask gives, and the journal (-wal, -shm) kept
// usable when another user or a read-only start left it, or the file was
// replaced. Internal to the database layer; any thread may call these.

#include <sys/types.h>

#include <string>

namespace db {

// This process's descriptor of one database file, shared by every pin of
// that file and kept open while any pin is left. Closing a descriptor of a
// file drops every lock the process's connections hold on it, so each
// connection pins its file before the library opens it, and the descriptor
// is closed only with the last pin. The locks that prove nobody uses the
// file are taken on it. Copies pin the same file.
class TFilePin {
 public:
  TFilePin() = default;
  // The regular file now at fileName (a link is not followed); empty when
  // there is none or it cannot be opened.
  static TFilePin Of(const std::string& fileName);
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

  struct TEntry;  // the process's record of one file

 private:
  explicit TFilePin(TEntry* entry) : entry_(entry) {}
  TEntry* entry_ = nullptr;
};

// Creates an empty database file (an empty file is a new database) with the
// rights 0666 less the umask, where the library would leave out the group's
// write right. False when it exists already or cannot be made (the library
// then says why).
bool CreateDatabaseFile(const std::string& fileName);

// Lets go of a journal (-wal, -shm) found at fileName's names while no file
// is there, before a new database is made at the name: it belongs to a file
// removed or moved away while a program had it open. The library would drop
// the -wal, with the pages of a file moved away that only it holds, and
// share the index with that program. Once no program has it open (no
// connection holds the index, and no descriptor of the -wal is open
// anywhere), a -wal holding pages is kept as "<fileName>-wal.<random>.orphan"
// (said on standard error) and the rest removed; false, with nothing
// changed, while one has, or when nothing shows whether one has (another
// user's -wal without an index).
bool RemoveOrphanJournal(const std::string& fileName);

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

// Lets go of the journal (-wal, -shm) of `old`, the file that was at
// fileName before it was replaced or removed: the journal's names now
// belong to whatever is at fileName. Once no program has `old` open (nor
// the index in the -shm), what the -wal holds is written back into `old`
// when it still has a name somewhere, and the journal is removed, all under
// locks that keep every program out; a journal the file now at fileName is
// already used with is left to it. False, with nothing changed, while
// another program still has `old` or the journal open: a connection opened
// on the new file then would read the old file's pages, and the other
// program would remove the new file's journal when it closes.
bool RemoveStaleJournal(const std::string& fileName, const TFilePin& old);

}  // namespace db
