// "getfile", "getimg", "SendImg", "getclient" and "clientver" over real HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "lib/dsStringUtils.h"
#include "platform/os/Crypto.h"
#include "platform/files/SafeFs.h"
#include "service/ServerJson.h"
#include "service/TransferFiles.h"
#include "tests/service/TransferFixture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// 58 bytes: two Base64 lines.
const std::string kBytes = std::string("\x89PNG\r\n\x1A\n\0\0\0", 11) + std::string(47, '\xA5');

}  // namespace

using FileTransfer = TransferFixture;

TEST_F(FileTransfer, GetFileLooksInTheAppFolderThenLabels) {
  Start();
  Put("Apps/Stock/Box.lbl", kBytes);
  Put("Apps/Stock/Labels/Box.lbl", "labels copy");
  Put("Apps/Stock/Labels/Pallet.lbl", "pallet");
  TAnswer a = Post(Terminal("getfile", "\"filename\":\"Box.lbl\""));
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"data", "filename", "error"}));
  EXPECT_EQ(a["data"], Base64Text(kBytes));
  EXPECT_EQ(a["filename"], "Box.lbl");
  // Other terminals get the line breaks raw inside the JSON string.
  EXPECT_NE(a.text.find(crypto::Base64Encode(kBytes).substr(0, 76) + "\r\n"), std::string::npos);
  EXPECT_EQ(crypto::Base64Decode(Post(Terminal("getfile", "\"filename\":\"Pallet.lbl\""))["data"]),
            "pallet");
  EXPECT_EQ(Post(Terminal("getfile", "\"filename\":\"Nope.lbl\"")).text,
            "{\"error\":\"Nope.lbl is not on the server.\"}");
  EXPECT_EQ(Post(Terminal("getfile", "\"filename\":\"../Stock/Box.lbl\""))["error"],
            "Invalid filename \"../Stock/Box.lbl\": it must be one file name");
  EXPECT_EQ(
      ClientLog(),
      (std::vector<std::string>{
          "Send file Box.lbl", "Send file Pallet.lbl", "Error: Nope.lbl is not on the server.",
          "Error: Invalid filename \"../Stock/Box.lbl\": it must be one file name"}));
}

TEST_F(FileTransfer, GetImgAndTheIosForm) {
  Start();
  fs::rename(app + "Images", app + "images");  // names match without regard to case either way
  Put("Apps/Stock/images/logo.png", kBytes);
  const std::string lines = Base64Text(kBytes);
  EXPECT_EQ(Post(Terminal("getimg", "\"filename\":\"logo.png\""))["data"], lines);
  fs::rename(app + "images", app + "Images");
  TAnswer ios = Post(Terminal("getimg", "\"filename\":\"logo.png\"", "IOS"));
  // Each line followed by the two-character escapes, the last one too.
  std::string escaped = lines;
  escaped = ds::ReplaceAll(escaped, {"\r", "\n"}, {"\\r", "\\n"}, false);
  EXPECT_EQ(ios.text, "{\"data\":\"" + escaped + "\",\"filename\":\"logo.png\",\"error\":\"\"}");
  EXPECT_EQ(Post(Terminal("getimg", "\"filename\":\"none.png\""))["error"],
            "none.png is not on the server.");
  // A file beside the folder "images" is not an image.
  Put("Apps/Stock/side.png", "x");
  EXPECT_EQ(Post(Terminal("getimg", "\"filename\":\"side.png\""))["error"],
            "side.png is not on the server.");
  Sql("UPDATE clients SET AppPath = ''");
  EXPECT_EQ(Post(Request("getimg", "T1", "\"filename\":\"logo.png\""))["error"],
            "AppPath is not set for this terminal");
}

// Something other than a plain file in the app folder leaves the label to
// the Labels folder, and a pipe there is not waited on.
TEST_F(FileTransfer, GetFileLooksPastWhatIsNoPlainFile) {
  Start();
  Put("Apps/Stock/Labels/Box.lbl", "labels copy");
  const std::string box = app + "Box.lbl";
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { fs::create_directory(box); }, [&] { ASSERT_EQ(::mkfifo(box.c_str(), 0666), 0); }}) {
    make();
    EXPECT_EQ(crypto::Base64Decode(Post(Terminal("getfile", "\"filename\":\"Box.lbl\""))["data"]),
              "labels copy");
    fs::remove(box);
  }
}

