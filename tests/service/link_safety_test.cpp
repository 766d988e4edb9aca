// Links placed below the data folder (by anyone who may write there) are
// never followed: each command that would pass one answers a clear "error"
// and nothing outside the data folder is read, written or deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/service/TransferFixture.h"

namespace fs = std::filesystem;

namespace {

// Every file below the folder with its bytes, and every folder, links not followed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Snapshot maps each path, relative to the folder, to its bytes or to "<folder>" for a
  // directory, so comparing two snapshots with map equality catches any entry added, removed or
  // changed below the folder.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    files[rel] = e.is_directory() ? "<folder>" : platform::ReadFileBytes(e.path().string());
  }
  return files;
}

class LinkSafety : public TransferFixture {
 protected:
  // A folder beside the data folder in the test's directory; the trailing slash lets link targets
  // be built by concatenation, as in outside + "secret.csv".
  std::string outside = dir.MakeDir("outside") + "/";

  // The outside files carry the names the commands ask for (secret.csv, a.png, Main.qlxxxx,
  // Stock/...), so a command that followed a link would find a real target to read, overwrite or
  // delete.
  void SetUp() override {
    TransferFixture::SetUp();
    dir.Write("outside/secret.csv", "secret\r\n");
    dir.Write("outside/a.png", "png");
    dir.Write("outside/Main.qlxxxx", "app");
    dir.Write("outside/Stock/Main.qlxxxx", "app begin\r\nAppVersion=9\r\napp end\r\n");
    dir.MakeDir("outside/Stock/FromTerminal");
  }
  // Replaces the entry below the data folder by a link to `target`.
  void Link(const std::string& relative, const std::string& target) {
    // remove_all comes first because create_symlink fails when the path already exists; it also
    // lets a link stand in for a whole folder such as ToTerminal.
    fs::remove_all(data + relative);
    fs::create_symlink(target, data + relative);
  }
};

}  // namespace

