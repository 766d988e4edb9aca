#pragma once
// The clients database file: its one table `clients`, created with its index
// when missing, so a new installation starts with an empty, usable table.

#include <string>

namespace db {

// Creates the file (and table `clients`) when missing; an existing table is
// left as it is. Raises EDatabaseError when the file cannot be created.
void EnsureClientsDatabase(const std::string& fileName);

}  // namespace db
