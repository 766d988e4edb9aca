// Terminal lookup, registration, "checkin", "status", "release" and the
// daily clean-up against a real clients.abs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"
#include "service/ClientLookup.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/AsUser.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SqliteShell.h"

namespace fs = std::filesystem;

using ClientLookup = ServiceFixture;

namespace {
const std::string kOk = "{\"status\":\"ok\",\"error\":\"\"}";
const std::string kNotRegisteredAnswer =
    "{\"error\":\"This device is not registered for use with the Stendar\"}";
}  // namespace

TEST_F(ClientLookup, UnknownTerminalIsRefusedWithoutAutoRegister) {
  EXPECT_EQ(Call(Request("checkin", "T1")), kNotRegisteredAnswer);
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(fs::exists(data + "Clients/T1"));
  EXPECT_EQ(
      LogTexts(data + "log.txt"),
      std::vector<std::string>{"Error: This device is not registered for use with the Stendar"});
}

TEST_F(ClientLookup, AutoRegisterCreatesFolderAndRow) {
  Settings({"AutoRegister=1"});
  EXPECT_EQ(Call(Request("checkin", "T1", "\"devicename\":\"Front desk\",\"msg\":\"hi\"")), kOk);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["Id"], "1");
  EXPECT_EQ(rows[0]["ClientId"], "T1");
  EXPECT_EQ(rows[0]["ClientType"], "android");
  EXPECT_EQ(rows[0]["ClientVersion"], "4.2.5");
  EXPECT_EQ(rows[0]["ClientName"], "Front desk");
  EXPECT_EQ(rows[0]["ClientMsg"], "hi");
  EXPECT_EQ(rows[0]["ClientQlx"], "<null>");
  EXPECT_EQ(rows[0]["AppPath"], "<null>");
  EXPECT_EQ(rows[0]["LastContact"].size(), 19u);
  EXPECT_EQ(rows[0]["LastContact"].substr(0, 10), rtl::FormatDateTime("yyyy-mm-dd", rtl::Now()));
  EXPECT_TRUE(fs::is_directory(data + "Clients/T1"));
  // checkin writes no log line of its own; the terminal's log exists only
  // once something is logged for it.
  EXPECT_TRUE(LogTexts(data + "log.txt").empty());
}

TEST_F(ClientLookup, AFolderMadeByTheAdministratorRegisters) {
  fs::create_directories(data + "Clients/T2");
  EXPECT_EQ(Call(Request("checkin", "T2")), kOk);
  ASSERT_EQ(Rows().size(), 1u);
  // Without AutoRegister a free row is not claimed: a new row is appended.
  Sql("UPDATE clients SET ClientId = NULL");
  EXPECT_EQ(Call(Request("checkin", "T2")), kOk);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(ClientLookup, MissingPairsWriteNothing) {
  Settings({"AutoRegister=1"});
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"{\"cmd\":\"checkin\",\"client\":\"a\",\"ver\":\"1\"}", "The request has no \\\"appid\\\""},
      {"{\"cmd\":\"checkin\",\"appid\":\"X\",\"ver\":\"1\"}", "The request has no \\\"client\\\""},
      {"{\"cmd\":\"status\",\"appid\":\"X\",\"client\":\"a\"}", "The request has no \\\"ver\\\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Call(c.body), "{\"error\":\"" + std::string(c.error) + "\"}") << c.body;
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(fs::exists(data + "Clients/X"));
}

TEST_F(ClientLookup, AppidMustBeOneFolderName) {
  Settings({"AutoRegister=1"});
  for (const char* appid : {"", ".", "..", "../x", "a/b", "a\\\\b", "/etc"}) {
    std::string answer = Call(Request("checkin", appid));
    EXPECT_EQ(answer.rfind("{\"error\":\"Invalid appid", 0), 0u) << appid << " " << answer;
  }
  for (const char* app : {"..", "../../etc", "a/b"}) {
    std::string answer = Call(Request("checkin", "ok", "\"app\":\"" + std::string(app) + "\""));
    EXPECT_EQ(answer.rfind("{\"error\":\"Invalid app ", 0), 0u) << app << " " << answer;
  }
  EXPECT_TRUE(Rows().empty());
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(data + "Clients"))
    entries.push_back(e.path().string());
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(ClientLookup, AppidWithAQuoteMatchesOnlyItsOwnRow) {
  Settings({"AutoRegister=1"});
  EXPECT_EQ(Call(Request("checkin", "o'brien")), kOk);
  EXPECT_EQ(Call(Request("checkin", "o''brien")), kOk);
  EXPECT_EQ(Call(Request("checkin", "o'brien", "\"devicename\":\"A\"")), kOk);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["ClientId"], "o'brien");
  EXPECT_EQ(rows[0]["ClientName"], "A");
  EXPECT_EQ(rows[1]["ClientName"], "<null>");
}

