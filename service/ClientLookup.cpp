#include "service/ClientLookup.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/dsIniUtils.h"
#include "platform/files/Paths.h"
#include "platform/files/PrivateProfile.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"
#include "service/ServerProc.h"
#include "service/TransferFiles.h"

namespace {

// How often a lookup starts again when another process claimed the row it
// was about to write.
constexpr int kLookupAttempts = 50;

const char* const kSelectClient = "SELECT * FROM clients WHERE ClientId = ? ORDER BY Id";
const char* const kSelectFree =
    "SELECT * FROM clients WHERE ClientId = '' OR ClientId IS NULL ORDER BY Id";

bool IsEmptyField(const db::TField& f) { return f.AsString().empty(); }

// The parts one after another, made in one allocation.
std::string Joined(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string text;
  text.reserve(size);
  for (std::string_view p : parts) text += p;
  return text;
}

// The 0-based field of a line split at every ";" (no trimming, no quoting).
std::string ConfigField(const std::string& line, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t p = line.find(';', start);
    if (p == std::string::npos) return std::string();
    start = p + 1;
  }
  size_t end = line.find(';', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The lines of client_config.csv a request with "msg" applies (step 10),
// read before the row's transaction so no file is read inside it; a read
// that failed raises where the step reads.
struct TConfigLines {
  std::vector<std::string> lines;
  std::exception_ptr error;
};

TConfigLines ReadConfigLines(const TRequest& r) {
  TConfigLines config;
  if (!r.HasPair("msg")) return config;
  try {
    const platform::TSafePath file(r.settings.configFileName);
    if (platform::FileBeneath(file))
      config.lines = rtl::SplitLines(platform::DecodeText(platform::ReadBytesBeneath(file)));
  } catch (...) {
    config.error = std::current_exception();
  }
  return config;
}

// Steps 4 to 10: the row read and edited as the request asks (not yet
// written). False when the terminal has no row of its own and a free one
// was taken.
bool EditRow(TRequest& r, const std::string& appid, const std::string& client,
             const std::string& ver, const TConfigLines& config) {
  db::TQuery& q = r.query;
  q.Open(kSelectClient, {appid});
  const bool ownRows = !(q.IsEmpty() && r.autoRegister);
  if (!ownRows) q.Open(kSelectFree);
  q.Edit();
  q.FieldByName("ClientId").SetAsString(appid);
  q.FieldByName("LastContact").SetAsDateTime(rtl::Now());
  q.FieldByName("ClientType").SetAsString(client);
  const std::string deviceName = r.GetRequestValue("devicename");
  if (!deviceName.empty()) q.FieldByName("ClientName").SetAsString(deviceName);
  q.FieldByName("ClientVersion").SetAsString(ver);
  const bool hasMsg = r.HasPair("msg");
  const bool hasApp = r.HasPair("app");
  const std::string msg = r.GetRequestValue("msg");
  const std::string app = r.GetRequestValue("app");
  if (hasMsg) q.FieldByName("ClientMsg").SetAsString(msg);
  // An empty setting names no folder: app paths are never made relative.
  if (hasApp && r.appsFolder.empty()) throw rtl::Exception("AppsFolder is not set in the settings");
  if (hasApp) {
    q.FieldByName("ClientQlx").SetAsString(app);
    const std::string appPath = r.appsFolder + app;
    q.FieldByName("AppPath").SetAsString(appPath);
    const std::string base = platform::IncludeTrailingPathDelimiter(appPath);
    if (IsEmptyField(q.FieldByName("ToTerminalPath")))
      q.FieldByName("ToTerminalPath").SetAsString(base + "ToTerminal");
    if (IsEmptyField(q.FieldByName("FromTerminalPath")))
      q.FieldByName("FromTerminalPath").SetAsString(base + "FromTerminal");
  }
  if (config.error) std::rethrow_exception(config.error);
  const std::string prefix = msg + ";";
  for (const std::string& line : config.lines) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    if (hasApp) q.FieldByName("AppPath").SetAsString(r.appsFolder + app);
    q.FieldByName("ToTerminalPath").SetAsString(ConfigField(line, 1));
    q.FieldByName("FromTerminalPath").SetAsString(ConfigField(line, 2));
  }
  return ownRows;
}

// Steps 4 to 11 once the client folder exists, inside the write transaction:
// the row read, changed and written back in it, so no other writer comes
// between. A row that does not change is left as it was read.
void LookupRow(TRequest& r, const std::string& appid, const std::string& client,
               const std::string& ver, const TConfigLines& config) {
  db::TQuery& q = r.query;
  const bool ownRows = EditRow(r, appid, client, ver, config);
  if (!q.HasChanges()) {
    q.Cancel();  // the row stays as read: nothing to write or read again
    return;
  }
  q.Post();
  // Step 11. Nobody else writes inside this transaction, so the terminal's
  // rows read back as held when only its own row was updated with values
  // the table keeps as given (the service puts no triggers on the table).
  if (!ownRows || !q.UpdateStoredAsHeld()) q.Open(kSelectClient, {appid});
}

// Most lookups change nothing (LastContact moves once a second): the
// terminal's own row is read outside the writers' queue, and when the
// request would change nothing in it, it stands as read, as it would after
// the write transaction. Anything else (a change, a free row taken, an
// error, a connection that cannot write, whose write transaction answers
// its error) is left to the write transaction, which reads the row again.
bool RowUnchanged(TRequest& r, const std::string& appid, const std::string& client,
                  const std::string& ver, const TConfigLines& config) {
  if (r.connection.ReadOnly() || r.connection.WritesRefused()) return false;
  try {
    if (EditRow(r, appid, client, ver, config) && !r.query.HasChanges()) {
      r.query.Cancel();
      return true;
    }
  } catch (const std::exception&) {
  }
  r.query.Cancel();
  return false;
}

// Steps 4 to 11 for a row the request changes: read, changed and written in
// one write transaction.
void WriteRow(TRequest& r, const std::string& appid, const std::string& client,
              const std::string& ver, const TConfigLines& config) {
  for (int attempt = 1;; ++attempt) {
    try {
      r.connection.WriteTransaction([&] { LookupRow(r, appid, client, ver, config); });
      return;
    } catch (const db::ERecordChanged&) {
      r.query.Cancel();
      if (attempt >= kLookupAttempts) throw;
    }
  }
}

std::atomic<bool> hookSet{false};
std::mutex hookMutex;
TAfterLookupHook& AfterLookupHook() {
  static TAfterLookupHook hook;
  return hook;
}

void RunAfterLookupHook(const TRequest& r, const std::string& appid) {
  if (!hookSet.load(std::memory_order_acquire)) return;
  TAfterLookupHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = AfterLookupHook();
  }
  if (hook) hook(r.GetRequestValue("cmd"), appid);
}

}  // namespace

