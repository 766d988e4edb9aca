// "login", "list" and the publishing commands over real HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/os/Crypto.h"
#include "service/AppPublishing.h"
#include "tests/service/TransferFixture.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Every path below the folder, relative, sorted.
Names Tree(const std::string& folder) {
  // A folder that is missing yields an empty list instead of letting the directory iterator throw,
  // so a test can compare the tree of a folder the service has just deleted.
  Names names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
  // Sorting makes comparisons independent of iteration order; because folders carry a trailing
  // "/", "Images/" sorts ahead of "Images/deeper/" and its files.
  std::sort(names.begin(), names.end());
  return names;
}

// The body is built by plain concatenation with no JSON escaping: cmd and folder go in verbatim,
// and `extra` must already be JSON members. For example, Publish("new", "Stock") gives
// {"cmd":"new","folder":"Stock"}.
std::string Publish(const std::string& cmd, const std::string& folder,
                    const std::string& extra = "") {
  return "{\"cmd\":\"" + cmd + "\",\"folder\":\"" + folder + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace

class AppPublishing : public TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    // The tests that write raw HTTP through testing_support::HttpRaw use this port.
    port = Listen();
  }
};

TEST_F(AppPublishing, LoginAndListTheApps) {
  for (const char* folder : {"Stock", "Inventory", ".hidden"})
    dir.MakeDir("Quillon/Stendar/Apps/" + std::string(folder));
  Put("Apps/file.txt", "not a folder");
  // Both commands list only the visible subfolders, sorted by name; the dot folder and the plain
  // file in Apps are left out.
  EXPECT_EQ(Post("{\"cmd\":\"login\",\"key\":\"portal58\"}").text,
            "{\"apps\":[{\"name\":\"Inventory\"},{\"name\":\"Stock\"}],\"error\":\"\"}");
  EXPECT_EQ(Post("{\"cmd\":\"list\",\"key\":\"portal58\"}").text,
            "{\"folders\":[{\"name\":\"Inventory\"},{\"name\":\"Stock\"}],\"error\":\"\"}");
  for (const char* cmd : {"login", "list"}) {
    // A key that differs only in letter case is refused.
    EXPECT_EQ(Post("{\"cmd\":\"" + std::string(cmd) + "\",\"key\":\"Portal58\"}").text,
              "{\"error\":\"Activation key does not match Telmar password.\"}");
    EXPECT_EQ(Post("{\"cmd\":\"" + std::string(cmd) + "\"}").text,
              "{\"error\":\"The request has no \\\"key\\\"\"}");
  }
  // The password and the apps folder come from the settings at each request;
  // a missing apps folder lists nothing.
  Settings({"Port=0", "Password=s3cret", "AppsFolder=" + data + "Other"});
  EXPECT_EQ(Post("{\"cmd\":\"list\",\"key\":\"s3cret\"}").text, "{\"folders\":[],\"error\":\"\"}");
  // After an empty list, the folder is created, and the next login lists it without a restart.
  dir.MakeDir("Quillon/Stendar/Other/Shop");
  EXPECT_EQ(Post("{\"cmd\":\"login\",\"key\":\"s3cret\"}").text,
            "{\"apps\":[{\"name\":\"Shop\"}],\"error\":\"\"}");
  // Nothing of this touches the database or a terminal's log.
  EXPECT_TRUE(Rows().empty());
}

