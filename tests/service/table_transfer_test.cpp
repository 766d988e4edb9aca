// "getcsv", "csv", "crc" and "tbl" over real HTTP, and the chunk rule of
// "csv" through its procedure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "lib/dsIniUtils.h"
#include "platform/os/Crypto.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"
#include "service/TableTransfer.h"
#include "tests/service/TransferFixture.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string Crlf(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

Lines Records(int from, int to, const std::string& prefix = "rec") {
  Lines lines;
  for (int i = from; i <= to; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

class TLines : public TLogObject {
 public:
  void Log(const std::string& text) override { lines.push_back(text); }
  Lines lines;
};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

using TableTransfer = TransferFixture;

TEST_F(TableTransfer, GetCsvSendsTheTextAsDecoded) {
  Start();
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a;\xE8\r\nb\tc\nlast", "a;\xC4\x8D\r\nb\tc\nlast"},    // CP1250, breaks kept as they are
      {"\xEF\xBB\xBFx/y\\z\r", "x/y\\z\r"},                    // UTF-8 with its mark
      {std::string("\xFF\xFE\x0D\x01\n\0", 6), "\xC4\x8D\n"},  // UTF-16 LE
      {"", ""},
  };
  for (const auto& c : cases) {
    Put("Apps/Stock/ToTerminal/Items.csv", c.bytes);
    TAnswer a = Post(Terminal("getcsv", "\"filename\":\"Items.csv\""));
    EXPECT_EQ(a.Names(), (Lines{"data", "filename", "error"}));
    EXPECT_EQ(a["data"], c.text);
    EXPECT_EQ(a["filename"], "Items.csv");
    EXPECT_EQ(a["error"], "");
  }
  EXPECT_EQ(ClientLog(), Lines(4, "Send table Items.csv"));

  // TAB stays raw for other terminals and becomes \t for iOS; the file
  // directly in the to-terminal folder wins over its folder "ToTerminal".
  Put("Apps/Stock/ToTerminal/Items.csv", "b\tc\r\n");
  Put("Apps/Stock/ToTerminal/ToTerminal/Items.csv", "other");
  EXPECT_EQ(Post(Terminal("getcsv", "\"filename\":\"Items.csv\"")).text,
            "{\"data\":\"b\tc\\r\\n\",\"filename\":\"Items.csv\",\"error\":\"\"}");
  EXPECT_EQ(Post(Terminal("getcsv", "\"filename\":\"Items.csv\"", "iOS")).text,
            "{\"data\":\"b\\tc\\r\\n\",\"filename\":\"Items.csv\",\"error\":\"\"}");
  Put("Apps/Stock/ToTerminal/ToTerminal/Only.csv", "inner");
  EXPECT_EQ(Post(Terminal("getcsv", "\"filename\":\"Only.csv\""))["data"], "inner");
}

TEST_F(TableTransfer, GetCsvErrors) {
  Start();
  EXPECT_EQ(Post(Terminal("getcsv", "\"filename\":\"Nope.csv\"")).text,
            "{\"error\":\"Nope.csv is not on the server.\"}");
  for (const char* bad : {"../Stendar4.ini", "..", "", "a/b.csv"})
    EXPECT_EQ(Post(Terminal("getcsv", std::string("\"filename\":\"") + bad + "\""))["error"],
              std::string("Invalid filename \"") + bad + "\": it must be one file name");
  EXPECT_EQ(Post(Terminal("getcsv"))["error"], "The request has no \"filename\"");
  Sql("UPDATE clients SET ToTerminalPath = '" + data + "nowhere'");
  EXPECT_EQ(Post(Terminal("getcsv", "\"filename\":\"x.csv\""))["error"],
            data + "nowhere/ does not exist.");
  // An empty to-terminal folder names no folder (requests without "app"
  // leave the column empty).
  Sql("UPDATE clients SET ToTerminalPath = ''");
  EXPECT_EQ(Post(Request("getcsv", "T1", "\"filename\":\"x.csv\""))["error"],
            "ToTerminalPath is not set for this terminal");
}

TEST(CsvChunks, CutByCharactersWithTheLineThatPassesTheLimit) {
  testing_support::TempDir dir;
  // Five lines of four characters: each counts 6 towards the limit.
  const std::string ansi = dir.Write("ansi/T.csv", Crlf(Lines(5, "\xE8\xE8\xE8\xE8")));
  const std::string utf8 =
      dir.Write("utf8/T.csv", "\xEF\xBB\xBF" + Crlf(Lines(5, "\xC4\x8D\xC4\x8D\xC4\x8D\xC4\x8D")));
  struct Case {
    int offset;
    int32_t limit;
    int count;
    int next;
  } cases[] = {
      {0, 12, 3, 3},  // 6, 12 (the limit, not past it), 18: the third line is included
      {3, 12, 2, 0},  // the rest fits: offset 0
      {0, 11, 2, 2},  // 6, 12 > 11
      {4, 5, 1, 5},   // the last line passes the limit: the line count comes back
      {5, 5, 0, 0},   // nothing left: empty chunk, offset 0
      {9, 5, 0, 0},   // beyond the last line
      {0, 1000, 5, 0},
  };
  for (const std::string& file : {ansi, utf8}) {
    const std::string folder = platform::ExtractFilePath(file);
    for (const auto& c : cases) {
      auto request =
          json::ParseJson("{\"filename\":\"T.csv\",\"offset\":" + std::to_string(c.offset) + "}");
      TJsonObject response;
      TLines log;
      SendTableChunk(*request, response, folder, log, true, c.limit, "", dir.path() + "Uploads/",
                     TJsonRule::String2);
      auto a = json::ParseJson(response.ToString());
      ASSERT_TRUE(a);
      EXPECT_EQ(a->Get("count")->Value(), std::to_string(c.count))
          << file << " " << c.offset << "/" << c.limit;
      EXPECT_EQ(a->Get("offset")->Value(), std::to_string(c.next))
          << file << " " << c.offset << "/" << c.limit;
      EXPECT_EQ(a->Get("data")->Value(), Crlf(Lines(c.count, "\xC4\x8D\xC4\x8D\xC4\x8D\xC4\x8D")));
      EXPECT_EQ(a->Get("append")->Value(), "0");
      EXPECT_EQ(log.lines, (Lines{"Read T.csv from record " + std::to_string(c.offset),
                                  "Send " + std::to_string(c.count) + " records from T.csv"}));
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() + "Uploads"));  // full: no version copy
}

TEST_F(TableTransfer, CsvChunksOfOneMebicharacter) {
  Start({"ChunkSize=1"});
  // Lines of 524286 characters: two reach 1048576 exactly, the third passes it.
  Lines lines;
  for (char c = 'a'; c < 'g'; ++c) lines.push_back(std::string(524286, c));
  const std::string bytes = Crlf(lines);
  Put("Apps/Stock/ToTerminal/Big.csv", bytes);
  struct Step {
    int offset, count, next, first;
  } steps[] = {{0, 3, 3, 0}, {3, 3, 6, 3}, {6, 0, 0, 0}};
  for (const auto& s : steps) {
    TAnswer a =
        Post(Terminal("csv", "\"filename\":\"Big.csv\",\"offset\":" + std::to_string(s.offset)));
    EXPECT_EQ(a.Names(),
              (Lines{"data", "count", "offset", "filename", "append", "filechecksum", "error"}));
    EXPECT_EQ(a["count"], std::to_string(s.count));
    EXPECT_EQ(a["offset"], std::to_string(s.next));
    EXPECT_EQ(a["data"], Crlf(Lines(lines.begin() + s.first, lines.begin() + s.first + s.count)));
    EXPECT_EQ(a["filechecksum"], crypto::Md5Hex(bytes));
    EXPECT_EQ(a["filename"], "Big.csv");
  }
}

TEST_F(TableTransfer, CsvSendsOnlyNewLinesOfAConfirmedVersion) {
  Start({"FullUpload=0"});
  const std::string v1 = Crlf(Records(1, 100));
  Put("Apps/Stock/ToTerminal/Items.csv", v1);
  const std::string c1 = crypto::Md5Hex(v1);
  const std::string csv = Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":0");

  TAnswer a = Post(csv);
  EXPECT_EQ(a["append"], "0");
  EXPECT_EQ(a["count"], "100");
  EXPECT_EQ(a["filechecksum"], c1);
  EXPECT_EQ(Get("Uploads/" + c1 + "/Items.csv"), v1);  // the version copy
  EXPECT_EQ(FilesIn(data + "Uploads"), Lines{c1});     // no temporary left

  // Confirmed (checksum in lower case): unchanged means nothing to send.
  EXPECT_EQ(Post(Terminal("crc", "\"filename\":\"Items.csv\",\"filechecksum\":\"" +
                                     rtl::LowerCase(c1) + "\""))
                .text,
            "{\"error\":\"\"}");
  EXPECT_EQ(Post(csv).text, "{\"data\":\"\",\"filechecksum\":\"\",\"error\":\"\"}");
  EXPECT_EQ(ClientLog().back(), "No need to send Items.csv");
  // "force" 1 asks for the whole file anyway.
  a = Post(Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":0,\"force\":\"1\""));
  EXPECT_EQ(a["count"], "100");
  EXPECT_EQ(a["append"], "0");

  // 30 lines added, the first 100 unchanged: only the new ones, offsets
  // counted within them.
  const std::string v2 = Crlf(Records(1, 130));
  Put("Apps/Stock/ToTerminal/Items.csv", v2);
  a = Post(csv);
  EXPECT_EQ(a["append"], "1");
  EXPECT_EQ(a["count"], "30");
  EXPECT_EQ(a["offset"], "0");
  EXPECT_EQ(a["data"], Crlf(Records(101, 130)));
  EXPECT_EQ(a["filechecksum"], crypto::Md5Hex(v2));
  auto log = ClientLog();
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            (Lines{"Read 30 records from Items.csv", "Send 30 records from Items.csv"}));
  a = Post(Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":10"));
  EXPECT_EQ(a["data"], Crlf(Records(111, 130)));

  // Line 50 changed: the whole file again.
  Lines changed = Records(1, 130);
  changed[49] = "rec50x";
  Put("Apps/Stock/ToTerminal/Items.csv", Crlf(changed));
  a = Post(csv);
  EXPECT_EQ(a["append"], "0");
  EXPECT_EQ(a["count"], "130");
  EXPECT_EQ(ClientLog()[ClientLog().size() - 2], "Read 130 records from Items.csv");

  // Fewer or as many lines as the confirmed version: the whole file.
  for (const Lines& shorter : {Records(1, 99), Lines(Records(2, 101))}) {
    Put("Apps/Stock/ToTerminal/Items.csv", Crlf(shorter));
    a = Post(csv);
    EXPECT_EQ(a["append"], "0");
    EXPECT_EQ(a["data"], Crlf(shorter));
  }
}

