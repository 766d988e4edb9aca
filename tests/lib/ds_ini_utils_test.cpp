/*
 * Tests the INI helpers on real files in a temporary folder: string, integer and boolean reads
 * with defaults, typed writes that build a CRLF file which the reads then see, and an INI path
 * built from PROGRAMDATA or a fixed fallback. The text tests load text with MemIniSetText and
 * compare what MemIniGetText prints. Together they fix the parser's rules for junk lines, comments
 * and section lines. A random test checks that parsing the printed text gives the same text again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <random>

#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "tests/support/TempDir.h"

using namespace ds;
using testing_support::TempDir;

TEST(IniRead, StringIntegerAndBool) {
  TempDir tmp;
  // The Password value has blanks on both sides, and the read below expects them trimmed.
  const std::string ini = tmp.Write("Stendar4.ini",
                                    "[Settings]\r\nPort=8061\r\nPassword= secret \r\n"
                                    "B1=1\r\nB0=0\r\nB2=2\r\nB256=256\r\nB257=257\r\nBx=x\r\n");
  EXPECT_EQ(IniReadString(ini, "Settings", "Password", "d"), "secret");
  EXPECT_EQ(IniReadString(ini, "Settings", "Missing", "d"), "d");
  EXPECT_EQ(IniReadString(tmp / "none.ini", "Settings", "Password", "d"), "d");
  // The section and key are given in lower case here, so lookups ignore case; 8061 comes from the
  // file, not from the default.
  EXPECT_EQ(IniReadInteger(ini, "settings", "port", 8060), 8061);
  EXPECT_EQ(IniReadInteger(ini, "Settings", "ChunkSize", 4), 4);

  // Per the table, 1, 2 and 257 read true, while 0, 256 and a non-number read false even when the
  // default is true; only a missing key takes the default.
  struct Case {
    const char* key;
    bool def;
    bool result;
  } cases[] = {
      {"B1", false, true},     {"B0", true, false},       {"B2", false, true},
      {"B256", true, false},   {"B257", false, true},     {"Bx", true, false},
      {"Missing", true, true}, {"Missing", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniReadBool(ini, "Settings", c.key, c.def), c.result) << c.key;
}

TEST(IniWrite, TypedWritesReadBack) {
  TempDir tmp;
  const std::string ini = tmp / "Varnek4.ini";
  // The file does not exist yet; each call returns true and appends its key to the one section in
  // call order, as the exact text checked below shows.
  EXPECT_TRUE(IniWriteString(ini, "Settings", "Password", "pa ss"));
  EXPECT_TRUE(IniWriteInteger(ini, "Settings", "Port", -8060));
  EXPECT_TRUE(IniWriteBool(ini, "Settings", "AutoRegister", true));
  EXPECT_TRUE(IniWriteBool(ini, "Settings", "FullUpload", false));
  EXPECT_EQ(tmp.Read("Varnek4.ini"),
            "[Settings]\r\nPassword=pa ss\r\nPort=-8060\r\nAutoRegister=1\r\nFullUpload=0\r\n");
  EXPECT_EQ(IniReadInteger(ini, "Settings", "Port", 0), -8060);
  EXPECT_TRUE(IniReadBool(ini, "Settings", "AutoRegister", false));
  // Writing into a folder that does not exist returns false instead of creating the folder.
  EXPECT_FALSE(IniWriteString(tmp / "missing/x.ini", "S", "K", "v"));
}

TEST(IniFileName, DataFolderAndProgramName) {
  // With PROGRAMDATA set, the backslashes of the sub-folder become slashes and the file is named
  // after the test program.
  setenv("PROGRAMDATA", "/srv/pd", 1);
  EXPECT_EQ(GetIniFileName("Quillon\\Stendar"), "/srv/pd/Quillon/Stendar/tests_lib.ini");
  // Without PROGRAMDATA a fixed base folder is used; DataSubDir must hold the same sub-folder as
  // the literal above.
  unsetenv("PROGRAMDATA");
  EXPECT_EQ(GetIniFileName(DataSubDir), "/var/lib/Quillon/Stendar/tests_lib.ini");
}

TEST(MemIniText, ParsesAndWritesTheTextForm) {
  TMemIniFile ini;
  ini.WriteString("Old", "x", "1");  // replaced by the text
  MemIniSetText("[A]\r\n k = v \r\njunk", ini);
  // The earlier "Old" section is gone, so setting text replaces all content. Key and value are
  // trimmed, the line without "=" is kept as it stands, lines end in CRLF and each section ends
  // with a blank line.
  EXPECT_EQ(MemIniGetText(ini), "[A]\r\nk=v\r\njunk\r\n\r\n");

  // The rows show that lines before the first section are dropped, comment and blank lines are
  // dropped, only the first "=" splits, blanks inside brackets are trimmed, and an empty section
  // is still printed. A line that opens "[" without "]" is not a section, so "k=v" after it has no
  // section and nothing is printed.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"", ""},
      {"before=1\n[S]\nk=v", "[S]\r\nk=v\r\n\r\n"},                  // line before a section
      {"[S]\r\n;c=1\r\n\r\n  \r\nk==v=\r", "[S]\r\nk==v=\r\n\r\n"},  // comment, blanks, first "="
      {"[ S ]\n[T]\nk=", "[S]\r\n\r\n[T]\r\nk=\r\n\r\n"},            // empty section kept
      {"[a.csv]\nChecksum=AB\nDateTime=2026-01-02 03:04:05\n[b.csv]\nChecksum=CD\n",
       "[a.csv]\r\nChecksum=AB\r\nDateTime=2026-01-02 "
       "03:04:05\r\n\r\n[b.csv]\r\nChecksum=CD\r\n\r\n"},
      {"[S\nk=v", ""},  // not a section line
  };
  for (const auto& c : cases) {
    MemIniSetText(c.text, ini);
    EXPECT_EQ(MemIniGetText(ini), c.result) << c.text;
  }
}

TEST(MemIniText, UploadsRoundTrip) {
  TMemIniFile ini;
  MemIniSetText("[Data.CSV]\r\nChecksum=OLD\r\n\r\n", ini);
  // Section names match without case: "data.csv" updates the section read as "Data.CSV", which
  // keeps its spelling, a new key is appended inside it, and a new section goes at the end.
  ini.WriteString("data.csv", "Checksum", "NEW");
  ini.WriteString("data.csv", "DateTime", "2026-12-12 10:00:00");
  ini.WriteString("Items.csv", "Checksum", "C2");
  const std::string text = MemIniGetText(ini);
  EXPECT_EQ(text,
            "[Data.CSV]\r\nChecksum=NEW\r\nDateTime=2026-12-12 10:00:00\r\n\r\n"
            "[Items.csv]\r\nChecksum=C2\r\n\r\n");
  // A fresh object parsing the printed text must print it unchanged.
  TMemIniFile again;
  MemIniSetText(text, again);
  EXPECT_EQ(MemIniGetText(again), text);
}

// Random texts: the text form of a parsed text parses back to itself.
TEST(MemIniText, TextFormIsAFixedPoint) {
  const char* pieces[] = {"[A]", " [ b ] ", "[a]b]", "[]", "k=v", " k = v ", "=v",
                          "k==", "junk",    ";c",    "",   "\t",  "[x",      "v=[y]"};
  // The seed is fixed, so every run tries the same 500 texts, and a failure prints the text that
  // caused it.
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      // The pieces include bad section lines, tabs and an empty line, joined with either CR or
      // CRLF endings.
      text += pieces[rng() % std::size(pieces)];
      text += (rng() % 2) ? "\r\n" : "\r";
    }
    TMemIniFile ini;
    MemIniSetText(text, ini);
    // The first printout need not equal the input; only parsing it again must give the same text.
    const std::string once = MemIniGetText(ini);
    MemIniSetText(once, ini);
    EXPECT_EQ(MemIniGetText(ini), once) << text;
  }
}