TEST_F(AppPublishing, NewAndTheUploads) {
  // "new" creates the app folder with four empty subfolders.
  EXPECT_EQ(Post(Publish("new", "Stock")).text, "{\"error\":\"\"}");
  EXPECT_EQ(Tree(apps), (Names{"Stock/", "Stock/FromTerminal/", "Stock/Images/", "Stock/Labels/",
                               "Stock/ToTerminal/"}));
  Put("Apps/Stock/Labels/keep.lbl", "kept");
  EXPECT_EQ(Post(Publish("new", "Stock")).text, "{\"error\":\"\"}");  // existing folders stay
  EXPECT_EQ(Get("Apps/Stock/Labels/keep.lbl"), "kept");

  // putapp: UTF-8 with its mark, CR LF; ".qlxx" in any case stored as ".qlxxxx".
  const std::string body = "\"data\":\"object TQuillonFile\\n  Name = '\\u010D'\\r\\nend\"";
  for (const char* name : {"Stock.QLXX", "Main.qlxxxx"})
    EXPECT_EQ(
        Post(Publish("putapp", "Stock", "\"filename\":\"" + std::string(name) + "\"," + body)).text,
        "{\"error\":\"\"}");
  // The expected file starts with the three-byte UTF-8 mark, turns both the JSON \n and \r\n into
  // CR LF, and ends with an added CR LF.
  const std::string utf8 = "\xEF\xBB\xBFobject TQuillonFile\r\n  Name = '\xC4\x8D'\r\nend\r\n";
  EXPECT_EQ(Get("Apps/Stock/Stock.qlxxxx"), utf8);
  EXPECT_EQ(Get("Apps/Stock/Main.qlxxxx"), utf8);
  EXPECT_FALSE(fs::exists(app + "Stock.QLXX"));

  // putlbl and putcsv: the ANSI code page.
  EXPECT_EQ(
      Post(Publish("putlbl", "Stock", "\"filename\":\"a.lbl\",\"data\":\"\\u010D\\n1\"")).text,
      "{\"error\":\"\"}");
  EXPECT_EQ(Post(Publish("putcsv", "Stock", "\"filename\":\"t.csv\",\"data\":\"x;\\u017E\"")).text,
            "{\"error\":\"\"}");
  // Each escaped character is stored as one byte, and line ends become CR LF with a final CR LF
  // added.
  EXPECT_EQ(Get("Apps/Stock/Labels/a.lbl"), "\xE8\r\n1\r\n");
  EXPECT_EQ(Get("Apps/Stock/ToTerminal/t.csv"), "x;\x9E\r\n");

  // putimg: Base64 with line breaks, replacing the earlier image.
  const std::string png = std::string("\x89PNG\0\x01\x02", 7) + std::string(70, 'z');
  // The earlier image is longer than the new one, so the comparison at 107 fails if the upload
  // overwrites without truncating.
  Put("Apps/Stock/Images/logo.png", "older and longer " + std::string(100, 'o'));
  EXPECT_EQ(Post(Publish("putimg", "Stock",
                         "\"filename\":\"logo.png\",\"data\":" + Quoted(Base64Text(png))))
                .text,
            "{\"error\":\"\"}");
  EXPECT_EQ(Get("Apps/Stock/Images/logo.png"), png);

  // Into a folder that does not exist: the file system's message, nothing made.
  for (const char* cmd : {"putapp", "putlbl", "putcsv", "putimg"}) {
    const std::string error =
        Post(Publish(cmd, "Ghost", "\"filename\":\"x.qlxxxx\",\"data\":\"QQ==\""))["error"];
    // rfind with position 0 only matches at the start, so this checks the error's prefix and
    // ignores the system's reason text.
    EXPECT_EQ(error.rfind("Cannot create file \"" + apps + "Ghost/", 0), 0u)
        << cmd << ": " << error;
  }
  EXPECT_FALSE(fs::exists(apps + "Ghost"));
}

