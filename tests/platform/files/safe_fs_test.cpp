#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/files/FileDescriptor.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"
#include "platform/files/TreeOwner.h"
#include "tests/support/AsUser.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

namespace {

// Each case runs once with openat2 and once with the O_NOFOLLOW walk.
class SafeFs : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseNoFollowWalk(GetParam()); }
  void TearDown() override { UseNoFollowWalk(false); }

  TempDir tmp;
  std::string root = tmp.MakeDir("data") + "/";  // the trusted folder
  std::string outside = tmp.MakeDir("outside") + "/";
};

void Link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

}  // namespace

TEST_P(SafeFs, FilesAndFoldersBelowTheRoot) {
  const TSafePath base(root, "");
  ASSERT_TRUE(MakeFoldersBeneath(base / "a/b"));
  EXPECT_TRUE(MakeFoldersBeneath(base / "a/b"));  // there already
  EXPECT_TRUE(FolderBeneath(base / "a/b"));
  EXPECT_FALSE(FileBeneath(base / "a/b"));

  const TSafePath file = base / "a/b/f.txt";
  EXPECT_EQ(file.Full(), root + "a/b/f.txt");
  EXPECT_EQ(file.Name(), "f.txt");
  EXPECT_EQ(file.Parent().Full(), root + "a/b");
  EXPECT_FALSE(FileBeneath(file));
  EXPECT_TRUE(WriteNewBeneath(file, "one"));
  EXPECT_FALSE(WriteNewBeneath(file, "two"));  // the name is taken
  AppendBytesBeneath(file, "+more");
  EXPECT_EQ(ReadBytesBeneath(file), "one+more");
  ::chmod(file.Full().c_str(), 0640);
  WriteAtomicBeneath(file, "new");
  EXPECT_EQ(ReadBytesBeneath(file), "new");
  struct stat st;
  ASSERT_EQ(::stat(file.Full().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // kept by the atomic write

  EXPECT_TRUE(CopyNoReplaceBeneath(file, base / "a/copy"));
  EXPECT_FALSE(CopyNoReplaceBeneath(file, base / "a/copy"));
  EXPECT_TRUE(RenameBeneath(base / "a/copy", base / "a/b/moved"));
  EXPECT_EQ(ReadBytesBeneath(base / "a/b/moved"), "new");
  EXPECT_TRUE(ChmodBeneath(base / "a/b/moved", 0600));

  std::vector<std::string> names;
  for (const DirEntry& e : ListBeneath(base / "a/b")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "moved"}));
  EXPECT_TRUE(UnlinkBeneath(base / "a/b/moved"));
  EXPECT_TRUE(UnlinkBeneath(file));
  EXPECT_TRUE(RemoveFolderBeneath(base / "a/b"));
  EXPECT_EQ(EntryKind(base / "a/b"), TEntryKind::Missing);

  // A missing file reads as the platform's open error.
  EXPECT_THROW(ReadBytesBeneath(base / "none"), EFOpenError);
  EXPECT_THROW(TSafePath(root, "a/../b"), rtl::Exception);
}

// Every operation refuses a link on the way or at the end, and nothing
// outside changes: the outside folder keeps exactly its one file.
TEST_P(SafeFs, LinksAreRefusedAndNothingOutsideIsTouched) {
  const std::string secret = outside + "secret";
  WriteFileBytes(secret, "keep");
  Link(outside, root + "dir");               // a linked folder
  Link(secret, root + "file");               // a linked file
  Link(outside + "new", root + "dangling");  // a link to a name not there yet
  const TSafePath base(root, "");

  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"read through folder", [&] { ReadBytesBeneath(base / "dir/secret"); }},
      {"read linked file", [&] { ReadBytesBeneath(base / "file"); }},
      {"atomic write", [&] { WriteAtomicBeneath(base / "file", "x"); }},
      {"atomic write in folder", [&] { WriteAtomicBeneath(base / "dir/secret", "x"); }},
      {"new file", [&] { WriteNewBeneath(base / "dangling", "x"); }},
      {"new file taken", [&] { WriteNewBeneath(base / "file", "x"); }},
      {"append", [&] { AppendBytesBeneath(base / "file", "x"); }},
      {"append dangling", [&] { AppendBytesBeneath(base / "dangling", "x"); }},
      {"folders", [&] { MakeFoldersBeneath(base / "dir/sub"); }},
      {"file test", [&] { FileBeneath(base / "dir/secret"); }},
      {"folder test", [&] { FolderBeneath(base / "dir"); }},
      {"rename onto link",
       [&] {
         WriteFileBytes(root + "tmp", "x");
         RenameBeneath(base / "tmp", base / "file");
       }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ELinkRefused& e) {
      EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(ReadFileBytes(secret), "keep");
  std::vector<std::string> names;
  for (const DirEntry& e : ListBeneath(TSafePath(outside))) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"secret"});

  // Copies from or to a link copy nothing; listings never enter a link.
  EXPECT_FALSE(CopyNoReplaceBeneath(base / "file", base / "copy"));
  EXPECT_FALSE(CopyNoReplaceBeneath(base / "tmp", base / "dangling"));
  EXPECT_TRUE(ListBeneath(base / "dir").empty());
  for (const DirEntry& e : ListBeneath(base))
    if (e.name == "dir") {
      EXPECT_TRUE(e.isLink && !e.isDir);
    }
  EXPECT_FALSE(ChmodBeneath(base / "file", 0600));
  // Removing a link entry removes the link only.
  EXPECT_TRUE(UnlinkBeneath(base / "file"));
  EXPECT_EQ(ReadFileBytes(secret), "keep");
}