// An exporter rewrites the table in place (same size, same chunk ends) while
// "csv" compares it with the terminal's earlier version: the chunk cut at the
// old version's line starts must not be kept for the new version, or every
// later answer sends lines cut and run together beside the new checksum.
TEST_F(TableTransfer, CsvChunkOfATableRewrittenDuringTheComparisonIsNotKept) {
  Start({"FullUpload=0"});
  const std::string earlier = Crlf(Records(1, 100));
  Put("Apps/Stock/ToTerminal/Items.csv", earlier);
  const std::string csv = Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":0");
  ASSERT_EQ(Post(csv)["count"], "100");
  ASSERT_EQ(Post(Terminal("crc", "\"filename\":\"Items.csv\",\"filechecksum\":\"" +
                                     crypto::Md5Hex(earlier) + "\""))
                .text,
            "{\"error\":\"\"}");

  Lines added = Records(101, 130, "new");
  const std::string v1 = earlier + Crlf(added);
  added[9] = "new1";       // 2 characters shorter
  added[10] = "new111zz";  // 2 longer: the same size and chunk ends
  const std::string v2 = earlier + Crlf(added);
  ASSERT_EQ(v1.size(), v2.size());
  const std::string target = Put("Apps/Stock/ToTerminal/Items.csv", v1);
  const std::string next = dir.Write("v2.csv", v2);
  // Both the index and the chunk's text are read from a settled version.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  std::atomic<int> rewrites{0};
  SetAfterTableComparison([&] {
    if (rewrites.fetch_add(1) != 0) return;
    // cp onto an existing file truncates and writes the same inode.
    ASSERT_EQ(std::system(("cp '" + next + "' '" + target + "'").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  });
  // The chunk starts at the longer line, 2 bytes later in the old version.
  const std::string fromLonger = Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":10");
  const Lines expected(added.begin() + 10, added.end());
  TAnswer first = Post(fromLonger);
  SetAfterTableComparison(nullptr);
  ASSERT_EQ(rewrites.load(), 1);
  EXPECT_EQ(first["data"], Crlf(expected));

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 2; ++i) {
    const TAnswer a = Post(fromLonger);
    EXPECT_EQ(a["append"], "1");
    EXPECT_EQ(a["count"], "20");
    EXPECT_EQ(a["data"], Crlf(expected));
    EXPECT_EQ(a["filechecksum"], crypto::Md5Hex(v2));
  }
}

