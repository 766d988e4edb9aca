// "tbl" appends are all or nothing: a crash mid-append, a full disk or a
// fragment already in the target never glue a confirmed record to a torn one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/TextFile.h"
#include "service/TableAppend.h"
#include "service/TableTransfer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class TLines : public TLogObject {
 public:
  void Log(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// A "tbl" request of batch b: n records "b<b>-r<i>-" padded with x.
json::TJsonValue Batch(int b, int n, size_t width = 200) {
  std::string data;
  for (int i = 0; i < n; ++i) {
    std::string rec = "b" + std::to_string(b) + "-r" + std::to_string(i) + "-";
    rec.resize(width, 'x');
    data += rec + "\r\n";
  }
  auto request = json::ParseJson("{\"filename\":\"Orders.csv\",\"count\":" + std::to_string(n) +
                                 ",\"data\":\"\"}");
  request->pairs[2].second.text = data;
  return *request;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "the file ends inside a record";
  return lines;
}

}  // namespace

TEST(RecordBytes, LinesInTheAnsiCodePageEachWithCrLf) {
  struct Case {
    std::string text, bytes;
    size_t lines;
  } cases[] = {
      {"", "", 0},
      {"\n", "\r\n", 1},
      {"a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd\r\n", 4},
      {"a\r\n", "a\r\n", 1},
      {"\r\n\r\n", "\r\n\r\n", 2},
      {"\xC4\x8D", "\xE8\r\n", 1},  // č
  };
  for (const Case& c : cases) {
    size_t lines = 99;
    EXPECT_EQ(RecordBytes(c.text, lines), c.bytes) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(AppendRecords, AFragmentIsCutBackToTheLastLineBreakAndLogged) {
  testing_support::TempDir dir;
  struct Case {
    std::string before, after;
    uint64_t cut;
  } cases[] = {
      {"r1\r\nr2\r\nr3-half", "r1\r\nr2\r\nnew\r\n", 7},
      {"only-half", "new\r\n", 9},
      {"r1\r\n", "r1\r\nnew\r\n", 0},
      {"r1\n", "r1\nnew\r\n", 0},  // a file of another program's line breaks stays
      {"", "new\r\n", 0},
  };
  for (const Case& c : cases) {
    platform::WriteFileBytes(dir / "t.csv", c.before);
    uint64_t cut = 0;
    AppendRecords(dir / "t.csv", "new\r\n", [&](uint64_t n) { cut = n; });
    EXPECT_EQ(dir.Read("t.csv"), c.after) << c.before;
    EXPECT_EQ(cut, c.cut) << c.before;
  }
  // Through "tbl" the cut is logged before the records go in.
  platform::WriteFileBytes(dir / "Orders.csv", "r1\r\nr2-ha");
  TLines log;
  ReceiveTable(Batch(1, 1, 4), dir.path(), dir / "raw.csv", log, "Orders.csv");
  EXPECT_EQ(dir.Read("Orders.csv"), "r1\r\nb1-r\r\n");
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[log.lines.size() - 2],
            "Cut 5 bytes of an unfinished record from " + dir.path() + "Orders.csv");
}

// A child process appends batch after batch and reports each confirmed one;
// it is killed while the target is seen to end inside a record. A further
// upload then finds every confirmed record whole, and nothing glued to the
// torn one.
TEST(AppendRecords, KilledMidAppendThenAFurtherUpload) {
  testing_support::TempDir dir;
  const std::string from = dir.MakeDir("from") + "/";
  const std::string raw = dir.MakeDir("raw") + "/";
  const std::string target = from + "Orders.csv";
  constexpr off_t kRecord = 202;  // 200 characters and CR LF
  int torn = 0;
  for (int round = 0; round < 4; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int base = round * 1000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      TLines log;
      for (int b = base;; ++b) {
        ReceiveTable(Batch(b, 10000), from, raw + std::to_string(b), log, "Orders.csv");
        if (::write(pipeFds[1], &b, sizeof b) != sizeof b) ::_exit(1);
      }
    }
    ::close(pipeFds[1]);
    std::vector<int> confirmed;
    int b;
    ASSERT_EQ(::read(pipeFds[0], &b, sizeof b), static_cast<ssize_t>(sizeof b));
    confirmed.push_back(b);
    // Kill as soon as the file ends inside a record (or after a while).
    struct stat st;
    for (int i = 0; i < 2000000; ++i)
      if (::stat(target.c_str(), &st) == 0 && st.st_size % kRecord != 0) break;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(pipeFds[0], &b, sizeof b) == sizeof b) confirmed.push_back(b);
    ::close(pipeFds[0]);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    torn += st.st_size % kRecord != 0;

    TLines log;
    ReceiveTable(Batch(base + 999, 2), from, raw + "last" + std::to_string(round), log,
                 "Orders.csv");
    const std::vector<std::string> lines = Lines(dir.Read("from/Orders.csv"));
    std::map<int, int> counts;
    for (const std::string& line : lines) {
      // "b<batch>-r<record>-" and x up to 200 characters.
      const size_t dash = line.find("-r"), end = line.find('-', dash + 2);
      ASSERT_TRUE(line.size() == 200u && line[0] == 'b' && end != std::string::npos &&
                  line.find_first_not_of('x', end + 1) == std::string::npos)
          << "torn record: " << line.substr(0, 60);
      ++counts[std::stoi(line.substr(1, dash - 1))];
    }
    for (int c : confirmed) EXPECT_EQ(counts[c], 10000) << "confirmed batch " << c;
    EXPECT_EQ(counts[base + 999], 2);
  }
  // The kill landed inside a record at least once.
  EXPECT_GT(torn, 0);
}

// With the disk full the append fails and the target keeps exactly what it
// had; the next upload that fits succeeds whole.
TEST(AppendRecords, DiskFullLeavesTheTargetAsItWas) {
  testing_support::TempDir dir;
  const std::string small = dir.MakeDir("small") + "/";
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "): the disk-full case is not tried";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  platform::WriteFileBytes(small + "Orders.csv", "old\r\n");
  TLines log;
  try {
    ReceiveTable(Batch(1, 2000), small, dir / "raw1", log, "Orders.csv");  // 400 KB
    ADD_FAILURE() << "the append did not fail";
  } catch (const platform::EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("Orders.csv"), std::string::npos) << e.what();
  }
  EXPECT_EQ(platform::ReadFileBytes(small + "Orders.csv"), "old\r\n");
  ReceiveTable(Batch(2, 2, 10), small, dir / "raw2", log, "Orders.csv");
  EXPECT_EQ(platform::ReadFileBytes(small + "Orders.csv"), "old\r\nb2-r0-xxxx\r\nb2-r1-xxxx\r\n");
}