void SetAfterClientLookup(TAfterLookupHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  hookSet.store(static_cast<bool>(hook), std::memory_order_release);
  AfterLookupHook() = std::move(hook);
}

void OpenClientsDatabase(TRequest& r) {
  if (r.connection.Connected()) return;
  if (r.settings.clientsPool)
    r.settings.clientsPool->Take(r.connection);
  else
    r.connection.Open(r.settings.dataFolder + "clients.abs");
  r.query.SetDatabase(r.connection);
}

void LookupClient(TRequest& r) {
  // Every required pair is read before anything is opened or written.
  const std::string appid = r.ReadRequestValue("appid");
  const std::string client = r.ReadRequestValue("client");
  const std::string ver = r.ReadRequestValue("ver");
  CheckName(appid, "appid", "folder");
  const std::string app = r.GetRequestValue("app");
  if (!app.empty()) CheckName(app, "app", "folder");

  OpenClientsDatabase(r);
  const std::string& ini = r.settings.iniFileName;
  const std::string& data = r.settings.dataFolder;
  {
    const platform::TProfileReadScope oneVersion;
    r.appsFolder = ReadAppsFolder(r.settings);
    r.autoRegister = ds::IniReadBool(ini, "Settings", "AutoRegister", false);
    r.fullUpload = ds::IniReadBool(ini, "Settings", "FullUpload", true);
  }
  r.clientProgramFolder = Joined({data, "QuillonClients/"});
  r.uploadsFolder = Joined({data, "Uploads/"});
  r.clientFolder = Joined({data, "Clients/", appid, "/"});

  // Steps 5 and 6: a missing client folder is made only for a terminal
  // without a row when AutoRegister is on; otherwise the terminal is not
  // registered.
  const platform::TSafePath clientFolder = r.Beneath(r.clientFolder);
  if (!platform::FolderBeneath(clientFolder)) {
    r.query.Open(kSelectClient, {appid});
    if (r.query.IsEmpty() && r.autoRegister && !platform::MakeFoldersBeneath(clientFolder))
      throw rtl::Exception("Cannot create folder " + r.clientFolder);
    if (!platform::FolderBeneath(clientFolder)) throw rtl::Exception(kNotRegistered);
  }
  r.log.logFileName = Joined({r.clientFolder, "log.txt"});

  const TConfigLines config = ReadConfigLines(r);
  // Another process may still claim the chosen row first (the console, the
  // clean-up of another service); the lookup then starts again.
  r.query.SetGuardColumn("ClientId");
  if (!RowUnchanged(r, appid, client, ver, config)) WriteRow(r, appid, client, ver, config);
  RunAfterLookupHook(r, appid);
}

