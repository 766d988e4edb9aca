#pragma once
// The clients database file: its one table `clients`, created with its index
// when missing, so a new installation starts with an empty, usable table.

#include <string>

namespace db {

class TDatabase;

// Creates the file (and table `clients`) when missing; an existing file is
// only used when it is a whole database with table `clients`, never made
// one. Raises EDatabaseError when the file cannot be created or used.
void EnsureClientsDatabase(const std::string& fileName);

// Raises EDatabaseError naming the file when the database has no table
// `clients`; reads only.
void CheckClientsTable(TDatabase& database);

}  // namespace db