TEST_F(ClientLookup, ReportedFieldsAndPaths) {
  Settings({"AutoRegister=1", "AppsFolder=/srv/apps/"});
  Call(Request("checkin", "T", "\"devicename\":\"Dev\",\"msg\":\"m1\",\"app\":\"Stock\""));
  auto row = Rows().at(0);
  EXPECT_EQ(row["ClientQlx"], "Stock");
  EXPECT_EQ(row["AppPath"], "/srv/apps/Stock");
  EXPECT_EQ(row["ToTerminalPath"], "/srv/apps/Stock/ToTerminal");
  EXPECT_EQ(row["FromTerminalPath"], "/srv/apps/Stock/FromTerminal");
  // Another app moves AppPath, not the folders; no devicename and no msg
  // leave their columns; an empty msg clears ClientMsg to empty text.
  Call(Request("checkin", "T", "\"devicename\":\"\",\"app\":\"Other\""));
  row = Rows().at(0);
  EXPECT_EQ(row["AppPath"], "/srv/apps/Other");
  EXPECT_EQ(row["ToTerminalPath"], "/srv/apps/Stock/ToTerminal");
  EXPECT_EQ(row["ClientName"], "Dev");
  EXPECT_EQ(row["ClientMsg"], "m1");
  Call(Request("checkin", "T", "\"msg\":\"\""));
  row = Rows().at(0);
  EXPECT_EQ(row["ClientMsg"], "");
  EXPECT_EQ(row["AppPath"], "/srv/apps/Other");
}

TEST_F(ClientLookup, DefaultAppsFolderIsTheDataFoldersApps) {
  Settings({"AutoRegister=1"});
  Call(Request("checkin", "T", "\"app\":\"Stock\""));
  EXPECT_EQ(Rows().at(0)["AppPath"], data + "Apps/Stock");
  // An empty AppsFolder names no folder: a request with "app" fails, one
  // without is served.
  Settings({"AutoRegister=1", "AppsFolder="});
  EXPECT_EQ(Call(Request("checkin", "T", "\"app\":\"Other\"")),
            "{\"error\":\"AppsFolder is not set in the settings\"}");
  EXPECT_EQ(Call(Request("checkin", "T")), "{\"status\":\"ok\",\"error\":\"\"}");
  EXPECT_EQ(Rows().at(0)["AppPath"], data + "Apps/Stock");
  // An AppsFolder written without its trailing delimiter still names a folder.
  Settings({"AutoRegister=1", "AppsFolder=/srv/apps"});
  Call(Request("checkin", "T", "\"app\":\"Stock\""));
  EXPECT_EQ(Rows().at(0)["AppPath"], "/srv/apps/Stock");
}

TEST_F(ClientLookup, ClientConfigSetsFoldersByMessage) {
  Settings({"AutoRegister=1", "AppsFolder=/a/"});
  platform::WriteFileBytes(data + "client_config.csv",
                           "W1;/in;/out\r\nW10;/no;/no\r\nW2;/only\r\nW1;/in2;/out2;extra\r\n");
  Call(Request("checkin", "T", "\"msg\":\"W1\",\"app\":\"S\""));
  auto row = Rows().at(0);
  EXPECT_EQ(row["ToTerminalPath"], "/in2");  // the last matching line wins
  EXPECT_EQ(row["FromTerminalPath"], "/out2");
  EXPECT_EQ(row["AppPath"], "/a/S");
  Call(Request("checkin", "T", "\"msg\":\"W2\""));
  row = Rows().at(0);
  EXPECT_EQ(row["ToTerminalPath"], "/only");
  EXPECT_EQ(row["FromTerminalPath"], "");
  Call(Request("checkin", "T", "\"msg\":\"W\""));  // a prefix of a message is no match
  EXPECT_EQ(Rows().at(0)["ToTerminalPath"], "/only");
}