TEST_F(AppPublishing, InitPublishClearsAppFilesImagesAndLabels) {
  Post(Publish("new", "Stock"));
  for (const char* f :
       {"Main.qlxxxx", "sub/Other.qlxxxx", "Images/a.png", "Labels/l.lbl", "Old.qlxx",
        "ToTerminal/t.csv", "Images/deeper/b.png", "Locked.qlxxxx", "Labels/ro.lbl"})
    Put("Apps/Stock/" + std::string(f), "x");
  ::chmod((app + "Locked.qlxxxx").c_str(), 0444);
  ::chmod((app + "Labels/ro.lbl").c_str(), 0444);
  // The expected tree shows what is cleared: every .qlxxxx file at the top and in sub/, except the
  // read-only one; Labels files even when read-only; Images files only at its top level. Old.qlxx
  // and the CSV stay.
  EXPECT_EQ(Post(Publish("initpublish", "Stock")).text, "{\"sendcsv\":\"0\",\"error\":\"\"}");
  EXPECT_EQ(Tree(app),
            (Names{"FromTerminal/", "Images/", "Images/deeper/", "Images/deeper/b.png", "Labels/",
                   "Locked.qlxxxx", "Old.qlxx", "ToTerminal/", "ToTerminal/t.csv", "sub/"}));
  // A folder that does not exist: nothing happens.
  EXPECT_EQ(Post(Publish("initpublish", "Ghost")).text, "{\"sendcsv\":\"0\",\"error\":\"\"}");
}

TEST_F(AppPublishing, DelRemovesEverythingReadOnlyToo) {
  Post(Publish("new", "Stock"));
  Put("Apps/Stock/Main.qlxxxx", "x");
  Put("Apps/Stock/Images/deep/er/a.png", "x");
  ::chmod((app + "Main.qlxxxx").c_str(), 0444);
  // A linked folder inside is unlinked, never entered.
  Put("Outside/keep.qlxxxx", "x");
  fs::create_directory_symlink(data + "Outside", app + "link");
  EXPECT_EQ(Post(Publish("del", "Stock")).text, "{\"error\":\"\"}");
  EXPECT_FALSE(fs::exists(app));
  EXPECT_EQ(Get("Outside/keep.qlxxxx"), "x");
  // Deleting a folder that is already gone answers no error.
  EXPECT_EQ(Post(Publish("del", "Stock")).text, "{\"error\":\"\"}");  // gone already: no error
}

// Neither a HEAD request nor a body in a transfer coding the service does not
// read runs the command it carries; plain chunks do.
TEST_F(AppPublishing, HeadAndUnreadCodingsRunNoCommand) {
  Post(Publish("new", "headprobe"));
  ASSERT_TRUE(fs::is_directory(apps + "headprobe"));
  const std::string del = Publish("del", "headprobe");
  const auto head = [&](const std::string& method, const std::string& framing) {
    return method + " / HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n" + framing +
           "\r\n";
  };
  // HEAD carries the del body with an honest length, so the only reason it does nothing is the
  // method.
  const std::string length = "Content-Length: " + std::to_string(del.size()) + "\r\n";
  std::stringstream hex;
  hex << std::hex << del.size();
  // One chunk, then the zero chunk that ends the body: the del body is 34 bytes, so this is
  // "22\r\n", the body, "\r\n0\r\n\r\n".
  const std::string chunks = hex.str() + "\r\n" + del + "\r\n0\r\n\r\n";

  const std::string headReply = testing_support::HttpRaw(port, head("HEAD", length), del);
  EXPECT_EQ(headReply.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << headReply;
  EXPECT_NE(headReply.find("\r\nAllow: GET, POST\r\n"), std::string::npos) << headReply;
  // Everything after the blank line that ends the headers must be empty: a HEAD answer has no
  // body.
  EXPECT_EQ(headReply.substr(headReply.find("\r\n\r\n") + 4), "");
  EXPECT_TRUE(fs::is_directory(apps + "headprobe"));

  // Even when chunked comes last, another coding in the list makes the service refuse the body
  // with 501 without running the command.
  for (const char* coding : {"gzip, chunked", "gzip"}) {
    const auto reply = testing_support::ReplyIn(testing_support::HttpRaw(
        port, head("POST", "Transfer-Encoding: " + std::string(coding) + "\r\n"), chunks));
    EXPECT_EQ(reply.status, 501) << coding;
    EXPECT_EQ(reply.body,
              "{\"error\":\"Transfer-Encoding not implemented: only chunked is accepted\"}");
    EXPECT_TRUE(fs::is_directory(apps + "headprobe")) << coding;
  }

  const auto reply = testing_support::ReplyIn(testing_support::HttpRaw(
      port, head("POST", "Transfer-Encoding: chunked\r\nConnection: close\r\n"), chunks));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"error\":\"\"}");
  EXPECT_FALSE(fs::exists(apps + "headprobe"));
}