TEST_F(TableTransfer, CsvWithFullUploadIgnoresTheConfirmedVersion) {
  Start();  // FullUpload is on by default
  const std::string v1 = Crlf(Records(1, 10));
  Put("Apps/Stock/ToTerminal/Items.csv", v1);
  Post(Terminal("crc",
                "\"filename\":\"Items.csv\",\"filechecksum\":\"" + crypto::Md5Hex(v1) + "\""));
  TAnswer a = Post(Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":0"));
  EXPECT_EQ(a["count"], "10");
  EXPECT_EQ(a["append"], "0");
  EXPECT_EQ(FilesIn(data + "Uploads"), Lines{});
  // After "release" Uploads is empty too: whole files even without FullUpload.
}

TEST_F(TableTransfer, CsvErrorsAndMissingFiles) {
  Start();
  EXPECT_EQ(Post(Terminal("csv", "\"filename\":\"Nope.csv\",\"offset\":0")).text,
            "{\"data\":\"\",\"filechecksum\":\"\",\"error\":\"\"}");
  EXPECT_EQ(ClientLog().back(), "File not on server " + app + "ToTerminal/ToTerminal/Nope.csv");
  Put("Apps/Stock/ToTerminal/Items.csv", "a\r\n");
  for (const char* offset : {"\"x\"", "-1", "\"1.5\"", "\"\""})
    EXPECT_EQ(Post(Terminal(
                  "csv", std::string("\"filename\":\"Items.csv\",\"offset\":") + offset))["error"]
                  .rfind("Invalid offset", 0),
              0u)
        << offset;
  // A long offset is echoed in part, in an error and in the log.
  const std::string zeros(5000, '0'), xs(5000, 'x');
  EXPECT_EQ(Post(Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":\"" + xs + "\""))["error"],
            "Invalid offset \"" + xs.substr(0, 1000) +
                "... (5000 characters)\": it must be a whole number of 0 or more");
  EXPECT_EQ(
      Post(Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":\"" + zeros + "\""))["count"],
      "1");
  const Lines log = ClientLog();
  EXPECT_EQ(log[log.size() - 2],
            "Read Items.csv from record " + zeros.substr(0, 1000) + "... (5000 characters)");
  EXPECT_EQ(Post(Terminal("csv", "\"filename\":\"Items.csv\""))["error"],
            "The request has no \"offset\"");
  EXPECT_EQ(Post(Terminal("csv", "\"filename\":\"../Items.csv\",\"offset\":0"))["error"],
            "Invalid filename \"../Items.csv\": it must be one file name");
  // A confirmed checksum that is not a name never leads out of "Uploads".
  Settings({"Port=0", "AutoRegister=1", "FullUpload=0"});
  Sql("UPDATE clients SET Uploads = '[Items.csv]\r\nChecksum=../../Apps/Stock/ToTerminal\r\n'");
  TAnswer a = Post(Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":0"));
  EXPECT_EQ(a["append"], "0");
  EXPECT_EQ(a["count"], "1");
}

