// The main window's actions on the terminal under the grid's cursor: edit,
// unregister, open its folders, reset its uploads, clear its log.

#include <cerrno>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>

#include "console/ClientsModel.h"
#include "console/FEditClient.h"
#include "console/FMainConfigure.h"
#include "lib/dsUtils.h"
#include "lib/gui/dsMsgBox.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"

namespace {

// The Status bits the console sets (numbered from 1).
constexpr uint8_t kStatusReloadApp = 1;
constexpr uint8_t kStatusReloadClient = 2;

// Removes the terminal's log through descriptors of the data folder, its
// "Clients" folder and the terminal's folder, none of them followed as a
// link: a folder swapped for a link after the row was chosen is refused. A
// missing log is nothing to do; one that cannot go stays.
void RemoveClientLog(const std::string& DataFolder, const std::string& ClientId) {
  if (!platform::IsValidName(ClientId)) return;
  const platform::TSafePath log(DataFolder, "Clients/" + ClientId + "/log.txt");
  if (!platform::UnlinkBeneath(log) && errno == ELOOP) platform::RaiseLinkRefused(log);
}

}  // namespace

void TVarnekForm::ConnectActions() {
  const std::pair<QAction*, void (TVarnekForm::*)()> actions[] = {
      {acEditClient, &TVarnekForm::acEditClientExecute},
      {acUnregisterClient, &TVarnekForm::acUnregisterClientExecute},
      {acOpenFolder, &TVarnekForm::acOpenFolderExecute},
      {acOpenToTerminalFolder, &TVarnekForm::acOpenToTerminalFolderExecute},
      {acOpenFromTerminalFolder, &TVarnekForm::acOpenFromTerminalFolderExecute},
      {acReset, &TVarnekForm::acResetExecute},
      {acClearLog, &TVarnekForm::acClearLogExecute},
      {acSettings, &TVarnekForm::acSettingsExecute},
      {acManageClients, &TVarnekForm::acManageClientsExecute},
      {acInfo, &TVarnekForm::acInfoExecute},
  };
  for (const auto& [action, handler] : actions) {
    connect(action, &QAction::triggered, this,
            [this, handler = handler] { Guarded([&] { (this->*handler)(); }); });
    action->setEnabled(true);
  }
}

void TVarnekForm::RequireFolderName(const std::string& ClientId) {
  if (!platform::IsValidName(ClientId)) {
    throw rtl::Exception("The client id '" + ClientId +
                         "' is not a folder name; no file of it is touched.");
  }
}

bool TVarnekForm::OpenClientRecordById(int64_t Id) {
  FList.OpenDatabase();
  return ReadClientRecord(Id);
}

bool TVarnekForm::ReadClientRecord(int64_t Id) {
  FQuery2.Close();
  FQuery2.Open("SELECT *\nFROM clients\nWHERE Id = ?", {Id});
  return !FQuery2.IsEmpty();
}

bool TVarnekForm::OpenClientRecord() { return OpenClientRecordById(CurrentId()); }

void TVarnekForm::acEditClientExecute() {
  const int row = CurrentRow();
  const int64_t id = CurrentId();
  TEditClientForm form(*FDialogs, this);
  struct TShown {
    const char* field;
    QLineEdit* edit;
    std::string text;
  };
  std::vector<TShown> shown = {{"ClientId", form.eId, ""},
                               {"ClientName", form.eName, ""},
                               {"ClientGroup", form.eGroup, ""},
                               {"AppPath", form.eApp, ""},
                               {"ToTerminalPath", form.eToTerminal, ""},
                               {"FromTerminalPath", form.eFromTerminal, ""}};
  for (TShown& s : shown) {
    s.text = FModel->FieldText(row, s.field);
    s.edit->setText(QString::fromStdString(s.text));
  }
  const std::string oldApp = shown[3].text;
  const auto status = static_cast<int32_t>(FModel->FieldInteger(row, "Status"));
  form.eReloadApp->setChecked(ds::BitIsSet(status, kStatusReloadApp));
  form.eReloadClient->setChecked(ds::BitIsSet(status, kStatusReloadClient));

  if (FDialogs->Execute(form) != QDialog::Accepted) return;
  bool found = false;
  // Read, change and write in one transaction; only what the dialog changed
  // is written, so the service's own writes to the row meanwhile stay.
  FList.OpenDatabase();
  FList.Database().WriteTransaction([&] {
    found = ReadClientRecord(id);
    if (!found) return;
    FQuery2.Edit();
    for (const TShown& s : shown) {
      const std::string text = s.edit->text().toStdString();
      if (text != s.text) FQuery2.FieldByName(s.field).SetAsString(text);
    }
    db::TField field = FQuery2.FieldByName("Status");
    auto value = static_cast<int32_t>(field.AsInteger());
    value = form.eApp->text().toStdString() != oldApp || form.eReloadApp->isChecked()
                ? ds::SetBit(value, kStatusReloadApp)
                : ds::ClearBit(value, kStatusReloadApp);
    value = form.eReloadClient->isChecked() ? ds::SetBit(value, kStatusReloadClient)
                                            : ds::ClearBit(value, kStatusReloadClient);
    if (field.IsNull() || value != field.AsInteger()) field.SetAsInteger(value);
    FQuery2.Post();
  });
  FQuery2.Close();
  if (!found) return;
  FList.SelectOnRefresh(id);
  RefreshDevices();
}

