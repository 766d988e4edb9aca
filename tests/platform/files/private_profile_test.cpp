/*
 * Tests the functions that read and write settings files by the platform's rules. Lookups trim
 * names, ignore case and take the first match; quotes are stripped, integers come from the leading
 * decimal digits, UTF-8, code-page and UTF-16 files are decoded, and values stop at 4096
 * characters. Writes edit the file in place, keep unrelated lines, refuse text that would add
 * lines or sections, and report failures through ProfileWriteError. Reads keep a parsed copy while
 * the file is unchanged, warn once about a refused file, and see one version of each file within a
 * TProfileReadScope.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "platform/rtl/Rtl.h"
#include "platform/files/PrivateProfile.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

namespace {
// Builds a UTF-16 little-endian file image: the byte-order mark, then each UTF-16 unit of the
// converted text as its low byte followed by its high byte.
std::string Utf16Le(std::string_view utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : rtl::Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// One file exercises each reading rule: a key before any section, a repeated key in other case, a
// commented line, full, single and unmatched quotes, an empty value, a bare key, an "=" inside a
// value, a padded section header, and a second section of the same name.
const char* const kIni =
    "orphan=before any section\r\n"
    "[Settings]\r\n"
    "Port = 8061 \r\n"
    "port=9999\r\n"
    "; Password=commented\r\n"
    "Password=\"  quoted  \"\r\n"
    "Single='x'\r\n"
    "Half=\"x\r\n"
    "Empty=\r\n"
    "Flag\r\n"
    "Eq=a=b\r\n"
    "  [ other ]  \r\n"
    "Port=1\r\n"
    "[SETTINGS]\r\n"
    "Extra=second section of the same name\r\n";
}  // namespace

TEST(PrivateProfile, ReadsWithThePlatformRules) {
  TempDir tmp;
  const std::string ini = tmp.Write("s.ini", kIni);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Settings", "Port", "8061"},            // trimmed, first key wins
      {"settings", "PORT", "8061"},            // case ignored
      {"Settings", "Password", "  quoted  "},  // one pair of quotes removed
      {"Settings", "Single", "x"},
      {"Settings", "Half", "\"x"},
      {"Settings", "Empty", ""},
      {"Settings", "Flag", ""},  // a line without "=" is a key
      {"Settings", "Eq", "a=b"},
      {"Other", "Port", "1"},          // section name trimmed
      {"Settings", "Extra", "<def>"},  // only the first section of a name counts
      {"Settings", "orphan", "<def>"},
      {"Settings", "; Password", "<def>"},
      {"Missing", "Port", "<def>"},
      {"Settings", "Missing", "<def>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileString(ini, c.section, c.key, "<def>"), c.value)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(GetPrivateProfileString(tmp / "none.ini", "Settings", "Port", "d"), "d");
  EXPECT_EQ(GetPrivateProfileString(tmp.path(), "Settings", "Port", "d"), "d");
}

TEST(PrivateProfile, NamesMatchAsAnsiSameTextDoes) {
  // Every asked name against every stored one: found exactly when the two
  // are the same text without regard to case (Unicode case, blanks trimmed).
  const std::vector<std::string> names = {
      "Settings", "SETTINGS", "settings ", "\tSettings", "Setting",  "Žluť",  "ŽLUŤ",
      "žluť",     "zlut",     "Straße",    "STRASSE",    "ǅ",        "ǆ",     "Ǆ",
      "A_b-1",    "a_B-1",    "I",         "ı",          "K",        "\u212A", "x\x01y"};
  TempDir tmp;
  for (const std::string& stored : names) {
    const std::string ini = tmp.Write("n.ini", "[" + stored + "]\r\n" + stored + "=v\r\n");
    for (const std::string& asked : names) {
      // The expected outcome comes from AnsiSameText on the trimmed names, so the lookup has to
      // agree with it for all 441 pairs of the 21 names.
      const bool same = rtl::AnsiSameText(rtl::Trim(stored), rtl::Trim(asked));
      std::string value;
      // This overload returns whether the key was found and fills value. A key absent from the
      // section is never found, even when the section name matches.
      EXPECT_EQ(GetPrivateProfileString(ini, asked, "Missing", value), false);
      EXPECT_EQ(GetPrivateProfileString(ini, asked, asked, value), same)
          << "stored " << stored << ", asked " << asked;
      EXPECT_EQ(GetPrivateProfileString(ini, "Other", asked, value), false);
    }
  }
}

TEST(PrivateProfile, ReadsTheLeadingDecimalNumber) {
  TempDir tmp;
  struct Case {
    const char* value;
    int32_t result;
  } cases[] = {
      {"12", 12},
      {" 7 ", 7},
      {"-5", -5},
      {"+3", 3},
      {"12abc", 12},
      {"abc", 0},
      {"0x10", 0},
      {"$10", 0},
      {"", 99},
      {"4294967297", 1},
      {"2147483648", INT32_MIN},
      {"1.9", 1},
      {"- 1", 0},
  };
  // Each value yields its leading decimal number. Surrounding spaces and one sign are accepted,
  // and parsing stops at the first other character, so "0x10" and "$10" give 0 and "1.9" gives 1.
  // An empty value gives the default 99. Overflow wraps to 32 bits: 4294967297 is 2^32+1 and reads
  // as 1, and 2147483648 reads as INT32_MIN.
  for (const auto& c : cases) {
    const std::string ini = tmp.Write("i.ini", std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(GetPrivateProfileInt(ini, "S", "K", 99), c.result) << c.value;
  }
  EXPECT_EQ(GetPrivateProfileInt(tmp / "i.ini", "S", "Missing", 42), 42);
  EXPECT_EQ(GetPrivateProfileInt(tmp / "none.ini", "S", "K", -1), -1);
}

TEST(PrivateProfile, DecodesUtf8Cp1250AndUtf16Files) {
  TempDir tmp;
  struct Case {
    std::string bytes;
  } cases[] = {
      {"[S]\r\nName=Žluť\r\n"},
      {"\xEF\xBB\xBF[S]\r\nName=Žluť\r\n"},
      {"[S]\r\nName=\x8Elu\x9D\r\n"},
      {Utf16Le("[S]\r\nName=Žluť\r\n")},
  };
  // Plain UTF-8, UTF-8 after a byte-order mark, the single-byte code-page form and the UTF-16
  // image must all read back as the same UTF-8 value.
  for (const auto& c : cases) {
    const std::string ini = tmp.Write("e.ini", c.bytes);
    EXPECT_EQ(GetPrivateProfileString(ini, "S", "name", ""), "Žluť");
  }
}

TEST(PrivateProfile, LongValuesAreCutTo4096Characters) {
  TempDir tmp;
  const std::string ini =
      tmp.Write("l.ini", "[S]\nA=" + std::string(5000, 'x') + "\nB=" + std::string(3000, 'x') +
                             std::string(2000, '\xC5') + "\n");
  EXPECT_EQ(GetPrivateProfileString(ini, "S", "A", ""), std::string(4096, 'x'));
  // "č" (two bytes) counts as one character; the cut never splits one.
  std::string longUtf8;
  for (int i = 0; i < 5000; ++i) longUtf8 += "č";
  tmp.Write("l.ini", "[S]\nC=" + longUtf8 + "\n");
  // The 5000 two-byte characters are cut at 4096 characters, which is 8192 bytes; a cap counted in
  // bytes would keep only half as many.
  EXPECT_EQ(GetPrivateProfileString(ini, "S", "C", ""), longUtf8.substr(0, 2 * 4096));
}

TEST(PrivateProfile, WritesEditInPlaceKeepingOtherLines) {
  TempDir tmp;
  const std::string ini = tmp.Write("w.ini",
                                    "; settings\n"
                                    "[Settings]\n"
                                    "PORT = 8060\n"
                                    "Password=abc\n"
                                    "\n"
                                    "[Columns]\n"
                                    "ClientId=100\n");
  // Section and key match without regard to case, and the existing line is rewritten as key=value
  // with the stored spelling PORT and no spaces. Every line of the file comes back ending in CRLF.
  EXPECT_TRUE(WritePrivateProfileString(ini, "settings", "Port", "9000"));
  // A new key in an existing section goes after that section's last key, before the blank line
  // that ends it.
  EXPECT_TRUE(WritePrivateProfileString(ini, "Settings", "ChunkSize", "8"));
  // A missing section is appended at the end of the file, after a blank line.
  EXPECT_TRUE(WritePrivateProfileString(ini, "Saved", "LogHeight", "152"));
  // An empty value keeps the key with nothing after "=" and does not delete it.
  EXPECT_TRUE(WritePrivateProfileString(ini, "Columns", "ClientId", ""));
  EXPECT_EQ(tmp.Read("w.ini"),
            "; settings\r\n"
            "[Settings]\r\n"
            "PORT=9000\r\n"
            "Password=abc\r\n"
            "ChunkSize=8\r\n"
            "\r\n"
            "[Columns]\r\n"
            "ClientId=\r\n"
            "\r\n"
            "[Saved]\r\n"
            "LogHeight=152\r\n");
  EXPECT_EQ(GetPrivateProfileInt(ini, "Settings", "Port", 0), 9000);
}

TEST(PrivateProfile, WriteCreatesTheFileAndRefusesWhatWouldBreakIt) {
  TempDir tmp;
  const std::string ini = tmp / "new.ini";
  EXPECT_TRUE(WritePrivateProfileString(ini, "FormPlacement", "VarnekForm", "120|80|1020|680|0"));
  EXPECT_EQ(tmp.Read("new.ini"), "[FormPlacement]\r\nVarnekForm=120|80|1020|680|0\r\n");
  EXPECT_TRUE(WritePrivateProfileString(ini, "S", "Name", "Žluť"));
  EXPECT_EQ(GetPrivateProfileString(ini, "S", "Name", ""), "Žluť");

  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {
      {"S", "K", "a\r\n[Evil]\r\nX=1"},
      {"S", "K\n", "v"},
      {"S]", "K", "v"},
      {"", "K", "v"},
      {"S", "", "v"},
      {"S", "a=b", "v"},
      {"S", "[T]", "v"},
      {"S\r\nT", "K", "v"},
  };
  const std::string before = tmp.Read("new.ini");
  // Each rejected write would change the file's structure: a CR or LF in any part, a "]" in a
  // section, an "=" or a leading "[" in a key, or an empty section or key. Each must fail and
  // leave the file's bytes as they were.
  for (const auto& c : bad) {
    EXPECT_FALSE(WritePrivateProfileString(ini, c.section, c.key, c.value)) << c.key;
  }
  EXPECT_EQ(tmp.Read("new.ini"), before);
  EXPECT_FALSE(WritePrivateProfileString(tmp / "no/such/dir.ini", "S", "K", "v"));
}

TEST(PrivateProfile, AFailedWriteTellsPathAndReason) {
  TempDir tmp;
  tmp.MakeDir("folder.ini");
  struct Case {
    std::string file;
    std::string reason;
  } cases[] = {
      {tmp / "no/such/dir.ini", "Cannot create file \"" + tmp.path() + "no/such/dir.ini\". "},
      {tmp / "folder.ini", "Cannot open file \"" + tmp.path() + "folder.ini\". "},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(WritePrivateProfileString(c.file, "S", "K", "v"));
    // After a failed write, the text names the path in quotes and then adds a reason after the
    // fixed wording. A write that succeeds resets it to empty.
    const std::string error = ProfileWriteError();
    EXPECT_TRUE(error.starts_with(c.reason)) << error;
    EXPECT_GT(error.size(), c.reason.size()) << "no reason: " << error;
  }
  EXPECT_TRUE(WritePrivateProfileString(tmp / "ok.ini", "S", "K", "v"));
  EXPECT_EQ(ProfileWriteError(), "");
}

// A settings file that is read as missing because it is refused (a FIFO, a
// link) says so on standard error once, not at every read, and again once
// it has been read well and is refused anew.
TEST(PrivateProfile, ARefusedFileIsToldOnceAndReadAsMissing) {
  TempDir tmp;
  const std::string ini = tmp / "Stendar4.ini";
  // A plain open of a FIFO would block, so each read must give back the default instead of
  // waiting.
  ASSERT_EQ(::mkfifo(ini.c_str(), 0666), 0);
  // Two reads per capture, so a warning printed at every read would show as two lines and fail the
  // one-line check.
  const auto told = [&] {
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetPrivateProfileInt(ini, "Settings", "Port", 8060), 8060);
    EXPECT_EQ(GetPrivateProfileInt(ini, "Settings", "Port", 8060), 8060);
    return testing::internal::GetCapturedStderr();
  };
  const std::string first = told();
  EXPECT_NE(first.find("\"" + ini + "\""), std::string::npos) << first;
  EXPECT_NE(first.find("FIFO"), std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  EXPECT_EQ(told(), "");
  ASSERT_EQ(::unlink(ini.c_str()), 0);
  EXPECT_EQ(told(), "");  // missing is not refused
  ASSERT_EQ(::symlink("elsewhere.ini", ini.c_str()), 0);
  // The missing read ended the earlier refusal, so the symbolic link now at the name is reported
  // anew.
  EXPECT_NE(told().find("symbolic link"), std::string::npos);
}

TEST(PrivateProfile, ConcurrentWritersLoseNothing) {
  TempDir tmp;
  const std::string ini = tmp / "c.ini";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads split over two sections write 25 distinct keys each while also reading, so all
    // 200 values must survive the others' rewrites of the same file.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        WritePrivateProfileString(ini, "S" + std::to_string(t % 2),
                                  "K" + std::to_string(t) + "_" + std::to_string(i),
                                  std::to_string(i));
        GetPrivateProfileString(ini, "S0", "K0_0", "");
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(GetPrivateProfileInt(ini, "S" + std::to_string(t % 2),
                                     "K" + std::to_string(t) + "_" + std::to_string(i), -1),
                i);
    }
  }
}

// Random files: a write changes the one value it names and no other reading.
TEST(PrivateProfile, WriteChangesOnlyTheValueItNames) {
  TempDir tmp;
  const std::string ini = tmp / "r.ini";
  const char* sections[] = {"A", "b", "C"};
  const char* keys[] = {"k", "K2", "x"};
  const char* pieces[] = {"[A]", "[B]", " [c] ", "[a",  "k=1",   "K2 = two", "x",      ";k=0",
                          "",    "  ",  "=v",    "k==", "\"q\"", "[]",       "x=\"y\""};
  // The fixed seed makes every round reproducible. Each round joins up to 11 pieces, among them
  // malformed headers, bare keys and commented keys, with mixed LF and CRLF line ends.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      text += pieces[rng() % std::size(pieces)];
      text += (rng() % 3 == 0) ? "\n" : "\r\n";
    }
    tmp.Write("r.ini", text);
    // Holds the 3×3 grid of readings taken before the write. Afterwards only the written cell may
    // differ, so any other reading the write disturbs is caught.
    std::string before[3][3];
    for (int s = 0; s < 3; ++s) {
      for (int k = 0; k < 3; ++k)
        before[s][k] = GetPrivateProfileString(ini, sections[s], keys[k], "<none>");
    }
    const int ws = static_cast<int>(rng() % 3), wk = static_cast<int>(rng() % 3);
    const std::string value = "v" + std::to_string(round);
    ASSERT_TRUE(WritePrivateProfileString(ini, sections[ws], keys[wk], value)) << text;
    for (int s = 0; s < 3; ++s) {
      for (int k = 0; k < 3; ++k) {
        const std::string expected = (s == ws && k == wk) ? value : before[s][k];
        EXPECT_EQ(GetPrivateProfileString(ini, sections[s], keys[k], "<none>"), expected)
            << "file:\n"
            << text << "\nwrote " << sections[ws] << "/" << keys[wk];
      }
    }
  }
}

// A read keeps the parsed file while it is unchanged: whatever changes it
// (in place, even with its times put back; replaced; removed) is seen by the
// next read.
TEST(PrivateProfile, AKeptFileIsReadAgainOnceChanged) {
  TempDir dir;
  const std::string file = dir / "Stendar4.ini";
  // Old times, so the file counts as settled and is kept.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // Rewrites the file's content and can set both settable times back, so that two versions differ
  // only in content.
  const auto write = [&](const std::string& text, bool setTimes) {
    dir.Write("Stendar4.ini", text);
    if (setTimes) {
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    }
  };
  const auto read = [&] { return GetPrivateProfileString(file, "Settings", "Port", "none"); };
  write("[Settings]\r\nPort=1\r\n", true);
  // Kept only once its change time too lies a second back.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(read(), "1");
  EXPECT_EQ(read(), "1");
  write("[Settings]\r\nPort=2\r\n", false);  // in place, same size, new times
  EXPECT_EQ(read(), "2");
  // Size and both settable times match the kept copy, yet the new value must be read. The change
  // time, which utimensat cannot set back, still differs.
  write("[Settings]\r\nPort=3\r\n", true);  // in place, same size and times
  EXPECT_EQ(read(), "3");
  EXPECT_EQ(read(), "3");
  const std::string other = dir.Write("other.ini", "[Settings]\r\nPort=4\r\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), old, 0), 0);
  // The rename puts a different file of the same size and old times at the name, so the reader has
  // to notice that the file itself changed.
  ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);  // replaced by another file
  EXPECT_EQ(read(), "4");
  ASSERT_EQ(std::remove(file.c_str()), 0);
  // Removing the file drops the kept copy, so the default comes back.
  EXPECT_EQ(read(), "none");
}

// Reads inside a scope see the file as its first read there found it; the
// scope's end lets the next read see the change.
TEST(PrivateProfile, ReadsInOneScopeSeeOneVersion) {
  TempDir dir;
  const std::string file = dir.Write("a.ini", "[Settings]\r\nA=1\r\nB=1\r\n");
  {
    // The first read in this scope fixes the version of a.ini that every later read in it sees,
    // through the nested scope and with both Get functions.
    const TProfileReadScope scope;
    EXPECT_EQ(GetPrivateProfileInt(file, "Settings", "A", 0), 1);
    dir.Write("a.ini", "[Settings]\r\nA=2\r\nB=2\r\n");
    {
      const TProfileReadScope nested;
      EXPECT_EQ(GetPrivateProfileInt(file, "Settings", "B", 0), 1);
    }
    EXPECT_EQ(GetPrivateProfileString(file, "Settings", "B", ""), "1");
  }
  EXPECT_EQ(GetPrivateProfileInt(file, "Settings", "B", 0), 2);
  // A later scope on the same thread starts afresh, for each of its files.
  const std::string other = dir.Write("b.ini", "[Settings]\r\nA=5\r\n");
  // Each round is a fresh scope. Its first reads of both files see what the previous round wrote;
  // round 3 sees A=2 in a.ini and the original 5 in b.ini. Rewrites made inside the round stay
  // hidden until the round ends.
  for (int round = 3; round <= 4; ++round) {
    const TProfileReadScope scope;
    EXPECT_EQ(GetPrivateProfileInt(other, "Settings", "A", 0), round + 2);
    EXPECT_EQ(GetPrivateProfileInt(file, "Settings", "A", 0), round - 1);
    dir.Write("a.ini", "[Settings]\r\nA=" + std::to_string(round) + "\r\n");
    dir.Write("b.ini", "[Settings]\r\nA=" + std::to_string(round + 3) + "\r\n");
    EXPECT_EQ(GetPrivateProfileInt(file, "Settings", "A", 0), round - 1);
    EXPECT_EQ(GetPrivateProfileInt(other, "Settings", "A", 0), round + 2);
  }
}