TEST_F(TableTransfer, CrcRecordsTheConfirmedVersion) {
  Start();
  EXPECT_EQ(Post(Terminal("crc", "\"filename\":\"A.csv\",\"filechecksum\":\"ABC\"")).text,
            "{\"error\":\"\"}");
  Post(Terminal("crc", "\"filename\":\"B.csv\",\"filechecksum\":\"DEF\""));
  Post(Terminal("crc", "\"filename\":\"a.csv\",\"filechecksum\":\"abcdef\""));
  const std::string uploads = Rows()[0]["Uploads"];
  // Sections in the order first added; a.csv is the section A.csv.
  const Lines lines = rtl::SplitLines(uploads);
  ASSERT_EQ(lines.size(), 8u) << uploads;
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), (Lines{"[A.csv]", "Checksum=abcdef"}));
  EXPECT_EQ(Lines(lines.begin() + 3, lines.begin() + 6), (Lines{"", "[B.csv]", "Checksum=DEF"}));
  for (size_t i : {2, 6}) {
    EXPECT_EQ(lines[i].rfind("DateTime=", 0), 0u);
    EXPECT_EQ(lines[i].size(), 9u + 19u);
  }
  EXPECT_EQ(uploads.substr(uploads.size() - 4), "\r\n\r\n");
  EXPECT_EQ(ClientLog().back(), "Sent a.csv with checksum abcdef");
  // Texts that would break the lines of the Uploads text are refused.
  EXPECT_EQ(Post(Terminal("crc",
                          "\"filename\":\"C.csv\",\"filechecksum\":\"X\\r\\nChecksum=Y\""))["error"]
                .rfind("Invalid filechecksum", 0),
            0u);
  EXPECT_EQ(Rows()[0]["Uploads"], uploads);
}