// A file whose rights are set while another program keeps swapping its name
// with a link to a file outside (as fast as the system exchanges names):
// the outside file never changes.
TEST_P(SafeFs, ARightsChangeNeverFollowsALinkSwappedIn) {
  const TSafePath base(root, "");
  tmp.MakeDir("data/Apps");
  const std::string secret = outside + "secret";
  WriteFileBytes(secret, "keep");
  ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
  WriteFileBytes(root + "Apps/file", "x");
  Link(secret, root + "Apps/file.link");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = root + "Apps/file", b = root + "Apps/file.link";
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  for (int i = 0; i < 20000; ++i) {
    ChmodBeneath(base / "Apps/file", (i & 1) != 0 ? 0600 : 0644);
    struct stat st;
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    if ((st.st_mode & 0777) != 0640) {
      stop = true;
      swapper.join();
      FAIL() << "the outside file's rights changed after " << i << " changes";
    }
  }
  stop = true;
  swapper.join();
}

TEST_P(SafeFs, TheMessageNamesTheLink) {
  tmp.MakeDir("data/Apps/Stock");
  Link(outside, root + "Apps/Stock/Images");
  try {
    ReadBytesBeneath(TSafePath(root, "Apps/Stock/Images/a.png"));
    FAIL();
  } catch (const ELinkRefused& e) {
    EXPECT_EQ(std::string(e.what()), "\"" + root + "Apps/Stock/Images\" is a symbolic link, " +
                                         "which is not followed below \"" + root + "\"");
  }
}

namespace {
// The mode, owner and group of an entry (links not followed): "2770 4101:4100".
std::string StateOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
  return text;
}
}  // namespace

// A data folder left by a run as root (folders 755, files 644, the
// database's journal among them) is given to the service's account whole;
// what lies outside, reached by a link or a second name, keeps its owner.
// Every open of a file beneath the root, whatever is built on it: a FIFO
// or a device is refused without waiting, and for root a file with another
// name (a hard link to a root-only file) too, each naming the file and why;
// the thing at the name and the file outside stay as they were.
TEST_P(SafeFs, OnlyARegularFileOfOneNameIsOpened) {
  // An open that waits ends the test program instead of hanging it.
  struct TWatchdog {
    TWatchdog() { ::alarm(240); }
    ~TWatchdog() { ::alarm(0); }
  } watchdog;
  const bool asRoot = ::geteuid() == 0;
  WriteFileBytes(outside + "secret", "TOPSECRET\r\nunfinished");
  ::chmod((outside + "secret").c_str(), 0600);
  const std::string name = root + "T.csv";
  struct TCase {
    const char* what;
    std::function<int()> make;
    const char* reason;
    bool rootOnly;
  };
  const TCase cases[] = {
      {"a FIFO", [&] { return ::mkfifo(name.c_str(), 0666); }, "It is a FIFO", false},
      {"a device", [&] { return ::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
       "It is a device", true},
      {"a hard link", [&] { return ::link((outside + "secret").c_str(), name.c_str()); },
       "It has 2 names (hard links)", true},
  };
  const TSafePath p(root, "T.csv");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !asRoot) continue;
    ASSERT_EQ(c.make(), 0);
    const std::function<void()> uses[] = {
        [&] { ReadBytesBeneath(p); },
        [&] { AppendBytesBeneath(p, "x"); },
        [&] { WriteAtomicBeneath(p, "x"); },
        [&] {
          Fd fd(OpenBeneath(p, O_RDWR | O_TRUNC));
          if (!fd.ok()) RaiseBeneath(p, errno, true);
        },
    };
    for (const auto& use : uses) {
      try {
        use();
        ADD_FAILURE() << "used";
      } catch (const rtl::Exception& e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("\"" + name + "\". " + c.reason), std::string::npos) << why;
      }
    }
    EXPECT_FALSE(CopyNoReplaceBeneath(p, TSafePath(root, "copy")));
    EXPECT_EQ(ReadFileBytes(outside + "secret"), "TOPSECRET\r\nunfinished");
    EXPECT_FALSE(FileExists(root + "copy"));
    ::unlink(name.c_str());
  }
  // A plain file of one name is read; one this process makes is its own.
  ASSERT_TRUE(WriteNewBeneath(p, "a\r\n"));
  AppendBytesBeneath(p, "b\r\n");
  EXPECT_EQ(ReadBytesBeneath(p), "a\r\nb\r\n");
}

