/*
 * Tests the text-file layer: decoding by byte order mark with a CP1250 fallback, UTF-8 validation,
 * writing and reading in each TextEncoding with plain or atomic writes, the text its errors carry,
 * and line appends from many threads. Each test gets its own TempDir, writes through the functions
 * under test and checks the raw bytes with TempDir::Read, so the on-disk encoding is checked apart
 * from the decoders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "platform/files/TextFile.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

TEST(TextFile, DecodeByByteOrderMark) {
  // strict is what DecodeText gives and preferUtf8 what DecodeTextPreferUtf8 gives; they differ
  // only for unmarked bytes that are valid UTF-8, which the strict decoder still reads as CP1250.
  struct Case {
    std::string bytes;
    std::string strict;
    std::string preferUtf8;
  } cases[] = {
      {"\xEF\xBB\xBFšč", "šč", "šč"},
      {std::string("\xFF\xFE\x61\x00\x0D\x01", 6), "ač", "ač"},  // UTF-16 LE
      {std::string("\xFE\xFF\x00\x61\x01\x0D", 6), "ač", "ač"},  // UTF-16 BE
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "😀", "😀"},    // surrogate pair
      {std::string("\xFF\xFE\x61\x00\x62", 5), "a", "a"},        // odd last byte dropped
      {"\x9A\xE8", "šč", "šč"},                                  // no mark: CP1250
      {"šč", "ĹˇÄŤ", "šč"},                                      // UTF-8 without mark
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes), c.strict) << c.bytes;
    EXPECT_EQ(DecodeTextPreferUtf8(c.bytes), c.preferUtf8) << c.bytes;
  }
  // Malformed UTF-8 after a mark is repaired, never passed on.
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF"
                       "a\xFF"),
            "a\xEF\xBF\xBD");
}

// A non-ASCII byte at every place of an eight-byte word, and a sequence cut
// off at the end of a long ASCII run.
TEST(TextFile, IsValidUtf8AroundAsciiRuns) {
  // Moving the two-byte sequence over offsets 0 to 19 puts it at each position of a word, and
  // across a word edge when at is 7 or 15.
  for (size_t at = 0; at < 20; ++at) {
    std::string s(20, 'a');
    s.replace(at, 1, "\xC5\xA1");
    EXPECT_TRUE(IsValidUtf8(s)) << at;
    s[at] = '\xFF';
    EXPECT_FALSE(IsValidUtf8(s)) << at;
    // A lone lead byte after at ASCII bytes; when at is 0 the string is that one byte.
    s = std::string(at, 'a') + "\xC5";
    EXPECT_FALSE(IsValidUtf8(s)) << at;
  }
  EXPECT_TRUE(IsValidUtf8(""));
  // A three-byte sequence lacking its last byte right after two full words of ASCII.
  EXPECT_FALSE(IsValidUtf8(std::string(16, 'a') + "\xE2\x82"));
}

TEST(TextFile, WriteAndReadInEachEncoding) {
  TempDir tmp;
  const std::string text = "Žluťoučký\r\nkůň\r\n";
  struct Case {
    TextEncoding enc;
    std::string bytes;
  } cases[] = {
      {TextEncoding::Utf8, text},
      {TextEncoding::Utf8Bom, "\xEF\xBB\xBF" + text},
      {TextEncoding::Ansi, "\x8Elu\x9Dou\xE8k\xFD\r\nk\xF9\xF2\r\n"},
  };
  for (const auto& c : cases) {
    for (bool atomic : {false, true}) {
      WriteTextFile(tmp / "t.txt", text, c.enc, atomic);
      EXPECT_EQ(tmp.Read("t.txt"), c.bytes);
      // Plain Utf8 is not read back: it carries no mark, and unmarked bytes go to the CP1250
      // fallback.
      if (c.enc != TextEncoding::Utf8) {
        EXPECT_EQ(ReadTextFile(tmp / "t.txt"), text);
      }
    }
  }
  // Every line ends in CRLF, the empty one and the last included.
  WriteTextLines(tmp / "l.txt", {"a", "", "č"}, TextEncoding::Ansi);
  EXPECT_EQ(tmp.Read("l.txt"), "a\r\n\r\n\xE8\r\n");
  EXPECT_EQ(ReadTextLines(tmp / "l.txt"), (std::vector<std::string>{"a", "", "č"}));
}

TEST(TextFile, ErrorsCarryThePlatformMessages) {
  TempDir tmp;
  try {
    ReadFileBytes(tmp / "missing.txt");
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (tmp / "missing.txt") +
                                         "\". The system cannot find the file specified");
  }
  // Seeded with "stale" so the check below shows that a failed read clears the output.
  std::string bytes = "stale";
  EXPECT_FALSE(TryReadFileBytes(tmp.path(), bytes));  // a folder is not a file
  EXPECT_EQ(bytes, "");
  for (bool atomic : {false, true}) {
    try {
      // The folder "no" does not exist, so creating the file fails on both the plain and the
      // atomic path.
      WriteTextFile(tmp / "no/such.txt", "x", TextEncoding::Utf8, atomic);
      FAIL();
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + (tmp / "no/such.txt") +
                                           "\". The system cannot find the file specified");
    }
  }
  EXPECT_THROW(AppendTextLine(tmp / "no/log.txt", "x"), EFCreateError);
}

TEST(TextFile, AtomicWriteReplacesWholeAndKeepsPermissions) {
  TempDir tmp;
  const std::string path = tmp.Write("a.ini", "old content that is longer");
  // The mode is set before the replace so the check below shows it carries over to the new file.
  chmod(path.c_str(), 0600);
  WriteFileAtomic(path, "new");
  EXPECT_EQ(tmp.Read("a.ini"), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(TextFile, AtomicWriteOfTheLongestFileName) {
  TempDir tmp;
  // The first name is 255 bytes long; the second is 207 bytes long and ends in a dotted suffix.
  for (const std::string& name : {std::string(255, 'a'), std::string(200, 'b') + ".qlxxxx"}) {
    WriteFileAtomic(tmp / name, "new");
    EXPECT_EQ(tmp.Read(name), "new");
    WriteFileAtomic(tmp / name, "again");
    EXPECT_EQ(tmp.Read(name), "again");
  }
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    (void)e;
    ++files;
  }
  // One entry per name; any leftover temporary file would raise the count.
  EXPECT_EQ(files, 2);
}

TEST(TextFile, AppendCreatesAndConcurrentLinesStayWhole) {
  TempDir tmp;
  const std::string log = tmp / "log.txt";
  AppendTextLine(log, "první", TextEncoding::Ansi);
  EXPECT_EQ(tmp.Read("log.txt"), "prvn\xED\r\n");
  // The mark is written only when the file is created; the second append adds none.
  AppendTextLine(tmp / "u.txt", "a", TextEncoding::Utf8Bom);
  AppendTextLine(tmp / "u.txt", "b", TextEncoding::Utf8Bom);
  EXPECT_EQ(tmp.Read("u.txt"),
            "\xEF\xBB\xBF"
            "a\r\nb\r\n");

  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        AppendTextLine(log, std::string(100, static_cast<char>('a' + t)) + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = ReadTextLines(log);
  // The Ansi line "první" plus 8 threads times 200 lines gives 1601 lines.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::set<std::string> distinct(lines.begin() + 1, lines.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kLines));
  for (size_t i = 1; i < lines.size(); ++i) {
    // Each line is 100 copies of its thread's letter followed by digits, for example 100 'c' then
    // "57" from thread 2, so any mixing between lines moves the first non-letter away from 100.
    ASSERT_EQ(lines[i].find_first_not_of(lines[i][0]), 100u) << lines[i];
  }
}