// Each answer shows the image as it stands at that request: replaced,
// removed, or something other than a plain file put in its place.
TEST_F(FileTransfer, GetImgFollowsTheImageBetweenRequests) {
  Start();
  const std::string img = app + "Images/pic.png";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto sent = [&] { return Post(Terminal("getimg", "\"filename\":\"pic.png\"")); };
  Put("Apps/Stock/Images/pic.png", "first!");
  fs::last_write_time(img, old);  // settled: its text is kept
  EXPECT_EQ(sent()["data"], Base64Text("first!"));
  EXPECT_EQ(sent()["data"], Base64Text("first!"));
  // Same size and time, another file.
  Put("Apps/Stock/Images/new.png", "second");
  fs::last_write_time(app + "Images/new.png", old);
  fs::rename(app + "Images/new.png", img);
  EXPECT_EQ(sent()["data"], Base64Text("second"));
  fs::remove(img);
  EXPECT_EQ(sent().text, "{\"error\":\"pic.png is not on the server.\"}");
  fs::create_directory(img);
  EXPECT_EQ(sent().text, "{\"error\":\"pic.png is not on the server.\"}");
  fs::remove(img);
  // A pipe is no image, and looking at it does not wait for a writer.
  ASSERT_EQ(::mkfifo(img.c_str(), 0666), 0);
  EXPECT_EQ(sent().text, "{\"error\":\"pic.png is not on the server.\"}");
  fs::remove(img);
  Put("Apps/Stock/Images/pic.png", "third");
  EXPECT_EQ(sent()["data"], Base64Text("third"));
  fs::remove_all(app + "Images");
  EXPECT_EQ(sent().text, "{\"error\":\"pic.png is not on the server.\"}");
  EXPECT_EQ(ClientLog(),
            (std::vector<std::string>{"Send image pic.png", "Send image pic.png",
                                      "Send image pic.png", "Error: pic.png is not on the server.",
                                      "Error: pic.png is not on the server.",
                                      "Error: pic.png is not on the server.", "Send image pic.png",
                                      "Error: pic.png is not on the server."}));
}

TEST_F(FileTransfer, SendImgDecodesAndReplaces) {
  Start();
  const std::string plain = crypto::Base64Encode(kBytes);
  std::string broken = Base64Text(kBytes);  // 76-character lines with CR LF
  Put("Apps/Stock/FromTerminal/shot.jpg", "an older image that is longer than the new one");
  for (const std::string& text : {plain, broken, " *" + plain + "\t"}) {
    EXPECT_EQ(Post(Terminal("SendImg", "\"filename\":\"shot.jpg\",\"data\":" + Quoted(text))).text,
              "{\"error\":\"\"}");
    EXPECT_EQ(Get("Apps/Stock/FromTerminal/shot.jpg"), kBytes);
  }
  auto log = ClientLog();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "Download image shot.jpg");
  EXPECT_EQ(log[1], "Saved to " + app + "FromTerminal/shot.jpg");

  EXPECT_EQ(Post(Terminal("SendImg", "\"filename\":\"../shot.jpg\",\"data\":\"QQ==\""))["error"],
            "Invalid filename \"../shot.jpg\": it must be one file name");
  EXPECT_FALSE(fs::exists(app + "shot.jpg"));
  EXPECT_EQ(Post(Terminal("SendImg", "\"filename\":\"a.jpg\""))["error"],
            "The request has no \"data\"");
  fs::remove_all(app + "FromTerminal");
  EXPECT_EQ(Post(Terminal("SendImg", "\"filename\":\"a.jpg\",\"data\":\"QQ==\""))["error"],
            app + "FromTerminal/ does not exist.");
}

TEST_F(FileTransfer, GetClientSendsTheProgramOfTheClientType) {
  Start();
  Put("QuillonClients/Win/QuillonClient.exe", kBytes);
  Sql("UPDATE clients SET Status = 3, ClientGroup = 'g'");
  TAnswer a = Post(Terminal("getclient", "", "win"));
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"data", "error"}));
  EXPECT_EQ(a["data"], Base64Text(kBytes));
  auto row = Rows()[0];
  EXPECT_EQ(row["Status"], "1");  // bit 2 cleared, bit 1 kept
  EXPECT_EQ(row["ClientGroup"], "g");
  EXPECT_EQ(ClientLog().back(), "Send new Quillon client");

  Sql("UPDATE clients SET Status = NULL");
  Post(Terminal("getclient", "", "WIN"));
  EXPECT_EQ(Rows()[0]["Status"], "0");

  // Missing: the full path; Status stays.
  Sql("UPDATE clients SET Status = 2");
  EXPECT_EQ(Post(Terminal("getclient", "", "CE"))["error"],
            data + "QuillonClients/CE/QuillonClient.exe is not on the server.");
  EXPECT_EQ(Rows()[0]["Status"], "2");
  EXPECT_EQ(Post(Terminal("getclient", "", ".."))["error"],
            "Invalid client type \"..\": it must be one folder name");
}