// A file replaced by a rename while it is opened (a publisher putting a new
// version in place) is read, old or new, and never taken for one with a
// second name.
TEST_P(SafeFs, AFileReplacedByARenameWhileOpenedIsRead) {
  const TSafePath p(root, "T.csv");
  WriteFileBytes(root + "T.csv", "old\r\n");
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int i = 0; !stop; ++i) {
      const std::string next = root + "next.tmp";
      const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "new\r\n", 5) != 5) ADD_FAILURE() << "cannot write " << next;
      if (fd >= 0) ::close(fd);
      if (::rename(next.c_str(), (root + "T.csv").c_str()) != 0) ADD_FAILURE() << "no rename";
    }
  });
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    try {
      const std::string bytes = ReadBytesBeneath(p);
      if (bytes != "old\r\n" && bytes != "new\r\n") ADD_FAILURE() << bytes;
    } catch (const rtl::Exception& e) {
      if (++refused == 1) ADD_FAILURE() << e.what();
    }
  }
  stop = true;
  publisher.join();
  EXPECT_EQ(refused, 0);
}

TEST_P(SafeFs, GivingATreeChangesItsOwnEntriesOnly) {
  if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
  const uid_t uid = testing_support::kServiceUser.uid;
  const gid_t gid = testing_support::kSharedGroup;
  const std::vector<std::string> folders{"", "Apps", "Clients", "Uploads", "Clients/T1"};
  const std::vector<std::string> files{"clients.abs", "clients.abs-wal", "clients.abs-shm",
                                       "Clients/T1/log.txt"};
  for (const std::string& f : folders) {
    tmp.MakeDir("data/" + f);
    ::chmod((root + f).c_str(), f == "Clients/T1" ? 0700 : 0755);
  }
  for (const std::string& f : files) {
    WriteFileBytes(root + f, "x");
    ::chmod((root + f).c_str(), f == "Clients/T1/log.txt" ? 0600 : 0644);
  }
  WriteFileBytes(outside + "secret", "keep");
  WriteFileBytes(outside + "other", "keep");
  ::chmod((outside + "secret").c_str(), 0600);
  ::chmod((outside + "other").c_str(), 0600);
  Link(outside + "secret", root + "Apps/file-link");
  Link(outside, root + "Clients/folder-link");
  ASSERT_EQ(::link((outside + "other").c_str(), (root + "two-names").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "pipe").c_str(), 0644), 0);
  const std::vector<std::string> untouched{outside,
                                           outside + "secret",
                                           outside + "other",
                                           root + "Apps/file-link",
                                           root + "Clients/folder-link",
                                           root + "pipe"};
  std::vector<std::string> before;
  for (const std::string& p : untouched) before.push_back(StateOf(p));

  const TSafePath data(tmp.path(), "data");
  TGivenTree given = GiveTreeBeneath(data, uid, gid, 02770, 0660);
  EXPECT_TRUE(given.ok) << given.failed << ": " << given.error;
  EXPECT_EQ(given.changed, folders.size() + files.size());
  EXPECT_EQ(given.leftAlone, std::vector<std::string>{root + "two-names"});
  const std::string owner = " " + std::to_string(uid) + ":" + std::to_string(gid);
  for (const std::string& f : folders) EXPECT_EQ(StateOf(root + f), "2770" + owner) << f;
  for (const std::string& f : files) EXPECT_EQ(StateOf(root + f), "660" + owner) << f;
  for (size_t i = 0; i < untouched.size(); ++i)
    EXPECT_EQ(StateOf(untouched[i]), before[i]) << untouched[i];
  given = GiveTreeBeneath(data, uid, gid, 02770, 0660);
  EXPECT_TRUE(given.ok);
  EXPECT_EQ(given.changed, 0u);

  // The folder itself as a link is refused; a missing one gives nothing.
  Link(outside, tmp / "linked");
  given = GiveTreeBeneath(TSafePath(tmp.path(), "linked"), uid, gid, 02770, 0660);
  EXPECT_FALSE(given.ok);
  EXPECT_EQ(given.error, ELOOP);
  EXPECT_EQ(StateOf(outside), before[0]);
  given = GiveTreeBeneath(TSafePath(tmp.path(), "none"), uid, gid, 02770, 0660);
  EXPECT_TRUE(given.ok);
  EXPECT_EQ(given.changed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Resolve, SafeFs, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

namespace {
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : ListDirectory("/proc/self/fd/")) n += e.name != "." && e.name != "..";
  return n;
}
}  // namespace