TEST_F(AppPublishing, FolderAndFileNamesStayInsideTheAppsFolder) {
  Post(Publish("new", "Stock"));
  Put("Apps/Stock/Main.qlxxxx", "x");
  Put("Apps/Stock/Images/a.png", "x");
  Put("Keep.qlxxxx", "x");
  const Names before = Tree(data);
  // An empty name, dot names, parent steps, slashes and backslashes are all refused, even
  // "Stock/.." or "a/b", which might resolve inside the apps folder.
  for (const char* folder : {"", ".", "..", "Stock/..", "../Apps", "a/b", "..\\\\x"}) {
    for (const char* cmd : {"del", "initpublish", "new", "putapp"}) {
      const std::string error =
          Post(Publish(cmd, folder, "\"filename\":\"x.qlxxxx\",\"data\":\"x\""))["error"];
      EXPECT_EQ(error.rfind("Invalid folder", 0), 0u) << cmd << " " << folder << ": " << error;
    }
  }
  // A filename is a single name: one that carries a folder, even an existing subfolder like
  // Images, is refused.
  for (const char* name : {"", "..", "../x.qlxxxx", "Images/b.png"})
    for (const char* cmd : {"putapp", "putimg", "putlbl", "putcsv"})
      EXPECT_EQ(
          Post(Publish(cmd, "Stock",
                       "\"filename\":\"" + std::string(name) + "\",\"data\":\"QQ==\""))["error"]
              .rfind("Invalid filename", 0),
          0u)
          << cmd << " " << name;
  EXPECT_EQ(Post("{\"cmd\":\"del\"}").text, "{\"error\":\"The request has no \\\"folder\\\"\"}");
  // Each refused request writes to log.txt in the data folder, which would otherwise break the
  // tree comparison.
  fs::remove(data + "log.txt");  // the errors are logged there
  EXPECT_EQ(Tree(data), before);
  // An empty AppsFolder setting names no folder.
  Settings({"Port=0", "AppsFolder="});
  // The setting is checked before the folder is, so even "del" reports it.
  EXPECT_EQ(Post(Publish("del", "Stock"))["error"], "AppsFolder is not set in the settings");
  fs::remove(data + "log.txt");
  EXPECT_EQ(Tree(data), before);
  // Nor does a relative one: nothing is made below the service's current folder.
  Settings({"Port=0", "AppsFolder=RelativeApps"});
  // "list" is refused here too, not just answered with an empty list.
  for (const char* cmd : {"new", "list"})
    EXPECT_EQ(Post(Publish(cmd, "Stock", "\"key\":\"portal58\""))["error"],
              "AppsFolder \"RelativeApps/\" is not a full folder path")
        << cmd;
  // The relative name is checked against the test's own working folder.
  EXPECT_FALSE(fs::exists("RelativeApps"));
}

TEST(DeleteFolder, ALinkThatCannotBeRemovedIsNeverEntered) {
  testing_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string app = dir / "app/";
  const std::string outside = dir / "outside/";
  dir.Write("outside/keep.txt", "x");
  dir.MakeDir("app/locked");
  fs::create_directory_symlink(outside, app + "locked/link");
  // The link lies in a folder where it cannot be removed.
  for (const std::string& open : {app, outside}) ::chmod(open.c_str(), 0777);
  ::chmod((outside + "keep.txt").c_str(), 0666);
  ::chmod((app + "locked").c_str(), 0555);
  // The user id is dropped in a forked child, so the test process keeps root.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Permissions bind root only through another user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    DeleteFolder(app);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child must exit normally with 0: DeleteFolder must neither crash nor hang on a link it
  // cannot remove.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The file reached through the link is still there, so the link was never followed.
  EXPECT_EQ(dir.Read("outside/keep.txt"), "x");
  ::chmod((app + "locked").c_str(), 0755);
}
