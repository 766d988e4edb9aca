// "getapp" and "checkver" over real HTTP against a temporary data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/os/Crypto.h"
#include "service/AppDelivery.h"
#include "service/FileSums.h"
#include "tests/service/TransferFixture.h"

namespace fs = std::filesystem;

namespace {

// Hex MD5 of the bytes, the form the answers give as "checksum".
std::string Md5(const std::string& bytes) { return crypto::Md5Hex(bytes); }

// One entry of an "imports", "prints" or "images" list, pairs in the order the server writes them;
// an empty checksum stands for a file not found.
std::string Entry(const std::string& fileName, const std::string& checksum) {
  return "{\"filename\":\"" + fileName + "\",\"checksum\":\"" + checksum + "\"}";
}

}  // namespace

// T1 is the only row, so row 0 is always T1.
class AppDelivery : public TransferFixture {
 protected:
  // A row column of T1.
  std::string Column(const std::string& name) { return Rows().at(0).at(name); }
};

TEST_F(AppDelivery, SendsAppFirstWithTheChecksumsOfWhatItNames) {
  Start();
  // Status 3 shows the effect of getapp on the status bits: the value 1 is cleared, leaving 2.
  Sql("UPDATE clients SET Status = 3");
  Put("Apps/Stock/Stock.qlxxxx", "stock\r\nimport begin\r\nItems.csv\r\nimport end\r\n");
  // File names in the import and Printlabel sections end at the first "|"; what follows is not
  // part of the name.
  Put("Apps/Stock/APP.qlxxxx",
      "app begin\r\nAppVersion=2.1.0\r\napp end\r\n"
      "import begin\r\nPrices.csv|0|1\r\nItems.csv|1\r\nGone.csv\r\nimport end\r\n"
      "Printlabel begin\r\nBox.lbl|2\r\nPallet.lbl\r\nPrintlabel end\r\n");
  // For a checksum the copy in the app folder is taken before the one in ToTerminal; Items.csv,
  // found only in ToTerminal, is summed there.
  Put("Apps/Stock/Prices.csv", "in the app folder");
  Put("Apps/Stock/ToTerminal/Prices.csv", "the app folder wins");
  Put("Apps/Stock/ToTerminal/Items.csv", "items");
  // Labels are looked for in Labels; Pallet.lbl and Gone.csv exist nowhere, so both get an empty
  // checksum.
  Put("Apps/Stock/Labels/Box.lbl", "box");
  Put("Apps/Stock/Images/b.png", "bee");
  Put("Apps/Stock/Images/a.png", "ay");
  // Only the plain files of Images appear, sorted by name; the half-written temporary file, the
  // subfolder's file and a file without an app extension in the app folder are all left out.
  Put("Apps/Stock/Images/.a.png.77.1.tmp", "half written");
  Put("Apps/Stock/Images/sub/x.png", "not an image of the app");
  Put("Apps/Stock/notes.txt", "not an app file");

  TAnswer a = Post(Terminal("getapp"));
  // Items.csv is named by both forms, and both carry the same entry.
  const std::string items = Entry("Items.csv", Md5("items"));
  // Each form's name ends in ".qlx" whatever the file's extension, its data is the JSON-escaped
  // text with CR LF as \r\n, and devicename is the default name made from the row's Id 1.
  EXPECT_EQ(a.text,
            "{\"forms\":["
            "{\"name\":\"APP.qlx\",\"data\":\"app begin\\r\\nAppVersion=2.1.0\\r\\napp end\\r\\n"
            "import begin\\r\\nPrices.csv|0|1\\r\\nItems.csv|1\\r\\nGone.csv\\r\\nimport end\\r\\n"
            "Printlabel begin\\r\\nBox.lbl|2\\r\\nPallet.lbl\\r\\nPrintlabel end\\r\\n\","
            "\"imports\":[" +
                Entry("Prices.csv", Md5("in the app folder")) + "," + items + "," +
                Entry("Gone.csv", "") + "],\"prints\":[" + Entry("Box.lbl", Md5("box")) + "," +
                Entry("Pallet.lbl", "") +
                "]},"
                "{\"name\":\"Stock.qlx\",\"data\":\"stock\\r\\nimport begin\\r\\nItems.csv\\r\\n"
                "import end\\r\\n\",\"imports\":[" +
                items + "],\"prints\":[]}],\"images\":[" + Entry("a.png", Md5("ay")) + "," +
                Entry("b.png", Md5("bee")) + "],\"devicename\":\"Client001\",\"error\":\"\"}");
  // The name the answer gave is written back into the row.
  EXPECT_EQ(Column("ClientName"), "Client001");
  EXPECT_EQ(Column("Status"), "2");
  // One getapp writes one log line naming the app.
  EXPECT_EQ(ClientLog(), (std::vector<std::string>{"Send app Stock"}));
}

