#pragma once
// The server data module: owns the HTTP server, applies the settings of
// Stendar4.ini at start, answers every request (IdHTTPServer1CommandGet) and
// runs the daily clean-up from its 6-second timer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Database.h"
#include "platform/http/HttpServer.h"
#include "platform/rtl/Rtl.h"
#include "service/ServerProc.h"

class TServerDataModule {
 public:
  // The data folder (with a trailing delimiter) defaults to the all-users
  // application-data folder's Quillon/Stendar/.
  TServerDataModule();
  explicit TServerDataModule(std::string dataFolder);
  ~TServerDataModule();

  // Creates the data folder, its folders "Uploads", "Clients" and "Apps" and
  // clients.abs with table `clients` when missing. Raises on failure.
  void PrepareDataFolder();

  // Reads Port and ChunkSize and starts listening. Never raises: a port that
  // cannot be bound leaves the module not listening, with a line on
  // standard error (the program then ends with a failure status).
  void StartServer();
  void StopServer();
  bool Listening() const;
  // The port listened on (useful with Port=0, which picks a free port).
  int ListeningPort() const;

  // The timer's tick: runs the daily clean-up when `now` falls on a later
  // calendar day than the last run.
  void Timer1Timer(rtl::TDateTime now);
  void Timer1Timer() { Timer1Timer(rtl::Now()); }
  static constexpr int kTimerIntervalMs = 6000;

  // The request handler: the body bytes and content type of one request in,
  // the answer out.
  http::THttpAnswer IdHTTPServer1CommandGet(std::string_view body, std::string_view contentType);

  const std::string& DataFolder() const { return settings_.dataFolder; }
  const std::string& IniFileName() const { return settings_.iniFileName; }
  const std::string& ConfigFileName() const { return settings_.configFileName; }
  int32_t ChunkSize() const { return settings_.chunkSize; }
  rtl::TDateTime LastRemove90() const { return lastRemove90_; }

  // The address listened on: every local address unless set otherwise.
  std::string listenHost = "0.0.0.0";
  // The HTTP server's limits (tests scale them down); what a request holds
  // is the handler's own and set at start.
  http::THttpOptions serverOptions;

 private:
  TServerSettings settings_;
  rtl::TDateTime lastRemove90_ = 0;
  std::unique_ptr<http::THttpServer> server_;
  // Connections on clients.abs kept open between requests while the server
  // runs (so the log is not checkpointed and re-read between them).
  std::unique_ptr<db::TConnectionPool> clients_;
};

// The request body as the handler takes it: a URL-encoded form one
// character per byte, any other body decoded by its byte-order mark or the
// ANSI code page; then the seven Windows-1250 letters restored, lines
// re-joined with CR LF.
std::string RequestText(std::string_view body, std::string_view contentType);

// What reading a request holds at most until its answer is built, in bytes:
// the body, its decoded and re-joined texts, and the values parsed from the
// latter (no larger than it). No more than kRequestHoldsAtMost times the
// body (and a few bytes): three for ASCII, up to five with lone line breaks,
// up to seven for bytes that decode to three.
size_t RequestHolding(std::string_view body, std::string_view contentType);
constexpr size_t kRequestHoldsAtMost = 7;
