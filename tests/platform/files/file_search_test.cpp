/*
 * Checks the file-search helpers against fixed cases: MatchesMask tests a name against a wildcard
 * mask ignoring case, non-ASCII letters included, and ListDirectory returns entries sorted
 * ignoring case, marked hidden or folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files/FileSearch.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

// As the cases show, "*.*" also matches a name with no dot, "?" takes exactly one letter such as
// č, and a mask with a folder part matches no bare name.
TEST(FileSearch, MatchesMaskLikeThePlatform) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.qlxx", "*.qlxx", true},
      {"A.QLXX", "*.qlxx", true},
      {"a.qlxxxx", "*.qlxx", false},
      {"a.qlxx.bak", "*.qlxx", false},
      {"noext", "*.*", true},
      {"a.b.c", "*.*", true},
      {".hidden", "*.*", true},
      {"x", "*", true},
      {"readme", "readme.*", true},
      {"readme.txt", "readme.*", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"ŽLUŤ.csv", "žluť.CSV", true},
      {"č.txt", "?.txt", true},
      {"aaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
      {"a.csv", "sub/*.csv", false},
      {"", "*", true},
      {"data.csv", "data.csv", true},
      {"data.csv", "dat.csv", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
  }
}

TEST(FileSearch, ListingIsSortedIgnoringCaseWithKinds) {
  TempDir tmp;
  tmp.Write("b.txt", "");
  tmp.Write("A.txt", "");
  tmp.Write("a.txt", "");
  tmp.Write(".h", "");
  tmp.MakeDir("C");
  ASSERT_EQ(symlink((tmp / "C").c_str(), (tmp / "d-link").c_str()), 0);
  const auto entries = ListDirectory(tmp.path());
  // Six entries, so the dot file is listed while . and .. are not.
  ASSERT_EQ(entries.size(), 6u);
  const char* names[] = {".h", "A.txt", "a.txt", "b.txt", "C", "d-link"};
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].name, names[i]);
  EXPECT_TRUE(entries[0].hidden);
  EXPECT_FALSE(entries[1].hidden);
  EXPECT_FALSE(entries[1].isDir);
  EXPECT_TRUE(entries[4].isDir);
  // The link to folder C counts as a folder.
  EXPECT_TRUE(entries[5].isDir);
  // A missing folder yields an empty list, not an exception.
  EXPECT_TRUE(ListDirectory(tmp / "missing").empty());
}
