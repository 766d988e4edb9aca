/*
 * Checks the file helpers against real folders built in a temporary directory, with a few cases on
 * fixed inputs. The search functions append to a list the caller passes in and return how many
 * entries they added; the tests check both the count and the exact order. The data-folder paths
 * are built from the PROGRAMDATA variable. ProgramData sets that variable for one test and, when
 * it goes out of scope, restores the earlier value or removes the variable, so no test leaks it
 * into the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/dsFileUtils.h"
#include "tests/support/TempDir.h"

using namespace ds;
using testing_support::TempDir;
using Strings = std::vector<std::string>;

namespace {
// Sets $PROGRAMDATA for one test and restores it afterwards.
class ProgramData {
 public:
  explicit ProgramData(const std::string& value) {
    // The comma operator records both that the variable existed and its value, so the destructor
    // can tell an empty value from a missing variable.
    if (const char* old = getenv("PROGRAMDATA")) had_ = true, old_ = old;
    setenv("PROGRAMDATA", value.c_str(), 1);
  }
  ~ProgramData() {
    if (had_)
      setenv("PROGRAMDATA", old_.c_str(), 1);
    else
      unsetenv("PROGRAMDATA");
  }

 private:
  bool had_ = false;
  std::string old_;
};
}  // namespace

TEST(FindFiles, MatchesFilesOnlyHiddenIncluded) {
  TempDir tmp;
  tmp.Write("a.qlxx", "");
  tmp.Write(".b.qlxx", "");  // hidden file: found
  tmp.MakeDir("c.qlxx");     // a folder: not listed
  tmp.Write("d.qlxxxx", "");
  Strings list{"kept"};
  // The list is appended to, not cleared, so kept stays first; the count covers only the two new
  // names, and .b.qlxx sorts before a.qlxx.
  EXPECT_EQ(FindFiles("*.qlxx", tmp.path(), false, list, true), 2);
  EXPECT_EQ(list, (Strings{"kept", tmp / ".b.qlxx", tmp / "a.qlxx"}));
  list.clear();
  // The pattern matches regardless of case, the folder is given without its trailing slash, and
  // false returns names without their folder.
  EXPECT_EQ(FindFiles("*.QLXX", tmp.path().substr(0, tmp.path().size() - 1), false, list, false),
            2);
  EXPECT_EQ(list, (Strings{".b.qlxx", "a.qlxx"}));
}

TEST(FindFiles, RecursiveOrderSkipsHiddenFolders) {
  TempDir tmp;
  tmp.Write("z.csv", "");
  tmp.Write("B/x.csv", "");
  tmp.Write("B/deep/y.csv", "");
  tmp.Write("a/x.csv", "");
  tmp.Write(".hidden/h.csv", "");
  tmp.Write("a/note.txt", "");
  Strings full;
  EXPECT_EQ(FindFiles("*.csv", tmp.path(), true, full, true), 4);
  // A folder's files come before its subfolders, subfolders sort without regard to case (a before
  // B), each one is searched fully before the next, and .hidden is not entered.
  EXPECT_EQ(full, (Strings{tmp / "z.csv", tmp / "a/x.csv", tmp / "B/x.csv", tmp / "B/deep/y.csv"}));
  Strings bare;
  EXPECT_EQ(FindFiles("*.csv", tmp.path(), true, bare, false), 4);
  EXPECT_EQ(bare, (Strings{"z.csv", "x.csv", "x.csv", "y.csv"}));
}

TEST(FindFiles, MissingFolderAndLinkLoops) {
  TempDir tmp;
  Strings list{"x"};
  // A missing folder gives 0 and leaves the list as it was.
  EXPECT_EQ(FindFiles("*.*", tmp / "missing", true, list, true), 0);
  EXPECT_EQ(FindDirs(tmp / "missing", true, list), 0);
  EXPECT_EQ(list, (Strings{"x"}));

  // A link back to a parent must not make the search endless.
  tmp.Write("a/f.txt", "");
  ASSERT_EQ(symlink(tmp.path().c_str(), (tmp / "a/up").c_str()), 0);
  list.clear();
  EXPECT_EQ(FindFiles("*.txt", tmp.path(), true, list, true), 1);
  list.clear();
  // a/up is listed as a folder but not followed, so f.txt is found once and a is not listed again
  // through the link.
  EXPECT_EQ(FindDirs(tmp.path(), true, list), 2);
  EXPECT_EQ(list, (Strings{tmp / "a", tmp / "a/up"}));
}

TEST(FindDirs, ListsFolderBeforeItsSubFolders) {
  TempDir tmp;
  const std::string x = tmp.MakeDir("x");
  tmp.MakeDir("x/a/b");
  tmp.MakeDir("x/C");
  tmp.MakeDir("x/.git/objects");
  tmp.Write("x/file", "");
  Strings list;
  // Each folder comes before its subfolders, .git and plain files are skipped, and without
  // recursion only x's direct subfolders appear, with a trailing slash on x not doubled.
  EXPECT_EQ(FindDirs(x, true, list), 3);
  EXPECT_EQ(list, (Strings{x + "/a", x + "/a/b", x + "/C"}));
  list.clear();
  EXPECT_EQ(FindDirs(x + "/", false, list), 2);
  EXPECT_EQ(list, (Strings{x + "/a", x + "/C"}));
}

TEST(DataFolder, SpecialFolderAndCommonAppDataDir) {
  ProgramData pd("/srv/pd");
  EXPECT_EQ(SpecialFolder(35), "/srv/pd");
  EXPECT_EQ(SpecialFolder(26), "");
  // A trailing slash or backslash separators give the same folder with one trailing slash.
  for (const char* sub : {"Quillon/Stendar", "Quillon/Stendar/", "Quillon\\Stendar"}) {
    EXPECT_EQ(CommonAppDataDir(sub), "/srv/pd/Quillon/Stendar/") << sub;
  }
  EXPECT_EQ(CommonAppDataDir(DataSubDir), "/srv/pd/Quillon/Stendar/");
}

TEST(FileNames, GetAppPathAndFileNameNoExt) {
  const std::string app = GetAppPath();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), '/');
  // The test executable tests_lib must be in the returned folder.
  EXPECT_EQ(access((app + "tests_lib").c_str(), X_OK), 0);

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b.tar.gz", "b.tar"}, {"/a/b", "b"},   {"/a/.cfg", ""},
      {"Main.qlxx", "Main"},    {"/a.d/b", "b"}, {"", ""},
  };
  // Only the last extension is dropped, a name that is only an extension becomes empty, and a dot
  // in a folder name is ignored.
  for (const auto& c : cases) EXPECT_EQ(FileNameNoExt(c.in), c.out) << c.in;
}

TEST(DeleteFileErr, ReturnsPlatformCodes) {
  TempDir tmp;
  const std::string f = tmp.Write("f.txt", "x");
  // By case: 0 on success, 2 once the file is gone, 5 for a folder or a file in a read-only
  // folder, and 3 when the path is empty or part of its folder path is missing or is a file.
  EXPECT_EQ(DeleteFileErr(f), 0);
  EXPECT_EQ(access(f.c_str(), F_OK), -1);
  EXPECT_EQ(DeleteFileErr(f), 2);
  EXPECT_EQ(DeleteFileErr(tmp.MakeDir("d")), 5);  // a folder is not deleted
  const std::string g = tmp.Write("g.txt", "x");
  EXPECT_EQ(DeleteFileErr(g + "/x"), 3);
  EXPECT_EQ(DeleteFileErr(tmp / "nodir/x"), 3);  // a missing folder: path not found
  EXPECT_EQ(DeleteFileErr(tmp / "nodir/deeper/x"), 3);
  EXPECT_EQ(DeleteFileErr(""), 3);
  if (geteuid() != 0) {  // root ignores folder permissions
    const std::string locked = tmp.MakeDir("ro");
    tmp.Write("ro/x", "");
    chmod(locked.c_str(), 0500);
    EXPECT_EQ(DeleteFileErr(locked + "/x"), 5);
    // Write permission is restored so the folder and its file can be removed afterwards.
    chmod(locked.c_str(), 0700);
  }
}
