/*
 * Checks the path helpers. It covers splitting a path into folder, name and extension, and adding
 * or dropping the trailing slash. It also covers telling a single valid name from a path, testing
 * and creating folders, and locating the common data folder and the running program.
 */
#include "platform/files/Paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

TEST(Paths, NameParts) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
    const char* ext;
    const char* changed;
  } cases[] = {
      {"/a/b.tar.gz", "b.tar.gz", "/a/", ".gz", "/a/b.tar.ini"},
      {"/a/b", "b", "/a/", "", "/a/b.ini"},
      {"/a.d/b", "b", "/a.d/", "", "/a.d/b.ini"},
      {"/a/.cfg", ".cfg", "/a/", ".cfg", "/a/.ini"},
      {"b.", "b.", "", ".", "b.ini"},
      {"Varnek4", "Varnek4", "", "", "Varnek4.ini"},
      {"/a/", "", "/a/", "", "/a/.ini"},
      {"", "", "", "", ".ini"},
  };
  // Each row traces one path through all four helpers. For example, in /a/.cfg the whole name
  // counts as the extension, so changing it leaves /a/.ini. The dot in /a.d/ lies in the folder
  // and never counts as an extension.
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ChangeFileExt(c.path, ".ini"), c.changed) << c.path;
  }
}

TEST(Paths, TrailingDelimiter) {
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/x/"), "/x");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(Paths, IsValidNameAcceptsExactlyOneName) {
  for (const char* good : {"a", "Terminal 1", "a.b", "...", ".hidden", "č"}) {
    EXPECT_TRUE(IsValidName(good)) << good;
  }
  // The empty name, "." and "..", any slash or backslash, and an embedded NUL are refused, so an
  // accepted name never points into another folder. "..." and ".hidden" still pass.
  for (const char* bad : {"", ".", "..", "a/b", "/a", "a/", "..\\x", "a\\b"}) {
    EXPECT_FALSE(IsValidName(bad)) << bad;
  }
  EXPECT_FALSE(IsValidName(std::string_view("a\0b", 3)));
}

TEST(Paths, FoldersAndFiles) {
  TempDir tmp;
  const std::string file = tmp.Write("f.txt", "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(tmp.path()));
  EXPECT_FALSE(FileExists(tmp.path()));
  EXPECT_FALSE(FileExists(tmp / "none"));
  EXPECT_FALSE(FileExists(""));

  EXPECT_TRUE(ForceDirectories(tmp / "a/b/c/"));
  EXPECT_TRUE(DirectoryExists(tmp / "a/b/c"));
  EXPECT_TRUE(ForceDirectories(tmp / "a/b/c"));   // already there
  EXPECT_FALSE(ForceDirectories(file + "/sub"));  // a file stands in the way
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(Paths, CommonAppDataFolderFollowsProgramData) {
  const char* old = getenv("PROGRAMDATA");
  const std::string saved = old ? old : "";
  // The trailing slash is dropped from the variable's value. An empty or unset variable falls back
  // to /var/lib. The saved value is restored at the end so later tests see the environment as
  // before.
  setenv("PROGRAMDATA", "/srv/data/", 1);
  EXPECT_EQ(CommonAppDataFolder(), "/srv/data");
  setenv("PROGRAMDATA", "", 1);
  EXPECT_EQ(CommonAppDataFolder(), "/var/lib");
  unsetenv("PROGRAMDATA");
  EXPECT_EQ(CommonAppDataFolder(), "/var/lib");
  if (old) setenv("PROGRAMDATA", saved.c_str(), 1);
}

TEST(Paths, ProgramFileNameIsThisTest) {
  EXPECT_EQ(ExtractFileName(ProgramFileName()), "tests_platform");
}