TEST_F(FileTransfer, ClientVerSendsOnlyANewerProgram) {
  Start();
  Put("QuillonClients/Win/QuillonClient.exe", kBytes);
  Put("QuillonClients/Win/ver.ini", "[Client]\r\nVer=4.2.0\r\n");
  Sql("UPDATE clients SET Status = 2");
  struct Case {
    const char* client;
    const char* ver;
    std::string data;
  } cases[] = {
      {"win", "4.1.9", Base64Text(kBytes)},
      {"Win", "4.2.0", ""},
      {"win", "4.3", ""},
      {"android", "1.0.0", ""},  // no folder: version 1.0.0
      {"android", "5", ""},
  };
  for (const auto& c : cases) {
    TAnswer a = Post("{\"cmd\":\"clientver\",\"appid\":\"T1\",\"client\":\"" +
                     std::string(c.client) + "\",\"ver\":\"" + c.ver + "\"}");
    EXPECT_EQ(a.Names(), (std::vector<std::string>{"data", "error"})) << c.client << " " << c.ver;
    EXPECT_EQ(a["data"], c.data) << c.client << " " << c.ver;
  }
  EXPECT_EQ(Rows()[0]["Status"], "2");  // clientver never changes Status
  EXPECT_EQ(ClientLog(), std::vector<std::string>(5, "Send quillon client"));

  auto error = [&](const std::string& client, const std::string& ver) {
    return Post("{\"cmd\":\"clientver\",\"appid\":\"T1\",\"client\":\"" + client + "\",\"ver\":\"" +
                ver + "\"}")["error"];
  };
  // Newer version due but no program: the platform's message on opening it.
  EXPECT_EQ(
      error("android", "0.9")
          .rfind("Cannot open file \"" + data + "QuillonClients/android/QuillonClient.exe\"", 0),
      0u);
  EXPECT_EQ(error("win", "4.x"), "'x' is not a valid integer value");
  EXPECT_EQ(error("../Win", "1.0"), "Invalid client \"../Win\": it must be one folder name");
}

// The sub-folder by name: the exact name when it is a folder, else a folder
// of the same name in another case, else the exact name; links refused.
TEST(SubFolderLookup, ExactThenAnyCaseAndLinksRefused) {
  const struct {
    std::vector<std::string> folders, files, links;
    std::string found;  // "" when a link is refused
  } cases[] = {
      {{"images"}, {}, {}, "images"},
      {{"Images"}, {}, {}, "Images"},
      {{"Images", "images"}, {}, {}, "images"},
      {{"IMAGES"}, {"images"}, {}, "IMAGES"},
      {{"iMages", "Images", "IMAGES"}, {}, {}, "IMAGES"},  // the first in sorted order
      {{"Images"}, {"IMAGES"}, {}, "Images"},
      {{"Images"}, {}, {"IMAGES"}, ""},
      {{"IMAGES"}, {}, {"Images"}, "IMAGES"},
      {{}, {"x"}, {}, "images"},
      {{}, {}, {}, "images"},
      {{"Images"}, {}, {"images"}, ""},
      {{}, {}, {"Images"}, ""},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    for (const auto& f : c.folders) fs::create_directory(dir / f);
    for (const auto& f : c.files) dir.Write(f, "file");
    for (const auto& l : c.links) fs::create_directory_symlink(dir / "", dir / l);
    const platform::TSafePath parent(dir.path(), "");
    if (c.found.empty()) {
      EXPECT_THROW(SubFolder(parent, "images"), platform::ELinkRefused) << c.links[0];
    } else {
      EXPECT_EQ(SubFolder(parent, "images").Rel(), c.found) << c.found;
    }
  }
}

// Each lookup sees the folder as it stands, whether the change came in the
// same clock tick as the lookup before it or after a pause.
TEST(SubFolderLookup, SeesEveryChangeOfTheFolder) {
  for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
    testing_support::TempDir dir;
    const platform::TSafePath parent(dir.path(), "");
    auto lookup = [&]() -> std::string {
      std::this_thread::sleep_for(pause);
      try {
        return SubFolder(parent, "images").Rel();
      } catch (const platform::ELinkRefused&) {
        return "<link>";
      }
    };
    EXPECT_EQ(lookup(), "images");
    fs::create_directory(dir / "Images");
    EXPECT_EQ(lookup(), "Images");
    EXPECT_EQ(lookup(), "Images");
    fs::rename(dir / "Images", dir / "IMAGES");
    EXPECT_EQ(lookup(), "IMAGES");
    fs::rename(dir / "IMAGES", dir / "Images");
    fs::create_directory_symlink(dir / "Images", dir / "IMAGES");
    EXPECT_EQ(lookup(), "<link>");
    fs::remove(dir / "IMAGES");
    fs::create_directory(dir / "images");
    EXPECT_EQ(lookup(), "images");
    fs::remove(dir / "images");
    fs::remove(dir / "Images");
    dir.Write("Images", "now a file");
    EXPECT_EQ(lookup(), "images");
  }
}
