/*
 * Makes sure a clients database file exists and holds table `clients`. EnsureClientsDatabase opens
 * the file, creating it from the schema when missing, then CheckClientsTable looks the table up in
 * sqlite_master and raises EDatabaseError for a file without it. Only after that check is the
 * schema run again inside a write transaction, so a file holding some other database is refused
 * rather than given a clients table.
 */
#include "platform/db/ClientsDatabase.h"

#include "platform/db/Database.h"

namespace db {

namespace {

// Every statement says IF NOT EXISTS, so running the schema on a file that already has the table
// and index changes nothing. That is what lets EnsureClientsDatabase run it on every start.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS clients ("
    "Id INTEGER PRIMARY KEY AUTOINCREMENT, ClientId TEXT, ClientType TEXT, ClientName TEXT, "
    "ClientGroup TEXT, ClientVersion TEXT, ClientQlx TEXT, LastContact TEXT, ClientMsg TEXT, "
    "AppPath TEXT, ToTerminalPath TEXT, FromTerminalPath TEXT, Status INTEGER, Uploads TEXT);"
    "CREATE INDEX IF NOT EXISTS clients_ClientId ON clients (ClientId);";

}  // namespace

void CheckClientsTable(TDatabase& database) {
  TQuery q(database);
  q.Open("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clients'");
  if (q.IsEmpty())
    throw EDatabaseError(database.FileName() +
                         " has no table clients: nothing is written into it; put a clients "
                         "database there (a copy taken with .backup), or remove it and start "
                         "the service to make a new one");
}

void EnsureClientsDatabase(const std::string& fileName) {
  TDatabase database;
  database.OpenOrCreate(fileName, kSchema);
  CheckClientsTable(database);
  // An index the file lacks (made by an older version) is added.
  database.WriteTransaction([&] { database.Execute(kSchema); });
}

}  // namespace db