TEST_F(TableTransfer, CrcRefusesWhatIsNoChecksumOrNoFileName) {
  Start();
  const std::string md5 = crypto::Md5Hex("x");
  auto crc = [&](const std::string& fileName, const std::string& checksum) {
    return Post(Terminal(
        "crc", "\"filename\":" + Quoted(fileName) + ",\"filechecksum\":" + Quoted(checksum)));
  };
  // What "csv" gives passes: 32 digits in either case, 64 digits, none.
  for (const std::string& sum : {md5, rtl::LowerCase(md5), std::string(64, 'f'), std::string()})
    EXPECT_EQ(crc("A.csv", sum).text, "{\"error\":\"\"}") << sum;
  const std::string uploads = Rows()[0]["Uploads"];
  const size_t logged = ClientLog().size();

  const std::string notSum = "\": it must be at most 64 hexadecimal digits";
  const std::string notName = "\": it must be one file name";
  const std::string huge(4 << 20, 'F');  // 4 MiB
  struct Case {
    std::string fileName, checksum, error;
  } cases[] = {
      {"B.csv", std::string(65, 'A'), "Invalid filechecksum \"" + std::string(65, 'A') + notSum},
      {"B.csv", huge,
       "Invalid filechecksum \"" + huge.substr(0, 1000) + "... (4194304 characters)" + notSum},
      {"B.csv", "XYZ", "Invalid filechecksum \"XYZ" + notSum},
      {"B.csv", md5 + " ", "Invalid filechecksum \"" + md5 + " " + notSum},
      {"B.csv", "X\r\nChecksum=Y", "Invalid filechecksum \"X\r\nChecksum=Y" + notSum},
      {"../B.csv", md5, "Invalid filename \"../B.csv" + notName},
      {"a/b.csv", md5, "Invalid filename \"a/b.csv" + notName},
      {"..", md5, "Invalid filename \".." + notName},
      {"", md5, "Invalid filename \"" + notName},
      {std::string(256, 'n'), md5, "Invalid filename \"" + std::string(256, 'n') + notName},
  };
  for (const Case& c : cases) {
    TAnswer a = crc(c.fileName, c.checksum);
    EXPECT_EQ(a.Names(), Lines{"error"});
    EXPECT_EQ(a["error"], c.error) << c.fileName.substr(0, 80) << " " << c.checksum.substr(0, 80);
  }
  // Nothing stored, nothing recorded as sent: each refusal logs its error.
  EXPECT_EQ(Rows()[0]["Uploads"], uploads);
  const Lines log = ClientLog();
  ASSERT_EQ(log.size(), logged + std::size(cases));
  for (size_t i = logged; i < log.size(); ++i) EXPECT_EQ(log[i].rfind("Error: Invalid ", 0), 0u);
  // A name of 255 bytes is still one file name.
  EXPECT_EQ(crc(std::string(255, 'n'), md5)["error"], "");
}