// Checksums follow the files: a table published again and an image written
// over in place with bytes of the same size both get their new sums.
TEST_F(AppDelivery, ChecksumsOfChangedFiles) {
  Start();
  // "load" after the pipe is not part of the name.
  Put("Apps/Stock/APP.qlxxxx", "import begin\r\nItems.csv|load\r\nimport end\r\n");
  Put("Apps/Stock/ToTerminal/Items.csv", "1;old\r\n");
  Put("Apps/Stock/Images/a.png", "AAAA");
  const std::string first = Post(Terminal("getapp")).text;
  EXPECT_NE(first.find(Entry("Items.csv", Md5("1;old\r\n"))), std::string::npos) << first;
  EXPECT_NE(first.find(Entry("a.png", Md5("AAAA"))), std::string::npos) << first;
  // putcsv ends the last line with CR LF, so the new checksum is of "1;new\r\n2;more\r\n", not of
  // the data as sent.
  EXPECT_EQ(Post("{\"cmd\":\"putcsv\",\"folder\":\"Stock\",\"filename\":\"Items.csv\","
                 "\"data\":\"1;new\\r\\n2;more\"}")
                .text,
            "{\"error\":\"\"}");
  Put("Apps/Stock/Images/a.png", "BBBB");
  const std::string second = Post(Terminal("getapp")).text;
  EXPECT_NE(second.find(Entry("Items.csv", Md5("1;new\r\n2;more\r\n"))), std::string::npos)
      << second;
  EXPECT_NE(second.find(Entry("a.png", Md5("BBBB"))), std::string::npos) << second;
}

TEST_F(AppDelivery, OldAppFilesOnlyWithoutNewOnes) {
  Start();
  // Line breaks of any kind reach the terminal as CR LF, the last line too;
  // the byte-order mark is not part of the text.
  Put("Apps/Stock/Old.qlxx", "\xEF\xBB\xBFone\ntwo\rthree");
  // Without an Images folder "images" is an empty list, not an error.
  fs::remove(app + "Images");
  TAnswer a = Post(Terminal("getapp"));
  EXPECT_EQ(a.text,
            "{\"forms\":[{\"name\":\"Old.qlx\",\"data\":\"one\\r\\ntwo\\r\\nthree\\r\\n\","
            "\"imports\":[],\"prints\":[]}],\"images\":[],\"devicename\":\"Client001\","
            "\"error\":\"\"}");
  // "checkver" looks at new app files only.
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"error\":\"No app files on the server.\"}");
  // Once a new one is there, the old ones are not sent.
  Put("Apps/Stock/New.qlxxxx", "new");
  TAnswer b = Post(Terminal("getapp"));
  // Only New.qlx is sent; the old extension is ignored once a new app file exists.
  ASSERT_EQ(b.value.Get("forms")->items.size(), 1u);
  EXPECT_EQ(b.value.Get("forms")->items[0].Get("name")->Value(), "New.qlx");
}

// An app designed as component text, published under the old extension.
const char* const kComponentApp =
    "object Doc: TQuillonFile\r\n"
    "  AppVersion = '2.1.0'\r\n"
    "  NoSuchSetting = 'skipped'\r\n"
    "  ToTerminalDatabases = <\r\n"
    "    item\r\n"
    "      FileName = 'items.csv'\r\n"
    "    end>\r\n"
    "  Labels = <\r\n"
    "    item\r\n"
    "      FileName = 'box.lbl'\r\n"
    "    end>\r\n"
    "  object ActionsContainer1: TActionsContainer\r\n"
    "    object Screen1: TActionScreen\r\n"
    "      ActionName = 'Main'\r\n"
    "      ActionId = 'Newscreen 1'\r\n"
    "    end\r\n"
    "    object Odd1: TActionNobodyKnows\r\n"
    "      ActionName = 'Odd'\r\n"
    "    end\r\n"
    "  end\r\n"
    "end\r\n";