void HandleRelease(TRequest& r) {
  r.log.Log("Logout");
  // Every column is written, whatever the lookup read: what another request
  // of the terminal wrote since goes too. The row is the terminal's own as
  // it is now (the first with its appid, as the lookup takes it); when it has
  // none any more, it is released already.
  const std::string appid = r.query.FieldByName("ClientId").AsString();
  r.connection.WriteTransaction([&] {
    r.connection.Execute(
        "UPDATE clients SET ClientId = NULL, ClientType = NULL, ClientName = NULL, "
        "ClientGroup = NULL, ClientVersion = NULL, ClientQlx = NULL, LastContact = NULL, "
        "ClientMsg = NULL, AppPath = NULL, ToTerminalPath = NULL, FromTerminalPath = NULL, "
        "Status = NULL, Uploads = NULL "
        "WHERE Id = (SELECT Id FROM clients WHERE ClientId = ? ORDER BY Id LIMIT 1)",
        {appid});
  });
  r.response.AddString("status", "released");
}

int RemoveOldClients(db::TConnectionPool& clients, rtl::TDateTime today) {
  // Taken from the service's connections, so it never meets a journal
  // they have let go of, nor keeps the old one while they let go.
  db::TDatabase connection;
  clients.Take(connection);
  struct TGiveBack {
    db::TConnectionPool& pool;
    db::TDatabase& connection;
    ~TGiveBack() { pool.Give(connection); }
  } giveBack{clients, connection};
  const std::string cutoff = rtl::FormatDateTime("yyyy-mm-dd", std::floor(today) - 90);
  // The rows are read and blanked in one write transaction: nothing written
  // between the two is left on a blanked row, and a terminal that made
  // contact since is read as it is then, no longer silent.
  int blanked = 0;
  connection.WriteTransaction([&] {
    db::TQuery q(connection);
    q.Open("SELECT * FROM clients\r\nWHERE LastContact < ? AND LastContact IS NOT NULL", {cutoff});
    for (; !q.Eof(); q.Next()) {
      connection.Execute(
          "UPDATE clients SET ClientId = NULL, ClientType = NULL, ClientName = NULL, "
          "ClientGroup = NULL, ClientVersion = NULL, ClientQlx = NULL, LastContact = NULL, "
          "ClientMsg = NULL, AppPath = NULL, ToTerminalPath = NULL, FromTerminalPath = NULL, "
          "Status = NULL WHERE Id = ?",
          {q.FieldByName("Id").Value()});
      blanked += static_cast<int>(connection.Changes());
    }
  });
  return blanked;
}