// Within a root scope every operation starts from the root as first opened
// (one descriptor, closed when the outermost scope ends); outside one, each
// operation opens the root anew and sees a root replaced meanwhile.
TEST_P(SafeFs, ARootScopeKeepsItsRootOpenUntilItEnds) {
  const TSafePath base(root, "");
  const size_t before = OpenDescriptors();
  {
    const TRootScope scope;
    {
      const TRootScope nested;
      ASSERT_TRUE(MakeFoldersBeneath(base / "a"));
      AppendBytesBeneath(base / "a/log.txt", "1");
    }
    AppendBytesBeneath(base / "a/log.txt", "2");
    EXPECT_TRUE(FileBeneath(base / "a/log.txt"));
    EXPECT_EQ(ListBeneath(base / "a").size(), 1u);
    // A file looked at beside the root: through the root kept open.
    struct stat st;
    ASSERT_EQ(::symlink("a/log.txt", (root + "link.txt").c_str()), 0);
    EXPECT_EQ(StatFile(root + "link.txt", &st), 0);  // followed, as stat(2) does
    EXPECT_EQ(st.st_size, 2);
    EXPECT_NE(StatFile(root + "none.txt", &st), 0);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    // The root replaced within the scope: the scope still works on the first.
    ASSERT_EQ(::rename(root.c_str(), (tmp / "old").c_str()), 0);
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    AppendBytesBeneath(base / "a/log.txt", "3");
    EXPECT_EQ(ReadBytesBeneath(TSafePath(tmp / "old/", "a/log.txt")), "123");
    EXPECT_EQ(StatFile(root + "link.txt", &st), 0);
    EXPECT_EQ(st.st_size, 3);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  struct stat st;
  EXPECT_NE(StatFile(root + "link.txt", &st), 0);  // the new root has none
  EXPECT_FALSE(FolderBeneath(base / "a"));         // the new root, opened anew
  AppendBytesBeneath(base / "log.txt", "4");
  EXPECT_EQ(ReadBytesBeneath(base / "log.txt"), "4");
}

TEST(SafeFsAnchored, HighestAnchorHoldingThePath) {
  struct Case {
    std::string path, root, rel;
  } cases[] = {
      {"/d/Apps/Stock/ToTerminal", "/d/", "Apps/Stock/ToTerminal"},
      {"/x/Apps/Stock/", "/x/Apps/", "Stock"},  // a configured apps folder
      {"/d/Apps/Stock/", "/d/", "Apps/Stock"},  // an apps folder in the data folder
      {"/srv/in", "/srv/in/", ""},              // configured elsewhere: taken as it is
      {"/d/../etc", "/d/../etc/", ""},          // ".." is never a name below an anchor
      {"/d", "/d/", ""},
  };
  for (const Case& c : cases) {
    const TSafePath p = Anchored(c.path, {"/d/Apps/", "/d/", "/x/Apps/", ""});
    EXPECT_EQ(p.Root(), c.root) << c.path;
    EXPECT_EQ(p.Rel(), c.rel) << c.path;
  }
}

// Names added below a place are checked one by one; empty parts vanish.
TEST(SafeFsPaths, NamesBelowAPlace) {
  const TSafePath base("/d", "Apps//Stock/");
  EXPECT_EQ(base.Root(), "/d/");
  EXPECT_EQ(base.Rel(), "Apps/Stock");
  const struct {
    TSafePath from;
    const char* names;
    const char* rel;  // nullptr: refused with the message
    const char* message;
  } cases[] = {
      {base, "Images/a.png", "Apps/Stock/Images/a.png", ""},
      {base, "/x//y/", "Apps/Stock/x/y", ""},
      {base, "", "Apps/Stock", ""},
      {TSafePath("/d/", ""), "x", "x", ""},
      {TSafePath("/d/", ""), "", "", ""},
      {base, "x/../y", nullptr, "\"..\" is not a valid name below /d/"},
      {base, "a\\b", nullptr, "\"a\\b\" is not a valid name below /d/"},
      {base, "ok/a\tb", nullptr, "\"a\tb\" is not a valid name below /d/"},
      {TSafePath("/d/", ""), ".", nullptr, "\".\" is not a valid name below /d/"},
      // A place made of a whole path takes its last name unchecked: the
      // first name added below checks it.
      {TSafePath("/d/a.txt"), "x", "a.txt/x", ""},
      {TSafePath("/d/.."), "x", nullptr, "\"..\" is not a valid name below /d/"},
      {TSafePath("/d/..").Parent(), "x", "x", ""},
  };
  for (const auto& c : cases) {
    if (c.rel) {
      const TSafePath p = c.from / c.names;
      EXPECT_EQ(p.Rel(), c.rel) << c.names;
      EXPECT_EQ(p.Root(), "/d/") << c.names;
      EXPECT_EQ(p.Full(), std::string("/d/") + c.rel) << c.names;
      continue;
    }
    try {
      c.from / c.names;
      ADD_FAILURE() << c.names << ": no error";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.names;
    }
  }
}

// A NUL would cut the path where the system reads it: no place is made of one.
TEST(SafeFsPaths, ControlCharactersAreRefusedWherePlacesAreMade) {
  const std::string nul("\0", 1);
  for (const std::string& root :
       {"/d/Apps/Stock" + nul + "/../x/", std::string("/d/\x01/"), std::string("/d/a\x7F/")}) {
    EXPECT_THROW(TSafePath(root, "f"), rtl::Exception) << EscapeControls(root);
    EXPECT_THROW(TSafePath(root + "f"), rtl::Exception) << EscapeControls(root);
    EXPECT_THROW(Anchored(root, {"/d/"}), rtl::Exception) << EscapeControls(root);
  }
  EXPECT_THROW(TSafePath("/d/", "a\nb"), rtl::Exception);
  try {
    TSafePath("/d/A" + nul + "/", "f");
    FAIL();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "\"/d/A\\x00/\" is not a valid path: it holds a control character");
  }
}