// The terminal text of component text, by the app model itself.
std::string TerminalTextOf(const std::string& componentText) {
  // Registration lets the reader create the app's component classes by name, so it must come
  // before StringsToComponent.
  appfile::RegisterQuillonClasses();
  appfile::TQuillonFile doc(nullptr);
  ds::StringsToComponent(&doc, rtl::SplitLines(componentText), false);
  std::vector<std::string> lines;
  // Writes the lines of the newer extension; the server's conversion of the component text must
  // match this output exactly.
  doc.SaveToStrings(lines, ".qlxxxx", false);
  return rtl::JoinLines(lines);
}

TEST_F(AppDelivery, ComponentTextIsConverted) {
  Start();
  // putapp stores the text under the newer extension whatever extension the request names; the
  // rename then leaves only an old-extension file.
  EXPECT_EQ(Post("{\"cmd\":\"putapp\",\"folder\":\"Stock\",\"filename\":\"Old.qlxx\",\"data\":" +
                 Quoted(kComponentApp) + "}")
                .text,
            "{\"error\":\"\"}");
  fs::rename(app + "Old.qlxxxx", app + "Old.qlxx");  // an older folder holds only ".qlxx"
  Put("Apps/Stock/ToTerminal/items.csv", "1;a\r\n");
  Put("Apps/Stock/Labels/box.lbl", "label");
  TAnswer a = Post(Terminal("getapp"));
  // a["error"] gives "<missing>" when the pair is absent, so this also fails on an answer without
  // "error".
  ASSERT_EQ(a["error"], "") << a.text;
  const json::TJsonValue& form = a.value.Get("forms")->items.at(0);
  EXPECT_EQ(form.Get("name")->Value(), "Old.qlx");
  const std::string data = form.Get("data")->Value();
  EXPECT_EQ(data, TerminalTextOf(kComponentApp));
  EXPECT_TRUE(data.starts_with("global begin\r\n")) << data;
  EXPECT_NE(data.find("\r\nAppVersion=2.1.0\r\n"), std::string::npos);
  // A screen action appears as its name and id joined by "|".
  EXPECT_NE(data.find("\r\nMain|Newscreen 1|"), std::string::npos) << data;
  EXPECT_EQ(data.find("Odd"), std::string::npos);  // its class is unknown: skipped
  // The sections the writer made name the files whose checksums come along.
  EXPECT_NE(a.text.find("\"imports\":[" + Entry("items.csv", Md5("1;a\r\n")) + "]"),
            std::string::npos);
  EXPECT_NE(a.text.find("\"prints\":[" + Entry("box.lbl", Md5("label")) + "]"), std::string::npos);
  EXPECT_EQ(Column("Status"), "0");
}

TEST_F(AppDelivery, BrokenComponentTextFailsWithTheReadersMessage) {
  Start();
  Sql("UPDATE clients SET Status = 1");
  // The value after "=" is missing, so the component reader fails.
  Put("Apps/Stock/APP.qlxxxx", "object Doc: TQuillonFile\r\n  Width = \r\n");
  TAnswer a = Post(Terminal("getapp"));
  // On a reading failure the answer holds only "error", with the reader's message naming a line,
  // and neither Status nor ClientName changes.
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"error"}));
  EXPECT_NE(a["error"].find("line"), std::string::npos) << a["error"];
  EXPECT_EQ(Column("Status"), "1");
  EXPECT_EQ(Column("ClientName"), "<null>");
}

TEST_F(AppDelivery, DefaultNameAndStatusBit) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", "x");
  // Id 7 pads to "Client007" while 1234 keeps its four digits; an empty or null name takes the
  // default, a set one stays, and a request's "devicename" wins over both. Status loses the value
  // 1: 7 becomes 6, 5 becomes 4, 2 stays 2, null becomes 0.
  struct Case {
    const char* id;
    const char* name;    // ClientName before ("<null>" for null)
    const char* status;  // Status before
    const char* extra;   // pairs of the request
    const char* devicename;
    const char* statusAfter;
  } cases[] = {
      {"7", "''", "1", "", "Client007", "0"},
      {"42", "NULL", "NULL", "", "Client042", "0"},
      {"1234", "''", "2", "", "Client1234", "2"},
      {"1235", "'Forklift'", "7", "", "Forklift", "6"},
      {"1236", "''", "5", "\"devicename\":\"Scanner 3\"", "Scanner 3", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Changing the row's Id changes the default name made from it.
    Sql(std::string("UPDATE clients SET Id = ") + c.id + ", ClientName = " + c.name +
        ", Status = " + c.status);
    TAnswer a = Post(Terminal("getapp", c.extra));
    EXPECT_EQ(a["devicename"], c.devicename);
    EXPECT_EQ(a["error"], "");
    EXPECT_EQ(Column("Id"), c.id);
    EXPECT_EQ(Column("ClientName"), c.devicename);
    EXPECT_EQ(Column("Status"), c.statusAfter);
  }
  // "devicename" takes the String2 rule.
  Sql("UPDATE clients SET ClientName = 'a/b'");
  // The String2 rule escapes "/" as "\/".
  EXPECT_NE(Post(Terminal("getapp")).text.find("\"devicename\":\"a\\/b\""), std::string::npos);
}

