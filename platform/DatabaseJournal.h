#pragma once
// The files of a database beside the database layer's connections: the file
// made with the rights the umask gives, and the journal (-wal, -shm) kept
// usable when another user or a read-only start left it. Internal to the
// database layer; any thread may call these.

#include <string>

namespace db {

// Creates an empty database file (an empty file is a new database) with the
// rights 0666 less the umask, where the library would leave out the group's
// write right. False when it exists already or cannot be made (the library
// then says why).
bool CreateDatabaseFile(const std::string& fileName);

// Makes the journal of a writable database file writable again before a
// connection is opened on it: a journal file this process owns gets the
// database file's rights back; one another user owns is replaced, while no
// connection (of any process) holds the database, by a copy this process
// owns (the -wal; one without content is removed) or removed (the -shm, an
// index made again from the -wal). A journal held by another program is left
// for a later open; so is a -wal with content this process cannot read,
// which no program may drop without losing writes. Copies of the -wal a
// crash left behind are removed then.
void RepairJournal(const std::string& fileName);

// The -wal and -shm of a file that nobody has open are removed. Used when
// the database file was replaced: the journal then belongs to the old file,
// and reading the new file through it would mix the two.
void RemoveStaleJournal(const std::string& fileName);

}  // namespace db
