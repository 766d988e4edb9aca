/*
 * Builds each request's state from the shared server settings and runs a named command on it. The
 * constructor points the request's log at log.txt in the data folder. The pair readers look names
 * up in the parsed request: one returns empty text for a missing name, the other raises.
 * DispatchCommand finds the command in the table and runs the terminal lookup first when the
 * command is marked for it.
 */
#include "service/ServerProc.h"

#include "lib/dsIniUtils.h"
#include "platform/files/Paths.h"
#include "service/ClientLookup.h"

std::string ReadAppsFolder(const TServerSettings& settings) {
  // A missing key gives the data folder's Apps/. The empty check keeps an AppsFolder set empty as
  // empty text, meaning no folder, instead of giving it a delimiter.
  const std::string folder = ds::IniReadString(settings.iniFileName, "Settings", "AppsFolder",
                                               settings.dataFolder + "Apps/");
  return folder.empty() ? folder : platform::IncludeTrailingPathDelimiter(folder);
}

TRequest::TRequest(const TServerSettings& s) : settings(s) {
  // logFileName starts with logRoot, so Log opens log.txt beneath the data folder.
  log.logFileName = s.dataFolder + "log.txt";
  log.logRoot = s.dataFolder;
}

TRequest::~TRequest() {
  // The query is closed before its connection goes back to the pool. A failing Give is swallowed
  // because the destructor must not throw.
  query.Close();
  if (!settings.clientsPool || !connection.Connected()) return;
  try {
    settings.clientsPool->Give(connection);
  } catch (...) {
    // Not kept: closed with the request.
  }
}

std::string TRequest::GetRequestValue(std::string_view name) const {
  const json::TJsonValue* v = request.Get(name);
  return v ? v->Value() : std::string();
}

std::string TRequest::ReadRequestValue(std::string_view name) const {
  const json::TJsonValue* v = request.Get(name);
  if (!v) throw rtl::Exception("The request has no \"" + std::string(name) + "\"");
  return v->Value();
}

bool TRequest::HasPair(std::string_view name) const { return request.Get(name) != nullptr; }

bool TRequest::IsIOS() const {
  const json::TJsonValue* v = request.Get("client");
  return v && rtl::SameText(v->Value(), "iOS");
}

TJsonRule TRequest::TextRule() const { return IsIOS() ? TJsonRule::String3 : TJsonRule::String2; }

platform::TSafePath TRequest::Beneath(const std::string& folder) const {
  return platform::Anchored(folder, {settings.dataFolder, appsFolder});
}

void DispatchCommand(TRequest& r, std::string_view cmd) {
  const TCommand* c = FindCommand(cmd);
  if (!c) throw rtl::Exception("Unknown command " + Echo(cmd));
  if (c->lookup) LookupClient(r);
  c->proc(r);
}

void HandlePing(TRequest& r) { r.response.AddString("ok", "1"); }

void HandleCheckin(TRequest& r) { r.response.AddString("status", "ok"); }

void HandleStatus(TRequest& r) {
  db::TField status = r.query.FieldByName("Status");
  r.log.Log("Send status " + status.AsString());
  r.response.AddNumber("status", status.AsInteger());
  r.response.AddString("devicename", r.query.FieldByName("ClientName").AsString(),
                       TJsonRule::String2);
}