TEST_F(AppDelivery, IosTerminalsGetTabsEscaped) {
  Start();
  // A tab, a slash, a backslash and a control byte, to show each client's escaping.
  Put("Apps/Stock/APP.qlxxxx", "a\tb/c\\d\x01\r\n");
  // For android the tab and the control byte pass unescaped, while slash and backslash are
  // escaped.
  EXPECT_NE(Post(Terminal("getapp")).text.find("\"data\":\"a\tb\\/c\\\\d\x01\\r\\n\""),
            std::string::npos);
  // For ios the tab is escaped as \t.
  EXPECT_NE(Post(Terminal("getapp", "", "ios")).text.find("\"data\":\"a\\tb\\/c\\\\d\\t\\r\\n\""),
            std::string::npos);
}

TEST_F(AppDelivery, FailuresLeaveTheRowUntouched) {
  Start();
  Sql("UPDATE clients SET Status = 1");
  // No app file, then no app folder at all.
  Put("Apps/Stock/APP.qlxx.bak", "x");
  // ".bak" is not an app extension, so the folder counts as holding no app file.
  EXPECT_EQ(Post(Terminal("getapp")).text, "{\"error\":\"No app files on the server.\"}");
  fs::remove_all(app);
  EXPECT_EQ(Post(Terminal("getapp")).text, "{\"error\":\"No app files on the server.\"}");
  // An empty app file stops the whole app: no forms at all.
  Put("Apps/Stock/APP.qlxxxx", "fine");
  // One empty file fails the whole request, with its name in the message.
  Put("Apps/Stock/Stock.qlxxxx", "");
  EXPECT_EQ(Post(Terminal("getapp")).text, "{\"error\":\"The app file Stock.qlxxxx is empty.\"}");
  EXPECT_EQ(Column("ClientName"), "<null>");
  EXPECT_EQ(Column("Status"), "1");
  // Each attempt logs "Send app Stock" and then its error.
  EXPECT_EQ(ClientLog(), (std::vector<std::string>{
                             "Send app Stock", "Error: No app files on the server.",
                             "Send app Stock", "Error: No app files on the server.",
                             "Send app Stock", "Error: The app file Stock.qlxxxx is empty."}));
  // A row without AppPath names no folder.
  Sql("UPDATE clients SET AppPath = NULL");
  // With AppPath null the terminal has no app folder, so getapp fails with that reason and Status
  // stays 1.
  EXPECT_EQ(Post(Request("getapp", "T1"))["error"], "AppPath is not set for this terminal");
  EXPECT_EQ(Column("Status"), "1");
}

TEST_F(AppDelivery, PairsAddedBeforeAFailedRowUpdateStay) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", "x");
  // Without the Status column the last step, the row update, fails after forms and images were
  // already added; they stay in the answer with "error" last.
  Sql("ALTER TABLE clients DROP COLUMN Status");
  TAnswer a = Post(Terminal("getapp"));
  EXPECT_EQ(a.Names(), (std::vector<std::string>{"forms", "images", "error"}));
  EXPECT_NE(a["error"], "");
}