// A file system that will not change owners or modes (here a read-only
// mount) fails the tree at its first entry, unless the entries already are
// the account's with the rights it needs (a vfat mounted for the account).
TEST(SafeFsGiving, AFileSystemThatRefusesFailsUnlessTheTreeAlreadyServes) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  const uid_t uid = testing_support::kServiceUser.uid;
  const gid_t gid = testing_support::kSharedGroup;
  TempDir tmp;
  const std::string data = tmp.MakeDir("data");
  WriteFileBytes(data + "/clients.abs", "x");
  ::chmod(data.c_str(), 0755);
  ::chmod((data + "/clients.abs").c_str(), 0644);
  const int status = testing_support::InPrivateMounts([&] {
    if (!testing_support::MountReadOnly(data)) return 2;
    const TGivenTree given = GiveTreeBeneath(TSafePath(tmp.path(), "data"), uid, gid, 02770, 0660);
    EXPECT_FALSE(given.ok);
    EXPECT_EQ(given.failed, data);
    EXPECT_EQ(given.error, EROFS);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  // Owned by the account, the folder 0770 without the set-group-ID bit.
  ASSERT_EQ(::chown(data.c_str(), uid, gid), 0);
  ASSERT_EQ(::chown((data + "/clients.abs").c_str(), uid, gid), 0);
  ::chmod(data.c_str(), 0770);
  ::chmod((data + "/clients.abs").c_str(), 0660);
  EXPECT_EQ(testing_support::InPrivateMounts([&] {
              if (!testing_support::MountReadOnly(data)) return 2;
              const TGivenTree given =
                  GiveTreeBeneath(TSafePath(tmp.path(), "data"), uid, gid, 02770, 0660);
              EXPECT_TRUE(given.ok) << given.failed;
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);
}

// A settings file rewritten whole by root (the console run as root) or by a
// console user stays the service's: its owner, group and rights are kept as
// far as the writer may give them.
TEST(SafeFsRewrite, AWholeRewriteKeepsTheFilesOwnerGroupAndRights) {
  if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << "needs root";
  TempDir tmp;
  const std::string folder = tmp.path() + "shared/";
  ASSERT_TRUE(testing_support::MakeSharedFolder(folder));
  using TWrite = std::function<void(const std::string& name, std::string_view bytes)>;
  const std::vector<std::pair<const char*, TWrite>> writers = {
      {"whole-file write", [&](const std::string& name,
                               std::string_view bytes) { WriteFileAtomic(folder + name, bytes); }},
      {"write beneath", [&](const std::string& name, std::string_view bytes) {
         WriteAtomicBeneath(TSafePath(folder, "") / name, bytes);
       }}};
  const auto& service = testing_support::kServiceUser;
  // The service's account, whose files root keeps.
  SetFileAccount(service.uid, testing_support::kSharedGroup);
  for (const auto& [what, write] : writers) {
    SCOPED_TRACE(what);
    const std::string file = folder + "Stendar4.ini";
    ASSERT_EQ(testing_support::RunAs(service,
                                     [&] {
                                       WriteFileBytes(file, "[Settings]\r\n");
                                       return ::chmod(file.c_str(), 0660);
                                     }),
              0);
    struct stat st;
    // Root keeps everything.
    write("Stendar4.ini", "[Settings]\r\nPort=8061\r\n");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, service.uid);
    EXPECT_EQ(st.st_gid, testing_support::kSharedGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    // A console user in the group keeps the group and the rights.
    EXPECT_EQ(testing_support::RunAs(testing_support::kConsoleUser,
                                     [&] {
                                       write("Stendar4.ini", "[Settings]\r\nPort=8062\r\n");
                                       return 0;
                                     }),
              0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testing_support::kConsoleUser.uid);
    EXPECT_EQ(st.st_gid, testing_support::kSharedGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(ReadFileBytes(file), "[Settings]\r\nPort=8062\r\n");
    ::unlink(file.c_str());
  }
}

// A file put in place for an account replaces a link at its name without
// following it, never replaces a folder, never goes through a link on the
// way, and leaves no temporary file whatever happens; folders made for the
// account are its own, those already there keep their owner.
TEST(SafeFsPutFor, NoLinkIsFollowedAndNothingIsLeftBehind) {
  TempDir tmp;
  const std::string victim = tmp.Write("victim", "v");
  tmp.MakeDir("d/sub");
  tmp.MakeDir("elsewhere");
  ASSERT_EQ(::symlink(victim.c_str(), (tmp / "d/f").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "l").c_str()), 0);
  const TSafePath root(tmp.path(), "");
  const uid_t keep = static_cast<uid_t>(-1);
  const gid_t keepGroup = static_cast<gid_t>(-1);
  PutFileFor(root / "d/f", "new", keep, keepGroup, 0640);
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "d/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(tmp / "d/f"), "new");
  EXPECT_EQ(ReadFileBytes(victim), "v");
  EXPECT_THROW(PutFileFor(root / "d/sub", "x", keep, keepGroup, 0640), EFCreateError);
  for (const bool walk : {false, true}) {
    UseNoFollowWalk(walk);
    EXPECT_THROW(PutFileFor(root / "l/f", "x", keep, keepGroup, 0640), ELinkRefused) << walk;
    EXPECT_THROW(MakeFoldersFor(root / "l/x", keep, keepGroup, 0750), ELinkRefused) << walk;
  }
  UseNoFollowWalk(false);
  EXPECT_EQ(ListBeneath(root / "d").size(), 2u);  // f and sub: no temporary file
  EXPECT_TRUE(ListBeneath(root / "elsewhere").empty());
  if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << "needs root to give folders away";
  const auto& account = testing_support::kServiceUser;
  ASSERT_TRUE(MakeFoldersFor(root / "d/a/b", account.uid, testing_support::kSharedGroup, 02770));
  for (const char* made : {"d/a", "d/a/b"}) {
    ASSERT_EQ(::stat((tmp / made).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account.uid) << made;
    EXPECT_EQ(st.st_gid, testing_support::kSharedGroup) << made;
    EXPECT_EQ(st.st_mode & 07777, 02770u) << made;
  }
  ASSERT_EQ(::stat((tmp / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // there already: left as it is
  PutFileFor(root / "d/a/b/p", "p", account.uid, testing_support::kSharedGroup, 0660);
  ASSERT_EQ(::stat((tmp / "d/a/b/p").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account.uid);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}
