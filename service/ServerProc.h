#pragma once
// One request's state, the command table and the commands of the request
// road ("ping", "checkin", "status"). Command procedures take the request
// and raise an exception with a fixed message on failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"
#include "platform/http/JsonValue.h"
#include "platform/files/SafeFs.h"
#include "service/ServerJson.h"
#include "service/ServerLog.h"

// What every request reads from the server data module: written once at
// start, read-only afterwards.
struct TServerSettings {
  std::string dataFolder;      // with a trailing delimiter
  std::string iniFileName;     // Stendar4.ini in the data folder
  std::string configFileName;  // client_config.csv in the data folder
  int32_t chunkSize = 4 * 1048576;
  // Connections on clients.abs lent to requests; null: each request opens
  // its own.
  db::TConnectionPool* clientsPool = nullptr;
};

// Setting AppsFolder with a trailing delimiter; the folder "Apps" of the data
// folder when the key is missing; empty when it is set empty (no folder).
std::string ReadAppsFolder(const TServerSettings& settings);

// Everything one request owns, created when it starts and freed when it ends.
class TRequest {
 public:
  explicit TRequest(const TServerSettings& settings);
  // Gives the connection back to the pool.
  ~TRequest();
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  // The pair's text, or empty text when it is missing.
  std::string GetRequestValue(std::string_view name) const;
  // The pair's text; raises when the pair is missing.
  std::string ReadRequestValue(std::string_view name) const;
  bool HasPair(std::string_view name) const;
  // "client" equals "iOS" ignoring (ASCII) case.
  bool IsIOS() const;
  // The rule for table and app text: String3 for iOS, else String2.
  TJsonRule TextRule() const;
  // A folder as the file routines reach it: beneath the data folder or the
  // apps folder when it lies there (no link below them is followed), else
  // beneath itself as configured.
  platform::TSafePath Beneath(const std::string& folder) const;

  const TServerSettings& settings;
  TMyLogObject log;
  db::TDatabase connection;
  db::TQuery query{connection};
  json::TJsonValue request;
  TJsonObject response;
  // Set by the terminal lookup, each with a trailing delimiter.
  std::string clientFolder;
  std::string clientProgramFolder;
  std::string uploadsFolder;
  std::string appsFolder;
  bool autoRegister = false;
  bool fullUpload = true;
};

// A command: its "cmd" text, whether the terminal lookup runs first, and its
// procedure.
using TCommandProc = void (*)(TRequest&);
struct TCommand {
  const char* name;
  bool lookup;
  TCommandProc proc;
};

// The command table (service/CommandTable.cpp); nullptr for an unknown cmd.
const TCommand* FindCommand(std::string_view cmd);

// Runs the command named by "cmd" (lookup first when marked); raises
// "Unknown command <cmd>" (cmd as Echo gives it) when none is named so.
void DispatchCommand(TRequest& r, std::string_view cmd);

void HandlePing(TRequest& r);
void HandleCheckin(TRequest& r);
void HandleStatus(TRequest& r);