TEST_F(TableTransfer, ConcurrentCrcAndColumnEditsLoseNothing) {
  Start();
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 0; !stop; ++i)
      Sql("UPDATE clients SET ClientGroup = 'G" + std::to_string(i) + "'");
    Sql("UPDATE clients SET ClientGroup = 'last'");
  });
  std::vector<std::thread> terminals;
  for (int t = 0; t < 8; ++t)
    terminals.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        TAnswer a =
            Post(Terminal("crc", "\"filename\":\"F" + std::to_string(t) +
                                     ".csv\",\"filechecksum\":\"C" + std::to_string(i) + "\""));
        EXPECT_EQ(a["error"], "");
      }
    });
  for (auto& t : terminals) t.join();
  stop = true;
  editor.join();
  auto row = Rows()[0];
  EXPECT_EQ(row["ClientGroup"], "last");
  ds::TMemIniFile ini;
  ds::MemIniSetText(row["Uploads"], ini);
  EXPECT_EQ(ini.ReadSections().size(), 8u);
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(ini.ReadString("F" + std::to_string(t) + ".csv", "Checksum", ""), "C4");
}

TEST_F(TableTransfer, TblCopiesBacksUpAndAppends) {
  Start();
  const std::string from = app + "FromTerminal/";
  auto tbl = [&](const std::string& dataText, const std::string& count,
                 const std::string& extra = "") {
    return Post(Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":" + Quoted(dataText) +
                                    ",\"count\":" + count + extra));
  };
  // The letter č arrives as a JSON escape and is stored in the ANSI code page.
  EXPECT_EQ(tbl("r1\r\nr2\n\\u010Dx", "3").text, "{\"error\":\"\"}");
  EXPECT_EQ(Get("Apps/Stock/FromTerminal/Orders.csv"), "r1\r\nr2\r\n\xE8x\r\n");
  auto raw = FilesIn(client + "download");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].size(), 20u + 10u);  // "yyyy-mm-dd hh-nn-ss Orders.csv"
  EXPECT_EQ(raw[0].substr(19), " Orders.csv");
  EXPECT_EQ(dir.Read("Quillon/Stendar/Clients/T1/download/" + raw[0]), "r1\r\nr2\r\n\xE8x\r\n");
  EXPECT_EQ(ClientLog(), (Lines{"Download Orders.csv", "Saved to " + raw[0],
                                "Move records to " + from + "Orders.csv", "OK"}));

  // A final line break adds no record; without the folder "backup" the
  // backup line is logged and nothing copied.
  EXPECT_EQ(tbl("r3\r\n", "1")["error"], "");
  EXPECT_EQ(Get("Apps/Stock/FromTerminal/Orders.csv"), "r1\r\nr2\r\n\xE8x\r\nr3\r\n");
  auto log = ClientLog();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[6].rfind("Backup " + from + "Orders.csv to " + from + "backup/", 0), 0u) << log[6];
  EXPECT_FALSE(fs::exists(from + "backup"));
  // Two uploads of one file in one second keep both raw copies.
  EXPECT_EQ(FilesIn(client + "download").size(), 2u);

  // With the folder "backup": the target as it was before the append.
  dir.MakeDir("Quillon/Stendar/Apps/Stock/FromTerminal/backup");
  EXPECT_EQ(tbl("r4", "1")["error"], "");
  auto backups = FilesIn(from + "backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].substr(19), " Orders.csv");
  EXPECT_EQ(dir.Read("Quillon/Stendar/Apps/Stock/FromTerminal/backup/" + backups[0]),
            "r1\r\nr2\r\n\xE8x\r\nr3\r\n");
  EXPECT_EQ(Get("Apps/Stock/FromTerminal/Orders.csv"), "r1\r\nr2\r\n\xE8x\r\nr3\r\nr4\r\n");
}