TEST_F(ClientLookup, StatusAnswersTheRowAndLogsToTheTerminal) {
  Settings({"AutoRegister=1"});
  Call(Request("checkin", "T"));
  EXPECT_EQ(Call(Request("status", "T")), "{\"status\":0,\"devicename\":\"\",\"error\":\"\"}");
  Sql("UPDATE clients SET Status = 3, ClientName = 'Client/007'");
  EXPECT_EQ(Call(Request("status", "T")),
            "{\"status\":3,\"devicename\":\"Client\\/007\",\"error\":\"\"}");
  EXPECT_EQ(LogTexts(data + "Clients/T/log.txt"),
            (std::vector<std::string>{"Send status ", "Send status 3"}));
  EXPECT_TRUE(LogTexts(data + "log.txt").empty());
}

// The command after the lookup sees the row as the table stores it: a value
// that a column's type converts is read back, one a text column keeps is not.
TEST_F(ClientLookup, TheCommandSeesTheRowAsStored) {
  Settings({"AutoRegister=1"});
  Sql("DROP TABLE clients");
  Sql("CREATE TABLE clients (Id INTEGER PRIMARY KEY AUTOINCREMENT, ClientId TEXT, "
      "ClientType TEXT, ClientName INTEGER, ClientGroup TEXT, ClientVersion TEXT, ClientQlx TEXT, "
      "LastContact TEXT, ClientMsg TEXT, AppPath TEXT, ToTerminalPath TEXT, "
      "FromTerminalPath TEXT, Status INTEGER, Uploads TEXT)");
  Call(Request("checkin", "T"));
  EXPECT_EQ(Call(Request("status", "T", "\"devicename\":\"007\"")),
            "{\"status\":0,\"devicename\":\"7\",\"error\":\"\"}");
  EXPECT_EQ(Call(Request("status", "T", "\"devicename\":\"Desk 7\"")),
            "{\"status\":0,\"devicename\":\"Desk 7\",\"error\":\"\"}");
  EXPECT_EQ(Rows().at(0)["ClientName"], "Desk 7");
}

// Within one second most lookups change nothing in the row: they still see
// it as stored now (changed by another connection meanwhile), and every
// lookup that does change it writes, however many before it wrote nothing.
TEST_F(ClientLookup, LookupsThatChangeNothingSeeTheRowAsStoredAndChangesAreWritten) {
  Settings({"AutoRegister=1"});
  Call(Request("checkin", "T", "\"devicename\":\"A\""));
  Sql("UPDATE clients SET Status = 5, ClientName = 'B'");
  EXPECT_EQ(Call(Request("status", "T")), "{\"status\":5,\"devicename\":\"B\",\"error\":\"\"}");
  const struct {
    std::string pair, column, value;
  } changes[] = {
      {"\"devicename\":\"C\"", "ClientName", "C"},
      {"\"msg\":\"m\"", "ClientMsg", "m"},
      {"\"app\":\"S\"", "ClientQlx", "S"},
  };
  for (const auto& c : changes) {
    Call(Request("checkin", "T"));  // changes nothing
    EXPECT_EQ(Call(Request("checkin", "T", c.pair)), kOk) << c.pair;
    EXPECT_EQ(Rows().at(0)[c.column], c.value) << c.pair;
  }
  EXPECT_EQ(Rows().size(), 1u);
}

