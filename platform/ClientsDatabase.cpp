/*
 * Opens the clients database file, creating it when missing, and creates the table and its index
 * in one write transaction.
 */
#include "platform/ClientsDatabase.h"

#include "platform/Database.h"

namespace db {

void EnsureClientsDatabase(const std::string& fileName) {
  TDatabase database;
  database.OpenOrCreate(fileName);
  database.WriteTransaction([&] {
    // Both statements run in one call, as no parameters are bound; IF NOT EXISTS leaves an
    // existing table and index as they are.
    database.Execute(
        "CREATE TABLE IF NOT EXISTS clients ("
        "Id INTEGER PRIMARY KEY AUTOINCREMENT, ClientId TEXT, ClientType TEXT, ClientName TEXT, "
        "ClientGroup TEXT, ClientVersion TEXT, ClientQlx TEXT, LastContact TEXT, ClientMsg TEXT, "
        "AppPath TEXT, ToTerminalPath TEXT, FromTerminalPath TEXT, Status INTEGER, Uploads TEXT);"
        "CREATE INDEX IF NOT EXISTS clients_ClientId ON clients (ClientId);");
  });
}

}  // namespace db