TEST_F(AppDelivery, UnsafeOrUnfetchableNames) {
  Start();
  Put("Apps/Secret.csv", "outside");
  Put("Apps/Stock/ToTerminal/Items.csv", "items");
  // A name with "..", a folder part in either kind of slash, or nothing before "|" is listed with
  // an empty checksum: even ToTerminal/Items.csv, which exists, is not looked up.
  Put("Apps/Stock/APP.qlxxxx",
      "import begin\r\n../Secret.csv\r\nToTerminal/Items.csv\r\n..\\Secret.csv\r\n|\r\nimport "
      "end\r\n");
  // Files with a backslash in their names are left out of forms and images.
  Put("Apps/Stock/a\\b.qlxxxx", "x");
  Put("Apps/Stock/Images/c\\d.png", "y");
  TAnswer a = Post(Terminal("getapp"));
  EXPECT_NE(a.text.find("\"imports\":[" + Entry("../Secret.csv", "") + "," +
                        Entry("ToTerminal/Items.csv", "") + "," +
                        "{\"filename\":\"..\\\\Secret.csv\",\"checksum\":\"\"}" + "," +
                        Entry("", "") + "]"),
            std::string::npos)
      << a.text;
  // Files whose names no request could name are not sent.
  EXPECT_EQ(a.value.Get("forms")->items.size(), 1u);
  EXPECT_NE(a.text.find("\"images\":[],"), std::string::npos);
}

// A pipe or a folder where a file is looked for is no file: the answer
// leaves it out at once instead of waiting for a writer that never comes.
TEST_F(AppDelivery, WhatIsNoPlainFileIsLeftOutAndNotWaitedFor) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", "import begin\r\nItems.csv\r\nPrices.csv\r\nimport end\r\n");
  // A FIFO in the app folder where Items.csv is first looked for; opening it for reading would
  // block until a writer comes, so it must be passed over for the ToTerminal copy.
  ASSERT_EQ(::mkfifo((app + "Items.csv").c_str(), 0666), 0);
  Put("Apps/Stock/ToTerminal/Items.csv", "items");
  // A folder named Prices.csv is no file, so the entry gets an empty checksum.
  fs::create_directory(app + "Prices.csv");
  Put("Apps/Stock/Images/a.png", "ay");
  const std::string pipe = app + "Images/p.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  // The request runs on another thread so that a blocked answer shows within 5 seconds.
  auto answer = std::async(std::launch::async, [&] { return Post(Terminal("getapp")); });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Opening the write end without blocking releases a reader blocked on the FIFO, so the test
    // ends with a failure instead of hanging.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
    answer.wait();
    ::close(writer);
    FAIL() << "getapp waited on a pipe";
  }
  const TAnswer a = answer.get();
  EXPECT_NE(a.text.find("\"imports\":[" + Entry("Items.csv", Md5("items")) + "," +
                        Entry("Prices.csv", "") + "]"),
            std::string::npos)
      << a.text;
  EXPECT_NE(a.text.find("\"images\":[" + Entry("a.png", Md5("ay")) + "],"), std::string::npos)
      << a.text;
}

// Terminals arriving together for new versions of the files an app names:
// every file is read once for its checksum, and all get the same answer.
TEST_F(AppDelivery, TerminalsArrivingTogetherReadEachFileOnce) {
  Start();
  std::string imports;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "T" + std::to_string(i) + ".csv";
    imports += name + "\r\n";
    // Eight tables of 1 MiB and eight images of 64 KiB: 16 files in all.
    Put("Apps/Stock/ToTerminal/" + name, std::string(1 << 20, static_cast<char>('a' + i)));
    Put("Apps/Stock/Images/i" + std::to_string(i) + ".png",
        std::string(64 << 10, static_cast<char>('A' + i)));
  }
  Put("Apps/Stock/APP.qlxxxx", "import begin\r\n" + imports + "import end\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the versions settle
  // Counts MD5 reads of files across the shared sums, so the difference shows how many files were
  // read.
  const size_t before = FileSums().Md5Reads();
  const std::vector<std::string> answers =
      testing_support::PostAtOnce(port, Terminal("getapp"), 16);
  // 16 requests at once read the 16 files exactly once each: one read per file, none per request.
  EXPECT_EQ(FileSums().Md5Reads(), before + 16);
  // Table 7 is filled with 'a' + 7 = 'h' and image 7 with 'A' + 7 = 'H'.
  EXPECT_NE(answers[0].find(Entry("T7.csv", Md5(std::string(1 << 20, 'h')))), std::string::npos);
  EXPECT_NE(answers[0].find(Entry("i7.png", Md5(std::string(64 << 10, 'H')))), std::string::npos);
  for (const std::string& a : answers) EXPECT_TRUE(a == answers[0]);
}