// Over HTTP each request borrows a kept connection with its statements: it
// still sees every change another program made since, a column added too.
TEST_F(ClientLookup, KeptConnectionsSeeWhatAnotherProgramChanged) {
  const int port = Listen({"AutoRegister=1"});
  auto call = [&](const std::string& body) { return testing_support::HttpPost(port, body).body; };
  auto status = [](int status, const std::string& name) {
    return "{\"status\":" + std::to_string(status) + ",\"devicename\":\"" + name +
           "\",\"error\":\"\"}";
  };
  EXPECT_EQ(call(Request("checkin", "T", "\"devicename\":\"A\"")), kOk);
  EXPECT_EQ(call(Request("status", "T")), status(0, "A"));
  Sql("UPDATE clients SET Status = 5, ClientName = 'B'");
  EXPECT_EQ(call(Request("status", "T")), status(5, "B"));
  // The table made again with a column before the others: every name moves.
  const std::string columns =
      "Id, ClientId, ClientType, ClientName, ClientGroup, ClientVersion, ClientQlx, LastContact, "
      "ClientMsg, AppPath, ToTerminalPath, FromTerminalPath, Status, Uploads";
  Sql("ALTER TABLE clients RENAME TO old;"
      "CREATE TABLE clients (Id INTEGER PRIMARY KEY AUTOINCREMENT, Extra TEXT, ClientId TEXT, "
      "ClientType TEXT, ClientName TEXT, ClientGroup TEXT, ClientVersion TEXT, ClientQlx TEXT, "
      "LastContact TEXT, ClientMsg TEXT, AppPath TEXT, ToTerminalPath TEXT, "
      "FromTerminalPath TEXT, Status INTEGER, Uploads TEXT);"
      "INSERT INTO clients (" +
      columns + ") SELECT " + columns + " FROM old; DROP TABLE old;");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(Request("status", "T")), status(5, "B")) << i;
  Sql("UPDATE clients SET Status = 6, Extra = 'e'");
  EXPECT_EQ(call(Request("status", "T", "\"devicename\":\"C\"")), status(6, "C"));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("ClientName"), "C");
  EXPECT_EQ(rows[0].at("Extra"), "e");
}

