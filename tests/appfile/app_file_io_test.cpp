// Loading and saving app files: the form chosen by content and extension,
// history copies, and ".qlx" files through a converter program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "appfile/AppFileIO.h"
#include "platform/files/TextFile.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;
namespace fs = std::filesystem;

namespace {

class AppFileIO : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure, so the assertion
    // stops the test before a name is built from the unchanged template; dir keeps a trailing
    // slash so file names can be appended directly.
    char tmpl[] = "/tmp/appfile-io-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
  }
  void TearDown() override {
    // The converter path and timeout are process-wide settings changed through free functions, so
    // they are put back after every test; otherwise a script path or the 300 ms timeout from one
    // test would still apply in the next.
    SetQlxConverterPath("");
    SetQlxConverterTimeoutMs(60000);
    fs::remove_all(dir);
  }
  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode writes the bytes exactly as given, CR LF pairs and malformed sequences included,
    // which the loading tests depend on.
    std::ofstream(dir + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) { return platform::ReadFileBytes(dir + name); }
  // A converter script: body runs with the file name in $f.
  void Converter(const std::string& body) {
    // The script receives the file to convert as its first argument; the chmod to 0755 lets the
    // path be started as a program.
    Write("conv.sh", "#!/bin/sh\nf=\"$1\"\n" + body + "\n");
    ::chmod((dir + "conv.sh").c_str(), 0755);
    SetQlxConverterPath(dir + "conv.sh");
  }
  std::vector<std::string> History() {
    std::vector<std::string> names;
    // With no history directory the list is empty; sorting keeps comparisons independent of the
    // directory's iteration order.
    if (fs::exists(dir + "history"))
      for (auto& e : fs::directory_iterator(dir + "history")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static void Touch(const std::string& path, int secondsAgo) {
    // Moves the file's modification time secondsAgo into the past; the numbering tests rely only
    // on the relative ages set this way.
    auto t = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    fs::last_write_time(path, t);
  }
  std::string dir;
};

// Converts by copying: given demo.qlx it writes demo.qlxxxx, and given demo.qlxxxx it writes
// demo.qlx (${f%.qlx} strips the suffix), so content passes through unchanged in both directions.
const char* const kCopyingConverter =
    "case \"$f\" in\n"
    "  *.qlx) cp \"$f\" \"${f%.qlx}.qlxxxx\" ;;\n"
    "  *.qlxxxx) cp \"$f\" \"${f%.qlxxxx}.qlx\" ;;\n"
    "esac";

// Every case is saved as a.qlxxxx, so only the content picks the form. A first line starting
// exactly with "object", also after the prefix bytes of the second case, is component text, while
// "Object" or " object" is read as terminal text. The check is therefore case-sensitive and
// anchored at the start, and both forms carry Width 100.
TEST_F(AppFileIO, FormChosenByContent) {
  struct {
    const char* bytes;
    bool component;
  } cases[] = {
      {"object D: TQuillonFile\r\n  Width = 100\r\nend\r\n", true},
      {"\xEF\xBB\xBFobject D: TQuillonFile\r\n  Width = 100\r\nend\r\n", true},
      {"Object D: TQuillonFile\r\nScreen begin\r\n100\r\n200\r\nScreen end\r\n", false},
      {" object\r\nScreen begin\r\n100\r\n200\r\nScreen end\r\n", false},
  };
  for (const auto& c : cases) {
    Write("a.qlxxxx", c.bytes);
    TQuillonFile doc(nullptr);
    doc.FileName = dir + "a.qlxxxx";
    doc.LoadFromFile();
    EXPECT_EQ(doc.IsQlxxFormat(), c.component) << c.bytes;
    EXPECT_EQ(doc.Width, 100) << c.bytes;
  }
}

// A missing file throws EFOpenError before anything is read, so Width keeps its earlier 77.
TEST_F(AppFileIO, LoadErrors) {
  TQuillonFile doc(nullptr);
  doc.Width = 77;
  doc.FileName = dir + "missing.qlxxxx";
  EXPECT_THROW(doc.LoadFromFile(), platform::EFOpenError);
  EXPECT_EQ(doc.Width, 77);

  // An empty file opens but yields no lines, and taking the first one fails with an index error at
  // 0.
  Write("empty.qlxx", "");
  doc.FileName = dir + "empty.qlxx";
  try {
    doc.LoadFromFile();
    FAIL();
  } catch (const rtl::EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

// The extension picks the written form: only .qlxxxx gives terminal text, while .qlxx and any
// other extension give component text beginning "object". Every form ends with CR LF and reads
// back, and each save clears Changed.
TEST_F(AppFileIO, SaveWritesTheFormOfTheExtensionAndReadsBack) {
  TQuillonFile doc(nullptr);
  doc.AppVersion = "1.2.3";
  doc.Changed = true;
  for (const char* name : {"demo.qlxx", "demo.qlxxxx", "demo.other"}) {
    doc.FileName = dir + name;
    doc.SaveToFile();
    EXPECT_FALSE(doc.Changed);
    std::string bytes = Read(name);
    // rfind(x, 0) == 0 is a starts-with test.
    EXPECT_EQ(bytes.rfind("object", 0) == 0, std::string(name) != "demo.qlxxxx") << name;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    TQuillonFile back(nullptr);
    back.FileName = dir + name;
    back.LoadFromFile();
    EXPECT_EQ(back.AppVersion, "1.2.3") << name;
  }
}

// Each save of demo.qlxxxx stores a numbered copy NNNN_demo.qlxx under history. The second save,
// with the same content, adds none, and changing Timeout makes the next save add 0002.
TEST_F(AppFileIO, HistoryCopies) {
  TQuillonFile doc(nullptr);
  doc.FileName = dir + "demo.qlxxxx";
  doc.SaveToFile();
  doc.SaveToFile();
  EXPECT_EQ(History(), (std::vector<std::string>{"0001_demo.qlxx"})) << "no change, no copy";
  // The copy is component text even though the saved file is terminal text.
  EXPECT_EQ(Read("history/0001_demo.qlxx").rfind("object", 0), 0u);

  doc.Timeout = 5;
  doc.SaveToFile();
  EXPECT_EQ(History(), (std::vector<std::string>{"0001_demo.qlxx", "0002_demo.qlxx"}));
}

TEST_F(AppFileIO, HistoryNumberAfterTheNewestCopyNeverOverwrites) {
  fs::create_directory(dir + "history");
  Write("history/0007_demo.qlxx", "old\r\n");
  Write("history/0001_demo.qlxx", "newer\r\n");
  Write("history/0003_other.qlxx", "another file's\r\n");
  Touch(dir + "history/0007_demo.qlxx", 100);
  Touch(dir + "history/0001_demo.qlxx", 10);
  TQuillonFile doc(nullptr);
  doc.FileName = dir + "demo.qlxxxx";
  doc.SaveToFile();
  EXPECT_TRUE(fs::exists(dir + "history/0002_demo.qlxx")) << "after the newest, 0001";

  // 0001 newer than 0002: the next number, 0002, is taken, so 0003 it is.
  fs::remove(dir + "history/0002_demo.qlxx");
  // 0001 at 10 s is still the newest, so the next number is 0002, but that file now exists at 50 s
  // old; the save moves on to 0003 and leaves 0002 as it was.
  Write("history/0002_demo.qlxx", "older\r\n");
  Touch(dir + "history/0002_demo.qlxx", 50);
  // The changed Timeout makes the content differ from the last save, so a copy is written at all.
  doc.Timeout = 1;
  doc.SaveToFile();
  EXPECT_EQ(Read("history/0002_demo.qlxx"), "older\r\n");
  EXPECT_TRUE(fs::exists(dir + "history/0003_demo.qlxx"));
}

// Saving a .qlx writes a temporary demo.qlxxxx, runs the converter to make demo.qlx and deletes
// the temporary file; loading runs the converter the other way and deletes its output again.
// Because the copying converter passes terminal text through, the loaded document is not in
// component form.
TEST_F(AppFileIO, QlxThroughTheConverter) {
  Converter(kCopyingConverter);
  TQuillonFile doc(nullptr);
  doc.AppVersion = "9.9";
  doc.FileName = dir + "demo.qlx";
  doc.Changed = true;
  doc.SaveToFile();
  EXPECT_FALSE(doc.Changed);
  EXPECT_TRUE(fs::exists(dir + "demo.qlx"));
  EXPECT_FALSE(fs::exists(dir + "demo.qlxxxx")) << "the temporary file is deleted";

  TQuillonFile back(nullptr);
  back.FileName = dir + "demo.qlx";
  back.LoadFromFile();
  EXPECT_EQ(back.AppVersion, "9.9");
  EXPECT_FALSE(back.IsQlxxFormat());
  EXPECT_FALSE(fs::exists(dir + "demo.qlxxxx"));
}

// Three ways a converter can fail: no program at the path, a script that exits without writing
// output, and one that sleeps past the timeout. Each must throw, keep Changed set, leave the old
// demo.qlx bytes and leave no temporary file; loading the same file through the failing converter
// throws as well.
TEST_F(AppFileIO, FailingConverterIsReportedAndChangesNothing) {
  struct {
    const char* name;
    std::string script;  // empty: no program at all
  } cases[] = {
      {"missing", ""},
      {"writes nothing", "exit 0"},
      {"hangs", "sleep 30"},
  };
  // 300 ms ends the sleeping script long before its 30 s, which the 20 s bound checks.
  SetQlxConverterTimeoutMs(300);
  for (const auto& c : cases) {
    // Rewritten each round so every case starts from the same old content.
    Write("demo.qlx", "old qlx");
    if (c.script.empty())
      SetQlxConverterPath(dir + "no-such-converter");
    else
      Converter(c.script);
    TQuillonFile doc(nullptr);
    doc.FileName = dir + "demo.qlx";
    doc.Changed = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(doc.SaveToFile(), rtl::Exception) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_TRUE(doc.Changed) << c.name;
    EXPECT_EQ(Read("demo.qlx"), "old qlx") << c.name;
    EXPECT_FALSE(fs::exists(dir + "demo.qlxxxx")) << c.name;

    TQuillonFile load(nullptr);
    load.FileName = dir + "demo.qlx";
    EXPECT_THROW(load.LoadFromFile(), rtl::Exception) << c.name;
    EXPECT_FALSE(fs::exists(dir + "demo.qlxxxx")) << c.name;
  }
}

// Malformed UTF-8 becomes U+FFFD on loading, as the service decodes an app
// it sends (a byte that starts no sequence, or each byte of a cut one, is
// one U+FFFD), so saving in either form writes well-formed text that loads
// back the same.
TEST_F(AppFileIO, MalformedUtf8IsDecodedOnLoad) {
  // The global, Json and bridge sections load into Telmar, JSonServer and SoapServer.
  Write("bad.qlxxxx",
        "global begin\r\na\xC3(b\r\nglobal end\r\n"
        "Json begin\r\n\xE2\x82\r\nJson end\r\n"
        "bridge begin\r\n\xFF\xFEz\xF0\x9F\x98\r\nbridge end\r\n");
  TQuillonFile doc(nullptr);
  doc.FileName = dir + "bad.qlxxxx";
  doc.LoadFromFile();
  EXPECT_EQ(doc.Telmar, "a\uFFFD(b");
  EXPECT_EQ(doc.JSonServer, "\uFFFD\uFFFD");
  EXPECT_EQ(doc.SoapServer, "\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD");
  // Once the replacement characters are in place, saving in either form writes valid UTF-8 and the
  // values read back equal.
  for (const char* name : {"good.qlxxxx", "good.qlxx"}) {
    doc.FileName = dir + name;
    doc.SaveToFile();
    EXPECT_TRUE(platform::IsValidUtf8(Read(name))) << name;
    TQuillonFile back(nullptr);
    back.FileName = dir + name;
    back.LoadFromFile();
    EXPECT_EQ(back.Telmar, doc.Telmar) << name;
    EXPECT_EQ(back.SoapServer, doc.SoapServer) << name;
  }
}

// A file that cannot be written is refused with the file-creation error and
// left as it was; a linked app file is written through its link.
TEST_F(AppFileIO, ReadOnlyFilesAreRefusedAndLinksWrittenThrough) {
  // A 0444 file makes SaveToFile throw EFCreateError with the access-denied message. Changed stays
  // set, the content stays "old", and no history directory appears, so the refusal comes before
  // any history copy.
  Write("locked.qlxxxx", "old");
  ::chmod((dir + "locked.qlxxxx").c_str(), 0444);
  TQuillonFile doc(nullptr);
  doc.AppVersion = "2.0";
  doc.FileName = dir + "locked.qlxxxx";
  doc.Changed = true;
  try {
    doc.SaveToFile();
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const platform::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + dir + "locked.qlxxxx\". Access is denied");
  }
  EXPECT_TRUE(doc.Changed);
  EXPECT_EQ(Read("locked.qlxxxx"), "old");
  EXPECT_FALSE(fs::exists(dir + "history")) << "nothing written before the refusal";

  // Saving through a symlink writes the file it points to and keeps the link a link instead of
  // replacing it with a regular file.
  fs::create_directory(dir + "shared");
  Write("shared/app.qlxxxx", "old");
  fs::create_symlink(dir + "shared/app.qlxxxx", dir + "link.qlxxxx");
  doc.FileName = dir + "link.qlxxxx";
  doc.SaveToFile();
  EXPECT_FALSE(doc.Changed);
  EXPECT_TRUE(fs::is_symlink(dir + "link.qlxxxx"));
  EXPECT_NE(Read("shared/app.qlxxxx").find("AppVersion=2.0"), std::string::npos);

  // A link to a read-only file or to nothing is refused as well.
  ::chmod((dir + "shared/app.qlxxxx").c_str(), 0444);
  // Once the link's target is read-only, the save is refused the same way.
  EXPECT_THROW(doc.SaveToFile(), platform::EFCreateError);
  fs::create_symlink(dir + "shared/none.qlxxxx", dir + "dangling.qlxxxx");
  doc.FileName = dir + "dangling.qlxxxx";
  // A link to a file that does not exist is refused, and the save creates no file behind it.
  EXPECT_THROW(doc.SaveToFile(), platform::EFCreateError);
  EXPECT_FALSE(fs::exists(dir + "shared/none.qlxxxx"));
}

}  // namespace
