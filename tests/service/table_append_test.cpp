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
#include <mutex>
#include <thread>

#include "platform/files/TextFile.h"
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

// A 256 KiB tmpfs at dir/small/, unmounted at the end.
struct TSmallDisk {
  explicit TSmallDisk(testing_support::TempDir& dir) : path(dir.MakeDir("small") + "/") {
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted)
      why = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + ")";
  }
  ~TSmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted = false;
  std::string why;
};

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
  const TSmallDisk disk(dir);
  if (!disk.mounted) GTEST_SKIP() << disk.why << ": the disk-full case is not tried";
  const std::string& small = disk.path;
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

namespace {

TAppendJob Job(const platform::TSafePath& target, const std::string& bytes) {
  TAppendJob job;
  job.target = target;
  job.bytes = bytes;
  return job;
}

}  // namespace

// Jobs appended together: each job's failure is its own, the others' records
// go in whole and in order, one target's fragment is cut once, before the
// first job that writes.
TEST(AppendJobs, EachJobSucceedsOrFailsAlone) {
  testing_support::TempDir dir;
  dir.MakeDir("a");
  dir.MakeDir("b");
  platform::WriteFileBytes(dir / "a/Orders.csv", "old\r\ntorn");
  const platform::TSafePath a = dir / "a/Orders.csv", b = dir / "b/Orders.csv";
  const std::string r1 = "r1\r\n", r2 = "r2\r\n", r3 = "r3\r\n", r4 = "r4\r\n", r5 = "r5\r\n";
  TAppendJob j1 = Job(a, r1), j2 = Job(b, r2), j3 = Job(a, r3), j4 = Job(a, r4), j5 = Job(b, r5);
  std::vector<std::string> seen;
  uint64_t cut = 0;
  j1.before = [&] { seen.push_back("1:" + platform::ReadFileBytes(a.Full())); };
  j1.onCut = [&](uint64_t n) { cut += n; };
  j3.onCut = j1.onCut;
  j3.before = [&] { throw rtl::Exception("no backup"); };
  j4.before = [&] { seen.push_back("4:" + platform::ReadFileBytes(a.Full())); };
  AppendJobs({&j1, &j2, &j3, &j4, &j5});

  EXPECT_FALSE(j1.error || j2.error || j4.error || j5.error);
  ASSERT_TRUE(j3.error);
  EXPECT_THROW(std::rethrow_exception(j3.error), rtl::Exception);
  EXPECT_EQ(platform::ReadFileBytes(a.Full()), "old\r\nr1\r\nr4\r\n");
  EXPECT_EQ(platform::ReadFileBytes(b.Full()), "r2\r\nr5\r\n");  // created by its first job
  EXPECT_EQ(cut, 4u);
  // Each `before` saw the file as the jobs before it left it.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:old\r\ntorn", "4:old\r\nr1\r\n"}));
}

// A job too large for the disk fails alone: the target keeps the jobs
// before and after it, and nothing of it.
TEST(AppendJobs, DiskFullFailsOnlyTheJobThatDoesNotFit) {
  testing_support::TempDir dir;
  const TSmallDisk disk(dir);
  if (!disk.mounted) GTEST_SKIP() << disk.why << ": the disk-full case is not tried";
  const std::string& small = disk.path;
  const platform::TSafePath target = platform::TSafePath(small) / "Orders.csv";
  std::string big;
  for (int i = 0; i < 4000; ++i) big += std::string(98, 'x') + "\r\n";  // 400 KB
  const std::string before = "b1\r\n", after = "b3\r\n";
  TAppendJob j1 = Job(target, before), j2 = Job(target, big), j3 = Job(target, after);
  AppendJobs({&j1, &j2, &j3});
  EXPECT_FALSE(j1.error || j3.error);
  ASSERT_TRUE(j2.error);
  EXPECT_THROW(std::rethrow_exception(j2.error), platform::EFCreateError);
  EXPECT_EQ(platform::ReadFileBytes(small + "Orders.csv"), "b1\r\nb3\r\n");

  // Alone and first on a new file, it leaves no file behind.
  platform::TSafePath fresh = platform::TSafePath(small) / "New.csv";
  TAppendJob j4 = Job(fresh, big);
  AppendJobs({&j4});
  EXPECT_TRUE(j4.error);
  EXPECT_FALSE(fs::exists(small + "New.csv"));
}

// Threads appending at once: every job's records arrive whole and next to
// each other, in the order their `before` ran, and each `before` sees all
// that earlier jobs wrote.
TEST(AppendInTurn, ConcurrentJobsKeepTheirOrder) {
  testing_support::TempDir dir;
  const platform::TSafePath target = dir / "Orders.csv";
  constexpr int kThreads = 8, kJobs = 25, kRecords = 20;
  std::mutex mutex;
  std::vector<std::string> order;  // job names as their `before` ran
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < kJobs; ++j) {
        const std::string name = "t" + std::to_string(t) + "j" + std::to_string(j) + "-";
        std::string bytes;
        for (int r = 0; r < kRecords; ++r) bytes += name + std::to_string(r) + "\r\n";
        TAppendJob job = Job(target, bytes);
        job.before = [&] {
          // The file holds exactly the jobs whose `before` ran earlier.
          std::lock_guard<std::mutex> lock(mutex);
          const std::string now =
              fs::exists(target.Full()) ? platform::ReadFileBytes(target.Full()) : "";
          size_t lines = 0;
          for (size_t i = 0; (i = now.find("\r\n", i)) != std::string::npos; i += 2) ++lines;
          EXPECT_EQ(lines, order.size() * kRecords);
          order.push_back(name);
        };
        AppendInTurn(job);
      }
    });
  for (auto& t : threads) t.join();
  const std::vector<std::string> lines = Lines(platform::ReadFileBytes(target.Full()));
  ASSERT_EQ(lines.size(), size_t{kThreads * kJobs * kRecords});
  for (size_t i = 0; i < order.size(); ++i)
    for (int r = 0; r < kRecords; ++r)
      ASSERT_EQ(lines[i * kRecords + r], order[i] + std::to_string(r));
}