TEST_F(ClientLookup, ReleaseFreesTheRowForTheNextTerminal) {
  Settings({"AutoRegister=1"});
  Call(Request("checkin", "T", "\"app\":\"S\",\"devicename\":\"D\""));
  Sql("UPDATE clients SET Uploads = '[a.csv]', Status = 1, ClientGroup = 'g'");
  EXPECT_EQ(Call(Request("release", "T")), "{\"status\":\"released\",\"error\":\"\"}");
  auto row = Rows().at(0);
  EXPECT_EQ(row["Id"], "1");
  for (const auto& [column, value] : row) {
    if (column == "Id") continue;
    EXPECT_EQ(value, "<null>") << column;
  }
  EXPECT_EQ(LogTexts(data + "Clients/T/log.txt"), std::vector<std::string>{"Logout"});
  EXPECT_TRUE(fs::is_directory(data + "Clients/T"));
  // Another terminal takes the free row.
  Call(Request("checkin", "U"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ClientId"], "U");
}

TEST_F(ClientLookup, AMissingDatabaseIsAnError) {
  Settings({"AutoRegister=1"});
  fs::remove(data + "clients.abs");
  std::string answer = Call(Request("checkin", "T"));
  EXPECT_EQ(answer.rfind("{\"error\":\"unable to open database file", 0), 0u) << answer;
  EXPECT_EQ(Call("{\"cmd\":\"ping\"}"), "{\"ok\":\"1\",\"error\":\"\"}");  // no lookup, no database
}

TEST_F(ClientLookup, DailyCleanUpBlanksRowsSilentForMoreThan90Days) {
  const rtl::TDateTime today = rtl::EncodeDate(2024, 6, 30) + rtl::EncodeTime(10, 0, 0, 0);
  // 90 days before 2024-06-30 is 2024-04-01.
  Sql("INSERT INTO clients (ClientId, LastContact, Uploads, Status, ClientName) VALUES "
      "('old', '2024-03-31 23:59:59', '[a]', 2, 'n'),"
      "('edge', '2024-04-01 00:00:00', '[b]', 2, 'n'),"
      "('new', '2024-06-30 09:00:00', NULL, 0, 'n'),"
      "('never', NULL, NULL, 1, 'n')");
  db::TConnectionPool clients(data + "clients.abs", 1);
  EXPECT_EQ(RemoveOldClients(clients, today), 1);
  auto rows = Rows();
  EXPECT_EQ(rows[0]["Id"], "1");
  EXPECT_EQ(rows[0]["Uploads"], "[a]");
  for (const char* c : {"ClientId", "ClientName", "LastContact", "Status"})
    EXPECT_EQ(rows[0][c], "<null>") << c;
  EXPECT_EQ(rows[1]["ClientId"], "edge");  // the 90th day is kept
  EXPECT_EQ(rows[2]["ClientId"], "new");
  EXPECT_EQ(rows[3]["ClientId"], "never");  // null LastContact is never touched
  // One day later the edge row goes too.
  EXPECT_EQ(RemoveOldClients(clients, today + 1), 1);
  EXPECT_EQ(Rows()[1]["ClientId"], "<null>");
}

// Another program writes a silent terminal's row between the clean-up's
// read and its write: the row ends blanked whole or not blanked at all, and
// a terminal whose check-in landed is never blanked.
TEST_F(ClientLookup, TheCleanUpNeverLeavesAHalfBlankedRow) {
  const rtl::TDateTime today = rtl::EncodeDate(2024, 6, 30) + rtl::EncodeTime(10, 0, 0, 0);
  Sql("INSERT INTO clients (ClientId, LastContact, Uploads) VALUES ('old', '2024-01-01', '[a]')");
  struct TCase {
    const char* what;
    const char* write;
    bool checkIn;
  };
  const TCase cases[] = {
      {"the console's edit of columns that were null",
       "UPDATE clients SET ClientName = 'n', ClientGroup = 'g', Status = 3 WHERE Id = 1", false},
      {"a check-in of the terminal",
       "UPDATE clients SET LastContact = '2024-06-30 09:00:00', ClientVersion = '4.2', "
       "ClientMsg = 'm' WHERE Id = 1",
       true},
  };
  db::TConnectionPool clients(data + "clients.abs", 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("UPDATE clients SET ClientId = 'old', LastContact = '2024-01-01', ClientName = NULL, "
        "ClientGroup = NULL, Status = NULL, ClientVersion = NULL, ClientMsg = NULL");
    testing_support::TSqliteShell shell(data + "clients.abs");
    std::string answer;
    int reads = 0;
    db::SetAfterQueryOpen([&](std::string_view sql) {
      if (sql.find("WHERE LastContact <") == std::string_view::npos || reads++) return;
      // Not waiting: a write that must wait comes after the clean-up.
      answer = shell.Run(std::string(".timeout 0\n") + c.write + ";");
    });
    const int blanked = RemoveOldClients(clients, today);
    db::SetAfterQueryOpen({});
    ASSERT_EQ(reads, 1);
    const bool landed = answer.empty();
    auto row = Rows().at(0);
    EXPECT_EQ(row["Uploads"], "[a]");
    if (row["ClientId"] == "<null>") {
      EXPECT_EQ(blanked, 1);
      for (const char* column :
           {"ClientType", "ClientName", "ClientGroup", "ClientVersion", "ClientQlx", "LastContact",
            "ClientMsg", "AppPath", "ToTerminalPath", "FromTerminalPath", "Status"})
        EXPECT_EQ(row[column], "<null>") << column << "; the other program: " << answer;
      EXPECT_FALSE(c.checkIn && landed) << "a terminal that checked in was blanked";
    } else {
      EXPECT_EQ(blanked, 0);
      EXPECT_TRUE(c.checkIn && landed) << "a silent terminal kept: " << answer;
    }
  }
}

TEST_F(ClientLookup, TimerRunsTheCleanUpOncePerCalendarDay) {
  Sql("INSERT INTO clients (ClientId, LastContact) VALUES ('old', '2020-01-01 00:00:00')");
  const rtl::TDateTime day = rtl::EncodeDate(2024, 6, 30);
  module->Timer1Timer(day + 0.25);
  EXPECT_EQ(Rows()[0]["ClientId"], "<null>");
  EXPECT_DOUBLE_EQ(module->LastRemove90(), day);
  Sql("UPDATE clients SET ClientId = 'again', LastContact = '2020-01-01 00:00:00'");
  module->Timer1Timer(day + 0.9);  // same day: nothing
  EXPECT_EQ(Rows()[0]["ClientId"], "again");
  module->Timer1Timer(day + 1.0001);  // next day
  EXPECT_EQ(Rows()[0]["ClientId"], "<null>");
  // A failing clean-up marks the day done all the same.
  fs::remove(data + "clients.abs");
  module->Timer1Timer(day + 2.5);
  EXPECT_DOUBLE_EQ(module->LastRemove90(), day + 2);
}

namespace {

// The service run as its own account in a child process, in a data folder
// it shares with the console's users through their group (2770, as
// "/install" makes it), answering check-ins over HTTP.
class SharedDataFolder : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string data = dir.path() + "Stendar/";
  std::string file = data + "clients.abs";

  void SetUp() override {
    if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
    ASSERT_TRUE(testing_support::MakeSharedFolder(data));
    platform::WriteFileBytes(data + "Stendar4.ini", "[Settings]\r\nPort=0\r\nAutoRegister=1\r\n");
  }
  // Runs body as the service with its server started; body's result is the
  // child's exit status.
  int AsService(const std::function<int(TServerDataModule&)>& body) {
    return testing_support::RunAs(testing_support::kServiceUser, [&] {
      TServerDataModule module(data);
      module.PrepareDataFolder();
      module.listenHost = "127.0.0.1";
      module.StartServer();
      return module.Listening() ? body(module) : 90;
    });
  }
  // The answer to a check-in of T1, which writes its row (a new device
  // name each time, as the time of contact may not change within a second).
  static std::string CheckIn(TServerDataModule& module) {
    static int count = 0;
    const std::string body =
        "{\"cmd\":\"checkin\",\"appid\":\"T1\",\"client\":\"android\","
        "\"ver\":\"4.2.5\",\"devicename\":\"D" +
        std::to_string(::getpid()) + "-" + std::to_string(++count) + "\"}";
    return testing_support::HttpPost(module.ListeningPort(), body).body;
  }
  // True when the check-in is answered "ok"; prints the answer otherwise.
  static bool CheckedIn(TServerDataModule& module) {
    const std::string answer = CheckIn(module);
    if (answer != kOk) std::fprintf(stderr, "check-in: %s\n", answer.c_str());
    return answer == kOk;
  }
};

}  // namespace

// Started while clients.abs could only be read, the service answers the
// database's error; once the file is writable again, every check-in works.
TEST_F(SharedDataFolder, AServiceStartedOnAReadOnlyDatabaseRecoversOnceItIsWritable) {
  ASSERT_EQ(AsService([&](TServerDataModule& module) { return CheckedIn(module) ? 0 : 1; }), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(AsService([&](TServerDataModule& module) {
              const std::string answer = CheckIn(module);
              if (answer.find("attempt to write a readonly database") == std::string::npos)
                return 1;
              ::chmod(file.c_str(), 0660);
              for (int i = 0; i < 3; ++i)
                if (!CheckedIn(module)) return 2;
              return 0;
            }),
            0);
}

// A console user's write that failed (on a database made before its files
// were group-writable) leaves -wal and -shm the service cannot write: the
// service makes them its own when it starts and keeps answering check-ins.
TEST_F(SharedDataFolder, AJournalLeftByAConsoleUserNeverStopsCheckIns) {
  ASSERT_EQ(AsService([&](TServerDataModule& module) {
              if (!CheckedIn(module)) return 1;
              module.StopServer();
              return ::chmod(file.c_str(), 0640);
            }),
            0);
  // The service's journal holds nothing now; gone, as another program's
  // last close removes it.
  ASSERT_EQ(::unlink((file + "-wal").c_str()), 0);
  ASSERT_EQ(::unlink((file + "-shm").c_str()), 0);
  ASSERT_EQ(testing_support::RunAs(testing_support::kConsoleUser,
                                   [&] {
                                     db::TDatabase d;
                                     d.Open(file);
                                     try {
                                       d.WriteTransaction(
                                           [&] { d.Execute("UPDATE clients SET Status = 1"); });
                                     } catch (const db::EDatabaseError&) {
                                       return 0;
                                     }
                                     return 1;
                                   }),
            0);
  struct stat st;
  ASSERT_EQ(::stat((file + "-wal").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, testing_support::kConsoleUser.uid);
  EXPECT_EQ(AsService([&](TServerDataModule& module) {
              for (int i = 0; i < 3; ++i)
                if (!CheckedIn(module)) return 1;
              return 0;
            }),
            0);
}
