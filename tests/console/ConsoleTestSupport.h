#pragma once
// What the console's QtTest programs share: dialogs that answer from a
// script and record what was shown, a data folder with a clients database,
// and the main window built on them.

#include <QApplication>
#include <QDialog>
#include <QTableView>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ClientsModel.h"
#include "console/ConsoleDialogs.h"
#include "console/FMainConfigure.h"
#include "lib/gui/dsMsgBox.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/files/Paths.h"
#include "tests/support/TempDir.h"

namespace console_test {

// Answers come from the queues (an empty queue answers No / Cancel); every
// notice and desktop hand-off is recorded.
class TScriptedDialogs : public TConsoleDialogs {
 public:
  void Info(const std::string& Text) override { infos.push_back(Text); }
  void Error(const std::string& Text) override { errors.push_back(Text); }
  bool YesNo(const std::string& Text) override {
    questions.push_back(Text);
    return Pop(yesNo, false);
  }
  bool YesNoDefaultNo(const std::string& Text) override {
    questions.push_back(Text);
    return Pop(yesNo, false);
  }
  int YesNoAll(const std::string& Text) override {
    questions.push_back(Text);
    return Pop(yesNoAll, ds::mrNo);
  }
  int Execute(QDialog& Dialog) override {
    ++executed;
    if (!onExecute) return QDialog::Rejected;
    return onExecute(Dialog);
  }
  std::optional<std::string> PickFolder(QWidget*, const std::string&) override {
    return Pop(files, std::optional<std::string>());
  }
  std::optional<std::string> PickOpenFile(QWidget*, const std::string& Filter) override {
    filters.push_back(Filter);
    return Pop(files, std::optional<std::string>());
  }
  std::optional<std::string> PickSaveFile(QWidget*, const std::string& Name,
                                          const std::string& Filter, const std::string&) override {
    filters.push_back(Filter);
    proposed.push_back(Name);
    return Pop(files, std::optional<std::string>());
  }
  std::optional<std::string> InputQuery(const std::string&, const std::string& Prompt,
                                        const std::string& Default) override {
    questions.push_back(Prompt);
    defaults.push_back(Default);
    return Pop(inputs, std::optional<std::string>());
  }
  bool OpenFolder(const std::string& Path) override {
    folders.push_back(Path);
    return desktopOpens;
  }
  bool OpenDocument(const std::string& PathOrUrl) override {
    documents.push_back(PathOrUrl);
    return desktopOpens;
  }

  std::deque<bool> yesNo;
  std::deque<int> yesNoAll;
  std::deque<std::optional<std::string>> files;   // picked folders and files
  std::deque<std::optional<std::string>> inputs;  // input box answers
  std::function<int(QDialog&)> onExecute;         // fills a dialog and answers it
  int executed = 0;
  bool desktopOpens = true;  // false: the desktop has no program to open anything
  std::vector<std::string> infos, errors, questions, folders, documents, filters, proposed;
  std::vector<std::string> defaults;  // what the input boxes offered

 private:
  template <class T, class D>
  static T Pop(std::deque<T>& q, D fallback) {
    if (q.empty()) return T(fallback);
    T v = q.front();
    q.pop_front();
    return v;
  }
};

using Row = std::map<std::string, db::DbValue>;

// A data folder under $PROGRAMDATA with its clients database.
class TConsoleData {
 public:
  TConsoleData() {
    qputenv("PROGRAMDATA", QByteArray::fromStdString(dir.path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.MakePrivateDir("run")));
    platform::ForceDirectories(Data());
    db::EnsureClientsDatabase(Database());
    database.Open(Database());
  }
  std::string Data() const { return dir.path() + "Quillon/Stendar/"; }
  std::string Database() const { return Data() + "clients.abs"; }

  int64_t AddRow(const Row& row) {
    std::string names, marks;
    db::DbParams params;
    for (const auto& [name, value] : row) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(value);
    }
    database.Execute(row.empty() ? "INSERT INTO clients DEFAULT VALUES"
                                 : "INSERT INTO clients (" + names + ") VALUES (" + marks + ")",
                     params);
    return database.LastInsertId();
  }
  // A field of the row Id as the database holds it now.
  db::DbValue Field(int64_t Id, const std::string& Name) {
    db::TQuery q(database);
    q.Open("SELECT " + Name + " FROM clients WHERE Id = ?", {Id});
    return q.IsEmpty() ? db::DbValue() : q.Fields(0).Value();
  }
  std::string Text(int64_t Id, const std::string& Name) { return db::ValueToText(Field(Id, Name)); }

  testing_support::TempDir dir;
  db::TDatabase database;
};

inline int g_instance = 0;

inline std::unique_ptr<TVarnekForm> MakeForm(std::shared_ptr<TScriptedDialogs> dialogs,
                                             TVarnekFormOptions options = {}) {
  options.Dialogs = std::move(dialogs);
  options.InstanceName = "ConsoleTest" + std::to_string(++g_instance);
  auto form = std::make_unique<TVarnekForm>(options);
  form->show();
  return form;
}

// Selects the row whose ClientId is ClientId (or the first free row for "").
inline void SelectClient(TVarnekForm& form, const std::string& ClientId) {
  for (int r = 0; r < form.Model()->rowCount(); ++r) {
    if (form.Model()->FieldText(r, "ClientId") == ClientId) {
      form.eClients->setCurrentIndex(form.eClients->model()->index(r, 0));
      return;
    }
  }
}

}  // namespace console_test