TEST_F(TableTransfer, TblCountAndEmptyData) {
  Start();
  const std::string target = "Apps/Stock/FromTerminal/Orders.csv";
  Put(target, "old\r\n");
  auto tbl = [&](const std::string& dataText, const std::string& count) {
    return Post(Terminal(
        "tbl", "\"filename\":\"Orders.csv\",\"data\":" + Quoted(dataText) + ",\"count\":" + count));
  };
  EXPECT_EQ(tbl("a\r\nb", "3").text, "{\"error\":\"Number of records do not match\"}");
  EXPECT_EQ(FilesIn(client + "download").size(), 1u);  // the raw copy stays
  for (const char* count : {"\"x\"", "-2", "\"\""})
    EXPECT_EQ(tbl("a", count)["error"].rfind("Invalid count", 0), 0u) << count;
  EXPECT_EQ(Get(target), "old\r\n");  // the target is untouched
  EXPECT_EQ(FilesIn(client + "download").size(), 4u);

  EXPECT_EQ(tbl("", "0").text, "{\"error\":\"\"}");
  EXPECT_EQ(ClientLog().back(), "Empty Orders.csv");
  EXPECT_EQ(Get(target), "old\r\n");
  EXPECT_EQ(Post(Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"a\""))["error"],
            "The request has no \"count\"");
}