void TVarnekForm::UnregisterRows(const std::vector<std::pair<int64_t, std::string>>& Rows) {
  FList.OpenDatabase();
  FList.Database().WriteTransaction([&] {
    for (const auto& row : Rows) {
      FList.Database().Execute(
          "UPDATE clients SET ClientId = NULL, ClientType = NULL, ClientName = NULL,"
          " ClientGroup = NULL, ClientVersion = NULL, ClientQlx = NULL, LastContact = NULL,"
          " ClientMsg = NULL, AppPath = NULL, ToTerminalPath = NULL, FromTerminalPath = NULL,"
          " Status = NULL, Uploads = NULL WHERE Id = ?",
          {row.first});
    }
  });
  // The logs go after the rows are written; a log that cannot go stays.
  // A refused log does not keep the other rows' logs.
  std::string refused;
  for (const auto& row : Rows) {
    try {
      RemoveClientLog(FDataFolder, row.second);
    } catch (const platform::ELinkRefused& e) {
      if (refused.empty()) refused = e.what();
    }
  }
  if (!refused.empty()) throw platform::ELinkRefused(refused);
}

void TVarnekForm::acUnregisterClientExecute() {
  const std::string clientId = CurrentClientId();
  if (clientId.empty()) return;
  const int answer = FDialogs->YesNoAll("Unregister device?");
  if (answer == ds::mrYes) {
    RequireFolderName(clientId);
    const int64_t id = CurrentId();
    UnregisterRows({{id, clientId}});
    FList.SelectOnRefresh(id);
  } else if (answer == ds::mrAll) {
    std::vector<std::pair<int64_t, std::string>> rows;
    std::string odd;
    for (int r = 0; r < FModel->rowCount(); ++r) {
      const std::string rowClient = FModel->FieldText(r, "ClientId");
      rows.emplace_back(FModel->FieldInteger(r, "Id"), rowClient);
      if (!rowClient.empty() && !platform::IsValidName(rowClient)) odd += "\n" + rowClient;
    }
    if (rows.empty()) return;
    UnregisterRows(rows);
    FList.SelectOnRefresh(rows.back().first);
    RefreshDevices();
    RefreshClientLog();
    if (!odd.empty()) {
      FDialogs->Info("These client ids are not folder names; no file of theirs was touched:" + odd);
    }
    return;
  } else {
    return;
  }
  RefreshDevices();
  RefreshClientLog();
}

void TVarnekForm::acOpenFolderExecute() {
  const std::string clientId = CurrentClientId();
  if (clientId.empty()) return;
  RequireFolderName(clientId);
  FDialogs->ShowFolder(FClientsFolder + clientId + "/");
}

void TVarnekForm::OpenTerminalFolder(const char* Field, const char* What) {
  if (CurrentClientId().empty()) return;
  const std::string path = FModel->FieldText(CurrentRow(), Field);
  if (path.empty()) {
    FDialogs->Info(std::string("This client has no ") + What + " folder.");
    return;
  }
  FDialogs->ShowFolder(platform::IncludeTrailingPathDelimiter(path));
}

void TVarnekForm::acOpenToTerminalFolderExecute() {
  OpenTerminalFolder("ToTerminalPath", "to terminal");
}

void TVarnekForm::acOpenFromTerminalFolderExecute() {
  OpenTerminalFolder("FromTerminalPath", "from terminal");
}

void TVarnekForm::acResetExecute() {
  const std::string clientId = CurrentClientId();
  if (clientId.empty()) return;
  RequireFolderName(clientId);
  if (!FDialogs->YesNo("Reset client uploads?")) return;
  const int64_t id = CurrentId();
  bool found = false;
  // Read, logged and cleared in one transaction: nothing is written to the
  // row between the read and the clear. The log line first: a log that
  // cannot be written leaves Uploads as it was.
  FList.OpenDatabase();
  FList.Database().WriteTransaction([&] {
    // A row another terminal has taken since the grid was read is not this
    // terminal's to reset.
    found = ReadClientRecord(id) && FQuery2.FieldByName("ClientId").AsString() == clientId;
    if (!found) return;
    AddClientLog("Reset uploads");
    FQuery2.Edit();
    FQuery2.FieldByName("Uploads").Clear();
    FQuery2.Post();
  });
  FQuery2.Close();
  if (found) RefreshClientLog();
}

void TVarnekForm::acClearLogExecute() {
  const std::string clientId = CurrentClientId();
  if (clientId.empty()) return;
  RequireFolderName(clientId);
  if (!FDialogs->YesNo("Clear log?")) return;
  RemoveClientLog(FDataFolder, clientId);
  FList.SelectOnRefresh(CurrentId());
  RefreshDevices();
  RefreshClientLog();
}