TEST_F(LinkSafety, EveryCommandRefusesALinkAndTouchesNothingOutside) {
  Start({"FullUpload=0"});
  const std::string stock = "Apps/Stock/";
  // Taken once before any case, so a change made by one case also fails every later comparison,
  // not just its own.
  const auto before = Snapshot(outside);
  // Each case names itself for the trace, plants its link below the data folder, then posts body;
  // every case must answer the link error and leave outside as it was.
  struct Case {
    const char* what;
    std::function<void()> link;
    std::string body;
  } cases[] = {
      {"linked table file", [&] { Link(stock + "ToTerminal/T.csv", outside + "secret.csv"); },
       Terminal("getcsv", "\"filename\":\"T.csv\"")},
      {"linked table folder", [&] { Link(stock + "ToTerminal", outside); },
       Terminal("csv", "\"filename\":\"secret.csv\",\"offset\":0")},
      {"linked Uploads",
       [&] {
         // A real table file lets the csv command get past finding T.csv, so the link it meets is
         // Uploads itself.
         Put(stock + "ToTerminal/T.csv", "a\r\n");
         Link("Uploads", outside);
       },
       Terminal("csv", "\"filename\":\"T.csv\",\"offset\":0")},
      {"linked upload target",
       [&] { Link(stock + "FromTerminal/Orders.csv", outside + "secret.csv"); },
       Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1")},
      {"linked backup folder",
       [&] {
         // An existing Orders.csv gives the upload an earlier file beside it, so the command goes
         // on to the backup folder that the link replaces.
         Put(stock + "FromTerminal/Orders.csv", "old\r\n");
         Link(stock + "FromTerminal/backup", outside);
       },
       Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1")},
      {"linked download folder", [&] { Link("Clients/T1/download", outside); },
       Terminal("tbl", "\"filename\":\"secret.csv\",\"data\":\"x\",\"count\":1")},
      {"linked image", [&] { Link(stock + "Images/a.png", outside + "a.png"); },
       Terminal("getimg", "\"filename\":\"a.png\"")},
      {"linked label", [&] { Link(stock + "Labels/l.lbl", outside + "secret.csv"); },
       Terminal("getfile", "\"filename\":\"l.lbl\"")},
      {"linked received image", [&] { Link(stock + "FromTerminal/p.png", outside + "a.png"); },
       Terminal("SendImg", "\"filename\":\"p.png\",\"data\":\"QQ==\"")},
      {"linked client program folder", [&] { Link("QuillonClients", outside); },
       Terminal("getclient")},
      {"linked published image", [&] { Link(stock + "Images/a.png", outside + "a.png"); },
       R"({"cmd":"putimg","folder":"Stock","filename":"a.png","data":"QQ=="})"},
      {"linked published app", [&] { Link(stock + "Main.qlxxxx", outside + "Main.qlxxxx"); },
       R"({"cmd":"putapp","folder":"Stock","filename":"Main.qlxxxx","data":"x"})"},
      {"linked published table", [&] { Link(stock + "ToTerminal", outside); },
       R"({"cmd":"putcsv","folder":"Stock","filename":"secret.csv","data":"x"})"},
      {"linked Images on initpublish", [&] { Link(stock + "Images", outside); },
       R"({"cmd":"initpublish","folder":"Stock"})"},
      {"linked Labels on initpublish", [&] { Link(stock + "Labels", outside); },
       R"({"cmd":"initpublish","folder":"Stock"})"},
      {"linked apps folder", [&] { Link("Apps", outside); },
       R"({"cmd":"initpublish","folder":"Stock"})"},
      {"linked Apps on getapp", [&] { Link("Apps", outside); }, Terminal("getapp")},
      {"linked Apps on checkver", [&] { Link("Apps", outside); }, Terminal("checkver")},
      {"linked app folder on getapp", [&] { Link("Apps/Stock", outside + "Stock"); },
       Terminal("getapp")},
      {"linked app folder on checkver", [&] { Link("Apps/Stock", outside + "Stock"); },
       Terminal("checkver")},
      {"linked Apps on tbl", [&] { Link("Apps", outside); },
       Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1")},
      {"linked terminal log", [&] { Link("Clients/T1/log.txt", outside + "secret.csv"); },
       Terminal("status")},
      {"linked app file", [&] { Link(stock + "Main.qlxxxx", outside + "Main.qlxxxx"); },
       Terminal("getapp")},
      {"linked first app file", [&] { Link(stock + "APP.qlxxxx", outside + "Main.qlxxxx"); },
       Terminal("checkver")},
      {"linked imported table",
       [&] {
         // The app file's import section names secret.csv, so getapp goes to
         // ToTerminal/secret.csv, which the next line turns into a link.
         Put(stock + "APP.qlxxxx", "import begin\r\nsecret.csv|load\r\nimport end\r\n");
         Link(stock + "ToTerminal/secret.csv", outside + "secret.csv");
       },
       Terminal("getapp")},
      {"linked image of the app", [&] { Link(stock + "Images/a.png", outside + "a.png"); },
       Terminal("getapp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the app folder as "new" makes it.
    fs::remove_all(data + "Apps");
    fs::remove_all(data + "Uploads");
    fs::remove_all(data + "QuillonClients");
    fs::remove_all(data + "Clients/T1/download");
    fs::remove(data + "Clients/T1/log.txt");
    for (const char* sub :
         {"Uploads", "QuillonClients/android", "Apps/Stock/Images", "Apps/Stock/Labels",
          "Apps/Stock/ToTerminal", "Apps/Stock/FromTerminal"})
      dir.MakeDir("Quillon/Stendar/" + std::string(sub));
    // A file that initpublish would delete; the check after the loop shows the refused initpublish
    // cases removed nothing.
    Put(stock + "Keep.qlxxxx", "mine");
    c.link();
    // Only the error text is checked, as a substring, so wording around the link's path may vary.
    const std::string error = Post(c.body)["error"];
    EXPECT_NE(error.find("is a symbolic link, which is not followed"), std::string::npos) << error;
    EXPECT_EQ(Snapshot(outside), before);
  }
  // initpublish checks its folders before it deletes: the app file stays.
  EXPECT_EQ(Get(stock + "Keep.qlxxxx"), "mine");
}

// A malformed request makes the service write to its log; with log.txt linked outside, the secret
// file must keep its bytes.
TEST_F(LinkSafety, TheDataFolderLogIsNotFollowed) {
  Start();
  Link("log.txt", outside + "secret.csv");
  // The failure goes to standard error instead; the answer still comes.
  EXPECT_EQ(Post("not json")["error"], "Cannot parse json");
  EXPECT_EQ(dir.Read("outside/secret.csv"), "secret\r\n");
}

// A linked clients.abs is refused: the file it names is never opened.
TEST_F(LinkSafety, TheDatabaseFileIsNotFollowed) {
  Start();
  // The server is stopped before clients.abs is swapped for a link, so the checkin that follows
  // has to open the file anew.
  module->StopServer();
  // The link points to a valid copy of the database, so the open failure can only come from the
  // link being refused, not from a missing or broken file.
  fs::copy_file(data + "clients.abs", outside + "other.abs");
  const auto before = Snapshot(outside);
  fs::remove(data + "clients.abs");
  fs::create_symlink(outside + "other.abs", data + "clients.abs");
  EXPECT_NE(Call(Terminal("checkin")).find("unable to open database file"), std::string::npos);
  EXPECT_EQ(Snapshot(outside), before);
}

// A path holding a control character, from a terminal's row or the
// settings, is refused before any file is reached: at a NUL the system
// would otherwise cut it and use what comes before.
TEST_F(LinkSafety, PathsHoldingControlCharactersAreRefused) {
  Start({"FullUpload=0"});
  Put("Apps/Stock/FromTerminal/Orders.csv", "old\r\n");
  Put("Apps/Stock/ToTerminal/T.csv", "a\r\n");
  Put("Apps/Stock/Main.qlxxxx", "app begin\r\nAppVersion=1\r\napp end\r\n");
  // The length argument keeps the NUL; a plain "\0" would give an empty string.
  const std::string nul("\0", 1);
  // Cut at the NUL, this names Apps/Stock; taken whole, it climbs out with ".." toward outside,
  // and either reading must be refused.
  const std::string cut = data + "Apps/Stock" + nul + "/../../../outside";
  const std::string tbl = Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1");
  const std::string sendImg = Terminal("SendImg", "\"filename\":\"p.png\",\"data\":\"QQ==\"");
  struct Case {
    const char* column;
    std::string value;
    std::string body;
  } cases[] = {
      {"FromTerminalPath", cut, tbl},
      {"FromTerminalPath", cut, sendImg},
      {"FromTerminalPath", data + "Apps/Stock/From\x01Terminal", sendImg},
      {"ToTerminalPath", data + "Apps/Stock/To" + nul + "/x",
       Terminal("getcsv", "\"filename\":\"T.csv\"")},
      {"ToTerminalPath", data + "Apps/Stock/ToTerminal\x7F",
       Terminal("csv", "\"filename\":\"T.csv\",\"offset\":0")},
      // Without "app" the lookup leaves AppPath as the row holds it.
      {"AppPath", data + "Apps/Stock" + nul + "x", Request("getapp", "T1")},
      {"AppPath", data + "Apps/Stock\n", Request("checkver", "T1")},
  };
  const auto apps = Snapshot(data + "Apps");
  const auto before = Snapshot(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " on " + c.body);
    // Each case opens the database itself and sets one column on every row, then the three path
    // columns go back to the app's folders after the post, so no value reaches the next case.
    db::TDatabase d;
    d.Open(data + "clients.abs");
    d.Execute(std::string("UPDATE clients SET ") + c.column + " = ?", {c.value});
    const std::string error = Post(c.body)["error"];
    EXPECT_NE(error.find("holds a control character"), std::string::npos) << error;
    d.Execute("UPDATE clients SET AppPath = ?, ToTerminalPath = ?, FromTerminalPath = ?",
              {app, app + "ToTerminal", app + "FromTerminal"});
  }
  // The settings: an apps folder naming a control character reaches no folder.
  Settings({"Port=0", "AutoRegister=1", "AppsFolder=" + data + "Apps\x01/"});
  for (const std::string& body :
       {std::string(R"({"cmd":"putapp","folder":"Stock","filename":"Main.qlxxxx","data":"x"})"),
        std::string(R"({"cmd":"initpublish","folder":"Stock"})"), Terminal("getapp")}) {
    SCOPED_TRACE(body);
    const std::string error = Post(body)["error"];
    EXPECT_NE(error.find("holds a control character"), std::string::npos) << error;
  }
  // Apps is compared too, because every refused path starts inside it; an unchanged snapshot shows
  // no command wrote or deleted there either.
  EXPECT_EQ(Snapshot(data + "Apps"), apps);
  EXPECT_EQ(Snapshot(outside), before);
}