TEST_F(TableTransfer, TblTargetNames) {
  Start();
  Sql("UPDATE clients SET ClientName = 'Van7'");
  const std::string today = rtl::FormatDateTime("yyyy-mm-dd", rtl::Now());
  EXPECT_EQ(Post(Terminal("tbl",
                          "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1,"
                          "\"customname\":\"[ClientName]-[ServerDate].csv\""))["error"],
            "");
  EXPECT_EQ(Get("Apps/Stock/FromTerminal/Van7-" + today + ".csv"), "x\r\n");

  // A name that leaves the folder, directly or through a placeholder, is
  // refused before anything is written.
  fs::remove_all(client + "download");
  Sql("UPDATE clients SET ClientName = '../../x'");
  struct Case {
    const char* pairs;
    const char* error;
  } cases[] = {
      {"\"filename\":\"Orders.csv\",\"customname\":\"[ClientName].csv\"",
       "Invalid customname \"[ClientName].csv\": it gives \"../../x.csv\", which is not one file "
       "name"},
      {"\"filename\":\"Orders.csv\",\"customname\":\"../Orders.csv\"",
       "Invalid customname \"../Orders.csv\": it gives \"../Orders.csv\", which is not one file "
       "name"},
      {"\"filename\":\"../Orders.csv\"",
       "Invalid filename \"../Orders.csv\": it must be one file name"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Post(Terminal("tbl", std::string(c.pairs) + ",\"data\":\"x\",\"count\":1"))["error"],
              c.error);
  EXPECT_FALSE(fs::exists(client + "download"));
  EXPECT_FALSE(fs::exists(apps + "x.csv"));

  // The from-terminal folder missing: the raw copy folder is made, nothing else.
  Sql("UPDATE clients SET FromTerminalPath = '" + data + "nowhere'");
  EXPECT_EQ(
      Post(Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1"))["error"],
      data + "nowhere/ does not exist.");
  EXPECT_TRUE(fs::is_directory(client + "download"));
  Sql("UPDATE clients SET FromTerminalPath = NULL");
  EXPECT_EQ(
      Post(Request("tbl", "T1", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1"))["error"],
      "FromTerminalPath is not set for this terminal");
}

TEST_F(TableTransfer, ManyTerminalsUploadingToOneTarget) {
  Start();
  constexpr int kTerminals = 16, kUploads = 4, kRecords = 150;
  for (int t = 0; t < kTerminals; ++t)
    ASSERT_EQ(Post(Request("checkin", "U" + std::to_string(t), "\"app\":\"Stock\"")).text,
              "{\"status\":\"ok\",\"error\":\"\"}");
  std::vector<std::thread> threads;
  for (int t = 0; t < kTerminals; ++t)
    threads.emplace_back([&, t] {
      for (int u = 0; u < kUploads; ++u) {
        const std::string prefix = "U" + std::to_string(t) + "-" + std::to_string(u) + "-";
        TAnswer a = Post(Request("tbl", "U" + std::to_string(t),
                                 "\"app\":\"Stock\",\"filename\":\"Orders.csv\",\"data\":" +
                                     Quoted(Crlf(Records(1, kRecords, prefix))) +
                                     ",\"count\":" + std::to_string(kRecords)));
        EXPECT_EQ(a["error"], "");
      }
    });
  for (auto& t : threads) t.join();
  const Lines lines = rtl::SplitLines(Get("Apps/Stock/FromTerminal/Orders.csv"));
  ASSERT_EQ(lines.size(), size_t{kTerminals * kUploads * kRecords});
  // Every upload's records arrive whole, in order and next to each other.
  std::set<std::string> uploads;
  for (size_t i = 0; i < lines.size(); i += kRecords) {
    const std::string prefix = lines[i].substr(0, lines[i].rfind('-') + 1);
    EXPECT_TRUE(uploads.insert(prefix).second) << prefix;
    for (int r = 0; r < kRecords; ++r) ASSERT_EQ(lines[i + r], prefix + std::to_string(r + 1));
  }
  EXPECT_EQ(uploads.size(), size_t{kTerminals * kUploads});
}

TEST(GetCsvText, StreamedAcrossBlocksAsTheWholeFileDecodes) {
  testing_support::TempDir dir;
  // Two-, three- and four-byte letters and malformed bytes everywhere, so
  // that block ends fall inside sequences; and the same text in CP1250.
  std::string utf8 = "\xEF\xBB\xBF";
  std::string ansi;
  for (int i = 0; i < 120000; ++i) {
    utf8 += (i % 7 == 0) ? "\xC4\x8D\xE2\x82\xAC\xF0\x9F\x98\x80" : "ab\r\n";
    if (i % 5000 == 0) utf8 += "\xC4";  // a truncated sequence
    ansi += (i % 3 == 0) ? "\xE8\x9A\t" : "x/\\\r\n";
  }
  // Blocks without a single ASCII byte: sequences still cross block ends.
  std::string noAscii = "\xEF\xBB\xBF";
  for (int i = 0; i < 300000; ++i) noAscii += "\xC4\x8D";
  noAscii += "\xE2\x82\xAC";
  for (const std::string& bytes : {utf8, ansi, noAscii}) {
    const std::string folder = dir.MakeDir("to") + "/";
    dir.Write("to/T.csv", bytes);
    for (TJsonRule rule : {TJsonRule::String2, TJsonRule::String3}) {
      auto request = json::ParseJson("{\"filename\":\"T.csv\"}");
      TJsonObject response;
      TLines log;
      SendTable(*request, response, folder, log, rule);
      EXPECT_EQ(response.ToString(), "{\"data\":" + JsonString(platform::DecodeText(bytes), rule) +
                                         ",\"filename\":\"T.csv\"}");
    }
  }
}

TEST(CsvChunks, IosTerminalsGetTabsEscaped) {
  testing_support::TempDir dir;
  dir.Write("to/T.csv",
            "a\tb\x0B"
            "c\r\n");
  auto request = json::ParseJson("{\"filename\":\"T.csv\",\"offset\":\"0\"}");
  TJsonObject ios, other;
  TLines log;
  SendTableChunk(*request, ios, dir.path() + "to/", log, true, 100, "", dir.path(),
                 TJsonRule::String3);
  SendTableChunk(*request, other, dir.path() + "to/", log, true, 100, "", dir.path(),
                 TJsonRule::String2);
  const std::string sum = crypto::Md5Hex(
      "a\tb\x0B"
      "c\r\n");
  EXPECT_EQ(ios.ToString(),
            "{\"data\":\"a\\tb\\tc\\r\\n\",\"count\":1,\"offset\":0,\"filename\":"
            "\"T.csv\",\"append\":\"0\",\"filechecksum\":\"" +
                sum + "\"}");
  EXPECT_EQ(other.ToString(),
            "{\"data\":\"a\tb\x0B"
            "c\\r\\n\",\"count\":1,\"offset\":0,\"filename\":"
            "\"T.csv\",\"append\":\"0\",\"filechecksum\":\"" +
                sum + "\"}");
}
