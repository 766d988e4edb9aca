/*
 * Tests version strings, bit helpers, Windows version resources and OS error text. Version
 * comparison splits on dots and compares the parts as integers, raising EConvertError for a part
 * that is not a number. The PE tests read client images found when STENDAR_PE_DIR is defined and
 * skip otherwise. They patch UTF-16 names inside an image or cut it short, to check that
 * TFileVersionInfo fills either everything or nothing. FileVersionStr is also checked against
 * missing files, a folder, a Linux program and this test program itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "StendarVersion.h"
#include "lib/dsUtils.h"
#include "platform/rtl/OsError.h"
#include "routines_support.h"
#include "tests/support/TempDir.h"

using namespace ds;
using routines_test::ReadAll;
using routines_test::WriteAll;
using testing_support::TempDir;

namespace {

// Gives the path of the client image for one architecture, or an empty string when the build has
// no PE folder; the tests take that empty string as the signal to skip.
std::string PeImage(const char* arch) {
#ifdef STENDAR_PE_DIR
  return std::string(STENDAR_PE_DIR) + "/client_" + arch + ".exe";
#else
  (void)arch;
  return {};
#endif
}

// Writes `bytes` with every occurrence of the UTF-16 text `from` replaced by `to`.
std::string PatchUtf16(std::string bytes, const std::string& from, const std::string& to) {
  // Widens text to UTF-16LE by following each byte with a zero byte, which fits the ASCII names
  // used here.
  auto wide = [](const std::string& s) {
    std::string w;
    for (char c : s) w += c, w += '\0';
    return w;
  };
  std::string a = wide(from), b = wide(to);
  // The next search starts after the inserted text, so a replacement that contains the pattern is
  // not matched again. Both calls pass from and to of equal length, so the image keeps its size
  // and offsets.
  for (size_t at = bytes.find(a); at != std::string::npos; at = bytes.find(a, at + b.size()))
    bytes.replace(at, a.size(), b);
  return bytes;
}

}  // namespace

// Parts compare as integers, so 10 is above 2 and leading zeros are ignored. When all shared parts
// are equal, the string with fewer parts is lower, an empty string is below "1", and a trailing
// dot makes no difference either way.
TEST(VersionIsLower, ComparesPartsAsIntegers) {
  struct Case {
    const char *a, *b;
    bool lower;
  } cases[] = {
      {"4.2.5", "4.10.0", true},
      {"4.10.0", "4.2.5", false},
      {"4.2", "4.2.0", true},
      {"4.2.0", "4.2", false},
      {"4.2.", "4.2", false},
      {"4.2", "4.2.", false},
      {"1.0.0", "1.0.0", false},
      {"", "1", true},
      {"1", "", false},
      {"", "", false},
      {"1.2.3.4", "1.2.3.5", true},
      {"1.2.3.4.9", "1.2.3.4", false},
      {"3", "4", true},
      {"4.0.0.1", "4", false},
      {"10.0", "9.99", false},
      {"004.2", "4.3", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionIsLower(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

// The error names the part that failed: an empty middle part raises with an empty piece, although
// a trailing dot does not, and "2-beta" is reported whole.
TEST(VersionIsLower, NonNumericPartRaisesConversionError) {
  struct Case {
    const char *a, *b, *piece;
  } cases[] = {{"1.x", "1.0", "x"},
               {"1.0", "1.x", "x"},
               {"4..1", "4.0.1", ""},
               {"a", "1", "a"},
               {"4.2-beta", "4.2", "2-beta"}};
  for (const Case& c : cases) {
    try {
      VersionIsLower(c.a, c.b);
      ADD_FAILURE() << c.a << " / " << c.b;
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(c.piece) + "' is not a valid integer value");
    }
  }
}

// Bit n stands for 1 << (n - 1), so bit 32 is the sign bit: setting it on 0 gives INT32_MIN and
// clearing it on -1 gives INT32_MAX.
TEST(Bits, NumberedFromOne) {
  EXPECT_EQ(ClearBit(3, 1), 2);
  EXPECT_EQ(ClearBit(3, 2), 1);
  EXPECT_EQ(ClearBit(0, 1), 0);
  EXPECT_EQ(SetBit(0, 2), 2);
  EXPECT_EQ(SetBit(2, 2), 2);
  EXPECT_FALSE(BitIsSet(2, 1));
  EXPECT_TRUE(BitIsSet(2, 2));
  EXPECT_EQ(SetBit(0, 32), INT32_MIN);  // the sign bit
  EXPECT_EQ(SetBit(0, 0), INT32_MIN);   // bit 0 wraps to the highest bit
  EXPECT_EQ(SetBit(0, 33), 1);          // bit 33 wraps to bit 1
  EXPECT_EQ(SetBit(0, 255), 1 << 30);   // (255 - 1) mod 32 = 30: bit 31
  EXPECT_EQ(ClearBit(-1, 32), INT32_MAX);
  EXPECT_TRUE(BitIsSet(INT32_MIN, 32));
  EXPECT_FALSE(BitIsSet(INT32_MAX, 32));
}

// A new object holds empty texts, four zero numbers and zero times, the same values that the
// failed reads further down are expected to leave.
TEST(FileVersionInfo, NewObjectIsEmpty) {
  TFileVersionInfo info;
  EXPECT_EQ(info.CompanyName(), "");
  EXPECT_EQ(info.ProductVersion(), "");
  EXPECT_EQ(info.FileVersion(), "0.0.0.0");
  EXPECT_EQ(info.DateCreated(), 0.0);
  EXPECT_EQ(info.DatemModified(), 0.0);
}

TEST(FileVersionInfo, ReadsPeVersionResource) {
  if (PeImage("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  // Both images carry the same resource, so one set of checks runs for each, with the architecture
  // in the failure trace; the description also checks that non-ASCII letters come through.
  for (const char* arch : {"x86_64", "i686"}) {
    SCOPED_TRACE(arch);
    TFileVersionInfo info;
    info.GetInfoFor(PeImage(arch));
    EXPECT_EQ(info.CompanyName(), "Example Works");
    EXPECT_EQ(info.FileDescription(), "Terminal client žš");
    EXPECT_EQ(info.InternalName(), "Client");
    EXPECT_EQ(info.LegalCopyright(), "");
    EXPECT_EQ(info.OriginalFilename(), "Client.exe");
    EXPECT_EQ(info.ProductName(), "Handheld client");
    EXPECT_EQ(info.ProductVersion(), "4.2.5");
    // FileVersion is built from the four numbers, while ProductVersion is the resource's own text;
    // Major through Build return the four numbers one by one.
    EXPECT_EQ(info.FileVersion(), "4.2.5.7");
    EXPECT_EQ(info.Major(), 4);
    EXPECT_EQ(info.Minor(), 2);
    EXPECT_EQ(info.Release(), 5);
    EXPECT_EQ(info.Build(), 7);
    EXPECT_GT(info.DatemModified(), 40000.0);  // after 2009
    EXPECT_GT(info.DateCreated(), 40000.0);
  }
}

// Sets both file times to a known local time with a quarter second, then expects DatemModified to
// be that same local date and time as a day count, milliseconds included.
TEST(FileVersionInfo, TimesAreLocal) {
  if (PeImage("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  TempDir dir;
  std::string file = dir / "client.exe";
  WriteAll(file, ReadAll(PeImage("x86_64")));
  struct tm local {};
  local.tm_year = 2024 - 1900, local.tm_mon = 2, local.tm_mday = 5;
  // tm_isdst = -1 lets mktime decide on daylight saving, so the expected local time holds in
  // either season.
  local.tm_hour = 10, local.tm_min = 20, local.tm_sec = 30, local.tm_isdst = -1;
  timespec times[2] = {{mktime(&local), 250000000}, {mktime(&local), 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  TFileVersionInfo info;
  info.GetInfoFor(file);
  EXPECT_DOUBLE_EQ(info.DatemModified(),
                   rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(10, 20, 30, 250));
}

TEST(FileVersionStr, PartsAndMissingFiles) {
  // The table needs a PE image; the checks on unreadable files below run either way. A part count
  // below 1 gives an empty string, and a count above 4 gives all four parts.
  if (!PeImage("x86_64").empty()) {
    struct Case {
      int parts;
      const char* want;
    } cases[] = {{3, "4.2.5"}, {0, ""},        {-1, ""},      {1, "4"},
                 {2, "4.2"},   {4, "4.2.5.7"}, {9, "4.2.5.7"}};
    for (const Case& c : cases)
      EXPECT_EQ(FileVersionStr(PeImage("i686"), c.parts), c.want) << c.parts;
  }
  TempDir dir;
  WriteAll(dir / "text.exe", "MZ but not a program");
  // Each file that cannot be read as a version resource gives zeros in the requested number of
  // parts.
  EXPECT_EQ(FileVersionStr(dir / "missing.exe", 3), "0.0.0");
  EXPECT_EQ(FileVersionStr(dir / "text.exe", 3), "0.0.0");
  EXPECT_EQ(FileVersionStr(dir.path(), 3), "0.0.0");        // a folder
  EXPECT_EQ(FileVersionStr(ROUTINES_PROBE, 4), "0.0.0.0");  // a Linux program, not ours
}

TEST(FileVersionStr, OwnProgramReportsBuildVersion) {
  // Unlike the probe program above, this test program reports the build's version through both
  // FileVersionStr and TFileVersionInfo.
  EXPECT_EQ(FileVersionStr("/proc/self/exe", 3), STENDAR_VERSION);
  TFileVersionInfo info;
  // This call gets the resolved link target rather than the /proc path used above.
  info.GetInfoFor(std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(info.Major(), STENDAR_VERSION_MAJOR);
  EXPECT_EQ(info.Release(), STENDAR_VERSION_PATCH);
  EXPECT_EQ(info.ProductVersion(), STENDAR_VERSION);
  EXPECT_GT(info.DatemModified(), 40000.0);
}

// With the Translation entry renamed, nothing is filled: not the numbers, not the texts, and not
// the time.
TEST(FileVersionInfo, MissingTranslationFillsNothing) {
  if (PeImage("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  TempDir dir;
  std::string image = ReadAll(PeImage("x86_64"));
  WriteAll(dir / "notrans.exe", PatchUtf16(image, "Translation", "Translatiox"));
  TFileVersionInfo info;
  info.GetInfoFor(dir / "notrans.exe");
  EXPECT_EQ(info.FileVersion(), "0.0.0.0");
  EXPECT_EQ(info.CompanyName(), "");
  EXPECT_EQ(info.DatemModified(), 0.0);

  // Another string table than the translation names: numbers, no texts.
  WriteAll(dir / "otherlang.exe", PatchUtf16(image, "041504E2", "040904B0"));
  // Because text lookups follow the table key that the translation names, changing only the
  // table's key leaves every text empty while the four numbers are still read.
  TFileVersionInfo other;
  other.GetInfoFor(dir / "otherlang.exe");
  EXPECT_EQ(other.FileVersion(), "4.2.5.7");
  EXPECT_EQ(other.CompanyName(), "");
  EXPECT_EQ(other.ProductVersion(), "");
}

TEST(FileVersionInfo, TruncatedFilesGiveAllOrNothing) {
  if (PeImage("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  TempDir dir;
  std::string image = ReadAll(PeImage("x86_64"));
  // The cut points cover an empty file, lengths inside and just past the first header, half the
  // image and cuts near the end. Each must give the full version or zeros, never a mix such as a
  // partial number.
  for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{60}, size_t{64}, size_t{0x80},
                     size_t{0x200}, image.size() / 2, image.size() - 200, image.size() - 1}) {
    SCOPED_TRACE(len);
    std::string file = dir / "cut.exe";
    WriteAll(file, image.substr(0, len));
    std::string v = FileVersionStr(file, 4);
    EXPECT_TRUE(v == "0.0.0.0" || v == "4.2.5.7") << v;
  }
}

// RaiseLastOSError with an explicit code throws EOSError carrying that code. The message pairs the
// number with the system text, separated by CRLF.
TEST(OsError, MessageCarriesCodeAndSystemText) {
  try {
    rtl::RaiseLastOSError(ENOENT);
    FAIL();
  } catch (const rtl::EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(std::string(e.what()),
              "System Error.  Code: 2.\r\nThe system cannot find the file specified");
  }
}