TEST_F(AppDelivery, CheckVer) {
  Start();
  Sql("UPDATE clients SET Status = 1");
  struct Case {
    // The version comes only from "AppVersion=" inside the app section, the first such line wins
    // and the key's case matters; an empty value gives an empty "ver", and no version gives no
    // "ver" pair.
    const char* first;  // the APP file
    const char* answer;
  } cases[] = {
      {"app begin\r\nName=Stock\r\nAppVersion=2.1.0\r\nAppVersion=3\r\napp end\r\n",
       "{\"ver\":\"2.1.0\",\"error\":\"\"}"},
      {"app begin\r\nAppVersion=\r\napp end\r\n", "{\"ver\":\"\",\"error\":\"\"}"},
      {"app begin\r\nappversion=2\r\napp end\r\n", "{\"error\":\"\"}"},
      {"AppVersion=2.1.0\r\n", "{\"error\":\"\"}"},  // not in the app section
      {"object TQuillonFile\r\nend\r\n", "{\"error\":\"\"}"},
      {"", "{\"error\":\"\"}"},
  };
  // The app file comes first whatever the listing order.
  Put("Apps/Stock/A.qlxxxx", "app begin\r\nAppVersion=9\r\napp end\r\n");
  for (const Case& c : cases) {
    Put("Apps/Stock/app.qlxxxx", c.first);
    EXPECT_EQ(Post(Terminal("checkver")).text, c.answer) << c.first;
  }
  // checkver changes neither Status nor ClientName.
  EXPECT_EQ(Column("Status"), "1");
  EXPECT_EQ(Column("ClientName"), "<null>");
  // Its log line is "Send app" with no app name after it.
  EXPECT_EQ(ClientLog().at(0), "Send app");
}

// Terminals fetch while the app is published again: every answer holds one
// whole version of the file, never a part or a mix.
TEST_F(AppDelivery, FetchingWhilePublishing) {
  Start();
  std::string v1, v2;
  for (int i = 0; i < 20000; ++i) v1 += "line " + std::to_string(i) + " of the first\r\n";
  for (int i = 0; i < 3000; ++i) v2 += "second " + std::to_string(i) + "\r\n";
  // The expected data value is the text escaped by the String2 rule, as the server writes it.
  auto data = [](const std::string& text) {
    std::string json;
    AppendJsonEscaped(json, text, TJsonRule::String2);
    return json;
  };
  const std::string d1 = data(v1), d2 = data(v2);
  // The first publication makes sure each reader finds one whole version from the start.
  Post("{\"cmd\":\"putapp\",\"folder\":\"Stock\",\"filename\":\"APP.qlxx\",\"data\":" + Quoted(v1) +
       "}");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, answers{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done) {
        auto reply = testing_support::HttpPost(port, Terminal("getapp"));
        const size_t at = reply.body.find("\"data\":\"");
        // The data value of the first form lies between "data":" (8 characters) and ","imports".
        const size_t end = reply.body.find("\",\"imports\"");
        const std::string got = at == std::string::npos || end == std::string::npos
                                    ? reply.body
                                    : reply.body.substr(at + 8, end - at - 8);
        // A reply with neither whole version, or with no data value found, counts as bad.
        if (got != d1 && got != d2) {
          ++bad;
          ADD_FAILURE() << reply.body.substr(0, 200);
        }
        ++answers;
      }
    });
  // 30 publications alternate between the versions, v2 when i is even.
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(
        Post("{\"cmd\":\"putapp\",\"folder\":\"Stock\",\"filename\":\"APP.qlxxxx\",\"data\":" +
             Quoted(i % 2 ? v1 : v2) + "}")
            .text,
        "{\"error\":\"\"}");
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(answers, 0);
}

TEST(AppText, LinesEndAtCrLfCrOrLf) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string text;
    V lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"\n\n", {"", ""}},
      {"\r\r\n\r", {"", "", ""}},
      {"\n\r", {"", ""}},
      {"x\ry\r\n", {"x", "y"}},
      {"a|b\r\n\r\nc", {"a|b", "", "c"}},
  };
  // "\r\r\n\r" gives three empty lines (CR, CR LF, CR), and a final break adds no line after it.
  for (const Case& c : cases) {
    // Lines are string views into the object's text, so they must stay valid after the object is
    // moved.
    EXPECT_EQ(TAppText::FromText(c.text).Lines(), c.lines) << c.text;
    // The lines survive the text object's move.
    TAppText moved = TAppText::FromText(c.text);
    TAppText app = std::move(moved);
    EXPECT_EQ(app.Lines(), c.lines);
  }
}
