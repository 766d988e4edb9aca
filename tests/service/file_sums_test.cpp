// The per-version cache of checksums and line indexes behind "csv" and
// FileMD5: a changed or replaced file is never answered from an older
// version, a chunk never mixes two versions, and the cache stays bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/Crypto.h"
#include "platform/http/JsonValue.h"
#include "service/FileSums.h"
#include "service/ServerJson.h"
#include "service/TableTransfer.h"
#include "tests/support/HeapUse.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace {

using Lines = std::vector<std::string>;

class TNoLog : public TLogObject {
 public:
  void Log(const std::string&) override {}
};

Lines Numbered(const std::string& prefix, int n) {
  Lines lines;
  for (int i = 0; i < n; ++i) lines.push_back(prefix + std::to_string(1000 + i));
  return lines;
}

std::string Crlf(const Lines& lines, size_t from = 0, size_t to = std::string::npos) {
  std::string text;
  for (size_t i = from; i < lines.size() && i < to; ++i) text += lines[i] + "\r\n";
  return text;
}

// A file time is taken from a coarse clock: waiting a little lets the cache
// keep a file just written.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

struct TChunk {
  std::string data, checksum;
  int count = 0, next = 0;
};

TChunk Chunk(const std::string& folder, int offset, int32_t limit) {
  auto request =
      json::ParseJson("{\"filename\":\"T.csv\",\"offset\":" + std::to_string(offset) + "}");
  TJsonObject response;
  TNoLog log;
  SendTableChunk(*request, response, folder, log, true, limit, "", folder + "Uploads/",
                 TJsonRule::String2);
  auto a = json::ParseJson(response.ToString());
  return {a->Get("data")->Value(), a->Get("filechecksum")->Value(),
          std::stoi(a->Get("count")->Value()), std::stoi(a->Get("offset")->Value())};
}

// What a chunk of these lines must be, by the rule: lines from `offset` on
// until their characters plus two each pass the limit.
TChunk Expected(const Lines& lines, int offset, int32_t limit) {
  TChunk c;
  c.checksum = crypto::Md5Hex(Crlf(lines));
  int64_t sum = 0;
  for (size_t i = static_cast<size_t>(offset); i < lines.size(); ++i) {
    c.data += lines[i] + "\r\n";
    ++c.count;
    sum += static_cast<int64_t>(lines[i].size()) + 2;
    if (sum > limit) {
      c.next = offset + c.count;
      break;
    }
  }
  return c;
}

void ExpectSame(const TChunk& got, const TChunk& want, const std::string& what) {
  EXPECT_EQ(got.checksum, want.checksum) << what;
  EXPECT_EQ(got.data, want.data) << what;
  EXPECT_EQ(got.count, want.count) << what;
  EXPECT_EQ(got.next, want.next) << what;
}

// Replaces the file under a new inode, as an export tool writing aside does.
void ReplaceByRename(const testing_support::TempDir& dir, const std::string& text) {
  dir.Write("next.tmp", text);
  ASSERT_EQ(std::rename((dir / "next.tmp").c_str(), (dir / "T.csv").c_str()), 0);
}

}  // namespace

// Between two chunk requests the table is replaced, written over in place
// with the same size, or grown; the cache may or may not hold the first
// version (written just before, or long enough ago). The second chunk always
// comes whole from the new version with that version's checksum.
TEST(FileSums, ATableChangedBetweenTwoChunksAnswersTheNewVersion) {
  const Lines v1 = Numbered("a", 40), sameSize = Numbered("b", 40), longer = Numbered("cc", 60);
  const int32_t limit = 60;  // 7 + 2 characters per line of v1: 7 lines a chunk
  for (bool settled : {false, true}) {
    for (int change = 0; change < 3; ++change) {
      testing_support::TempDir dir;
      dir.Write("T.csv", Crlf(v1));
      if (settled) Settle();
      ExpectSame(Chunk(dir.path(), 0, limit), Expected(v1, 0, limit), "first");
      const Lines& v2 = change == 2 ? longer : sameSize;
      if (change == 0) ReplaceByRename(dir, Crlf(v2));
      if (change >= 1) dir.Write("T.csv", Crlf(v2));  // in place: same inode
      if (settled) Settle();
      const std::string what =
          "settled " + std::to_string(settled) + ", change " + std::to_string(change);
      ExpectSame(Chunk(dir.path(), 7, limit), Expected(v2, 7, limit), what);
      ExpectSame(Chunk(dir.path(), 35, limit), Expected(v2, 35, limit), what);
    }
  }
}

// A writer keeps replacing the table while chunks are asked for: each answer
// is one version's chunk with that version's checksum, never a mix.
TEST(FileSums, ChunksAskedWhileTheTableIsReplacedNeverMixVersions) {
  testing_support::TempDir dir;
  const Lines versions[] = {Numbered("a", 300), Numbered("bbb", 250), Numbered("c", 300)};
  const int32_t limit = 100;
  dir.Write("T.csv", Crlf(versions[0]));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop; ++i) {
      ReplaceByRename(dir, Crlf(versions[i % 3]));
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 0 ? 15 : 1));
    }
  });
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    const int offset = (round * 37) % 260;
    const TChunk got = Chunk(dir.path(), offset, limit);
    bool matched = false;
    for (const Lines& v : versions) {
      const TChunk want = Expected(v, offset, limit);
      if (got.checksum != want.checksum) continue;
      matched = true;
      ExpectSame(got, want, "round " + std::to_string(round));
    }
    EXPECT_TRUE(matched) << "checksum of no version: " << got.checksum;
    checked += matched;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(checked, 400);
}

// Many tables through a small cache: it never holds more than its bound, and
// what it dropped is read again correctly.
TEST(FileSums, TheCacheStaysWithinItsBoundUnderManyTables) {
  TFileSumCache& cache = FileSums();
  cache.Clear();
  // Room for two small tables' entries (an index costs by the file's size).
  const size_t bound = 1024;
  cache.SetCapacity(bound);
  testing_support::TempDir dir;
  std::vector<Lines> tables;
  for (int t = 0; t < 40; ++t) {
    tables.push_back(Numbered("t" + std::to_string(t) + "-", 200 + t));
    dir.Write("f" + std::to_string(t) + "/T.csv", Crlf(tables.back()));
  }
  Settle();
  for (int pass = 0; pass < 2; ++pass) {
    for (int t = 0; t < 40; ++t) {
      const std::string folder = dir / ("f" + std::to_string(t) + "/");
      ExpectSame(Chunk(folder, 5, 50), Expected(tables[t], 5, 50), "table " + std::to_string(t));
      EXPECT_LE(cache.Bytes(), bound);
    }
  }
  EXPECT_GT(cache.Count(), 0u);
  EXPECT_LT(cache.Count(), 40u);  // the oldest were dropped
  // One table whose index is larger than the whole cache (a file of 3 MiB)
  // is answered and not kept.
  const Lines big = Numbered("big", 300000);
  dir.Write("big/T.csv", Crlf(big));
  Settle();
  cache.Clear();
  ExpectSame(Chunk(dir / "big/", 299990, 50), Expected(big, 299990, 50), "big");
  EXPECT_LE(cache.Bytes(), bound);
  EXPECT_EQ(cache.Count(), 0u);
  cache.SetCapacity(256u << 20);
  cache.Clear();
}

namespace {

using testing_support::SetModified;

std::string WholeChunk(const std::string& folder, int offset, int32_t limit, TJsonRule rule,
                       TLogObject& log) {
  auto request =
      json::ParseJson("{\"filename\":\"T.csv\",\"offset\":" + std::to_string(offset) + "}");
  TJsonObject response;
  SendTableChunk(*request, response, folder, log, true, limit, "", folder + "Uploads/", rule);
  return response.ToString();
}

class TFailingLog : public TLogObject {
 public:
  void Log(const std::string& text) override {
    if (text.rfind("Send ", 0) == 0) throw rtl::Exception("Cannot write to the log");
  }
};

}  // namespace

// A chunk sent from the line index (read in pieces, escaped in runs) is the
// chunk read line by line from the file: every kind of line break, a last
// line without one, characters that are escaped, ANSI and UTF-8 text with a
// malformed line, lines across pieces and one longer than a piece.
TEST(FileSums, AChunkFromTheIndexIsTheChunkReadLineByLine) {
  std::string body = "a/b\\c\"d\r\n\r\ntab\there\x0B\x01\rlone LF\n\r\r\nmixed\n";
  for (int i = 0; i < 40; ++i)
    body += std::string(20000 + i, static_cast<char>('a' + i % 26)) + "\r\n";
  body += std::string(600000, 'L') + "\n";
  for (int i = 0; i < 2000; ++i) body += "row " + std::to_string(i) + (i % 7 ? "\r\n" : "\n");
  const std::string files[] = {
      "\xE8\xE9 ansi " + body + "\x9A\xE8 end",
      "\xEF\xBB\xBF\xC4\x8D utf8 " + body + "bad \xFF\xFE line\r\n" + body + "\xC5\xBE end",
  };
  struct Case {
    int offset;
    int32_t limit;
  } cases[] = {{0, 1 << 30}, {0, 300000}, {5, 700000}, {30, 1 << 30}, {44, 100}, {2000, 50}};
  for (const std::string& bytes : files) {
    testing_support::TempDir dir;
    const std::string file = dir.Write("T.csv", bytes);
    // Modified in the future where the modification time counts, the file
    // is never taken for a settled version: it is read line by line.
    const TStampsOverride fine(TStamps::Fine);
    SetModified(file, 3600);
    FileSums().Clear();
    std::vector<std::string> byLines;
    TNoLog log;
    for (TJsonRule rule : {TJsonRule::String2, TJsonRule::String3})
      for (const Case& c : cases)
        byLines.push_back(WholeChunk(dir.path(), c.offset, c.limit, rule, log));
    EXPECT_EQ(FileSums().Count(), 0u);
    SetModified(file, -3600);
    Settle();
    size_t i = 0;
    for (TJsonRule rule : {TJsonRule::String2, TJsonRule::String3})
      for (const Case& c : cases)
        EXPECT_EQ(WholeChunk(dir.path(), c.offset, c.limit, rule, log), byLines[i++])
            << c.offset << "/" << c.limit << " rule " << static_cast<int>(rule);
    EXPECT_EQ(FileSums().Count(), 1u);  // the index served them
  }
}

namespace {

// Where each line of a table's bytes starts (its mark of UTF-8 skipped): a
// line ends at CR LF, CR or LF, and a last line break adds no line.
std::vector<size_t> LineStarts(const std::string& bytes) {
  std::vector<size_t> starts;
  size_t p = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (p < bytes.size()) {
    starts.push_back(p);
    const size_t brk = bytes.find_first_of("\r\n", p);
    if (brk == std::string::npos) break;
    p = brk + 1 + (bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n');
  }
  return starts;
}

// Offsets to ask a chunk from: the first line, the lines around the first
// line start at or after every `step` bytes (where an index of the table may
// hold a mark), the last lines and beyond them.
std::vector<int> OffsetsAroundEvery(const std::string& bytes, size_t step) {
  const std::vector<size_t> starts = LineStarts(bytes);
  const int lines = static_cast<int>(starts.size());
  std::set<int> offsets{0, 1, lines - 1, lines, lines + 5};
  for (size_t at = step; at < bytes.size(); at += step) {
    const int line =
        static_cast<int>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
    for (int d = -1; d <= 2; ++d) offsets.insert(line + d);
  }
  std::erase_if(offsets, [](int o) { return o < 0; });
  return {offsets.begin(), offsets.end()};
}

// Each chunk of the table file T.csv in `dir`, read line by line (the file
// stamped an hour ahead is no settled version and has no index), then from
// its index: the same answers, byte for byte, from one kept index.
void ExpectIndexedChunksAsReadLineByLine(const testing_support::TempDir& dir,
                                         const std::vector<int>& offsets,
                                         const std::vector<int32_t>& limits) {
  const std::string file = dir / "T.csv";
  const TStampsOverride fine(TStamps::Fine);
  SetModified(file, 3600);
  FileSums().Clear();
  TNoLog log;
  std::vector<std::string> byLines;
  for (int32_t limit : limits)
    for (int offset : offsets)
      byLines.push_back(WholeChunk(dir.path(), offset, limit, TJsonRule::String2, log));
  EXPECT_EQ(FileSums().Count(), 0u);
  SetModified(file, -3600);
  Settle();
  size_t i = 0;
  for (int32_t limit : limits)
    for (int offset : offsets)
      EXPECT_EQ(WholeChunk(dir.path(), offset, limit, TJsonRule::String2, log), byLines[i++])
          << offset << "/" << limit;
  EXPECT_EQ(FileSums().Count(), 1u);
}

}  // namespace

// A table of 3 MiB of lines of one character or none: its index costs the
// cache a few bytes per 64 KiB of the file, not per line, and its chunks are
// those read line by line.
TEST(FileSums, ATableOfTinyLinesKeepsAnIndexBoundedByItsSize) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < (3u << 20); ++i) {
    if (i % 5) bytes += static_cast<char>('a' + i % 26);
    bytes += i % 7 ? "\n" : "\r\n";
  }
  testing_support::TempDir dir;
  dir.Write("T.csv", bytes);
  // Around every 16th entry of the index: every one would take long when read line by line.
  const std::vector<int> offsets = OffsetsAroundEvery(bytes, 16 * kTableMarkBytes);
  ExpectIndexedChunksAsReadLineByLine(dir, offsets, {50, 300000});
  EXPECT_LE(FileSums().Bytes(), 1024 + bytes.size() / 1024);
}

// Chunks from every place an index entry may be: within a line longer than
// the index's step, one longer than a block read, among tiny lines and empty
// ones, at a CR LF cut by a block read or by the index's step (also ending
// a line across an entry's place), after a CR alone, and a last line
// without a line break, in ANSI and in UTF-8 with a malformed line.
TEST(FileSums, ChunksAroundTheIndexsEntriesAreTheChunksReadLineByLine) {
  const auto tiny = [](std::string& body, int lines) {
    static const char* const kBreaks[] = {"\r\n", "\n", "\r"};
    for (int i = 0; i < lines; ++i) {
      body += (i % 4 == 0 ? "" : i % 4 == 1 ? "x" : i % 4 == 2 ? "\xE8" : "/\"");
      body += kBreaks[i % 3];
    }
  };
  // A line up to a CR LF whose LF is the first byte at a multiple of `step`.
  const auto crLfAcross = [](std::string& body, size_t step) {
    const size_t cut = (body.size() / step + 1) * step;
    body += std::string(cut - 1 - body.size(), 'p') + "\r\nafter the cut\r\n";
  };
  const auto table = [&](std::string body, const std::string& last) {
    body += std::string(150000, 'L') + "\r\n";
    tiny(body, 5000);
    crLfAcross(body, 256 * 1024);
    body += std::string(300000, 'M') + "\r";
    tiny(body, 10000);
    crLfAcross(body, kTableMarkBytes);
    tiny(body, 10000);
    return body + last;
  };
  const std::string files[] = {
      table("", "last"),
      table("\xEF\xBB\xBF", "bad \xFF\xFE line\r\n\xC5\xBE last"),
  };
  for (const std::string& bytes : files) {
    testing_support::TempDir dir;
    dir.Write("T.csv", bytes);
    ExpectIndexedChunksAsReadLineByLine(dir, OffsetsAroundEvery(bytes, kTableMarkBytes),
                                        {1, 5000, 1 << 20});
  }
}

// The log fails after the chunk went into the answer: the answer keeps none
// of it, whether the chunk came from the index or line by line.
TEST(FileSums, AFailureAfterTheChunkLeavesNoPairOfIt) {
  const TStampsOverride fine(TStamps::Fine);  // a modification time ahead is never settled
  testing_support::TempDir dir;
  const std::string file = dir.Write("T.csv", Crlf(Numbered("x", 500)));
  for (int modified : {3600, -3600}) {
    SetModified(file, modified);
    Settle();
    auto request = json::ParseJson("{\"filename\":\"T.csv\",\"offset\":3}");
    TJsonObject response;
    response.AddString("before", "1");
    TFailingLog log;
    EXPECT_THROW(SendTableChunk(*request, response, dir.path(), log, true, 100, "",
                                dir.path() + "Uploads/", TJsonRule::String2),
                 rtl::Exception);
    EXPECT_EQ(response.ToString(), "{\"before\":\"1\"}") << modified;
  }
}

// FileMD5 answers from the cache only for the same version of the file.
TEST(FileSums, FileMD5FollowsEveryChangeOfTheFile) {
  testing_support::TempDir dir;
  const std::string file = dir.Write("img.png", "first");
  Settle();
  EXPECT_EQ(FileMD5(file), crypto::Md5Hex("first"));
  EXPECT_EQ(FileMD5(file), crypto::Md5Hex("first"));  // from the cache
  dir.Write("img.png", "other");                      // same size, in place
  EXPECT_EQ(FileMD5(file), crypto::Md5Hex("other"));
  Settle();
  ReplaceByRename(dir, "third!");
  ASSERT_EQ(std::rename((dir / "T.csv").c_str(), file.c_str()), 0);
  EXPECT_EQ(FileMD5(file), crypto::Md5Hex("third!"));
  // The cached sum of a table serves FileMD5 and the other way round.
  dir.Write("T.csv", "x;y\r\n");
  Settle();
  EXPECT_EQ(FileMD5(dir / "T.csv"), crypto::Md5Hex("x;y\r\n"));
  EXPECT_EQ(Chunk(dir.path(), 0, 10).checksum, crypto::Md5Hex("x;y\r\n"));
}

// Many callers asking at once for the sum of a version not yet kept: one
// reads the file, the others wait for it, and all get the same sum.
TEST(FileSums, CallersArrivingTogetherShareOneReading) {
  testing_support::TempDir dir;
  const std::string file = dir.Write("big.csv", std::string(4 << 20, 'x'));
  Settle();
  const size_t before = FileSums().Md5Reads();
  constexpr int kCallers = 16;
  std::vector<std::string> sums(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      sums[i] = FileSums().Md5(fd).value_or("failed");
      ::close(fd);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(FileSums().Md5Reads(), before + 1);
  for (const std::string& s : sums) EXPECT_EQ(s, crypto::Md5Hex(std::string(4 << 20, 'x')));
}

using testing_support::WaitFor;

// A turn on a version is one at a time: trying while another holds it
// answers at once with nothing, a taker waits; once it is let go with
// nothing handed on, the waiting taker is let go with nothing too (to look
// at its file again), and then a try takes it.
TEST(VersionTurns, TryingWhileAnotherReadsDoesNotWait) {
  TVersionTurns<int> turns;
  const TFileIdentity one{1, 2, 3, {4}, {5}}, other{1, 2, 3, {4}, {6}};
  std::optional<TVersionTurns<int>::TTurn> held(turns.Take(one));
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(turns.TryTake(one).has_value());
  EXPECT_TRUE(turns.TryTake(other).has_value());
  std::atomic<bool> taken{false}, letGo{false};
  std::thread waiter([&] {
    letGo = !turns.Take(one).has_value();
    taken = true;
  });
  ASSERT_TRUE(WaitFor([&] { return turns.Waiting(one) == 1; }));
  EXPECT_FALSE(taken);
  held.reset();
  waiter.join();
  EXPECT_TRUE(letGo);
  EXPECT_EQ(turns.Waiting(one), 0u);
  EXPECT_TRUE(turns.TryTake(one).has_value());
}

// What a turn's holder hands on goes to every caller that waited on that
// turn, and to nobody later: the next caller takes a turn of its own. When
// the holder hands on nothing, its waiters are let go; taking the turn
// again, one holds it and what it hands on goes to the rest.
TEST(VersionTurns, WaitersTakeWhatTheTurnTheyWaitedOnMade) {
  using Turns = TVersionTurns<std::string>;
  Turns turns;
  const TFileIdentity id{1, 2, 3, {4}, {5}};
  for (bool holderShares : {true, false}) {
    std::optional<Turns::TTurn> held(turns.Take(id));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->Made(), nullptr);
    constexpr int kWaiters = 8;
    std::vector<std::string> got(kWaiters);
    std::atomic<int> letGo{0}, done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
      waiters.emplace_back([&, i] {
        for (;;) {
          auto turn = turns.Take(id);
          if (!turn) {
            ++letGo;
            continue;
          }
          if (auto made = turn->Made()) {
            got[i] = *made;
            ++done;
            return;
          }
          got[i] = "held";
          // Shared once every other caller waits on this turn or is done (a
          // caller let go just as the turn before ended may come after it).
          EXPECT_TRUE(WaitFor(
              [&] { return turns.Waiting(id) + static_cast<size_t>(done) == kWaiters - 1; }));
          turn->Share(std::make_shared<const std::string>("second"));
          ++done;
          return;
        }
      });
    ASSERT_TRUE(WaitFor([&] { return turns.Waiting(id) == kWaiters; }));
    if (holderShares) held->Share(std::make_shared<const std::string>("first"));
    held.reset();
    for (auto& t : waiters) t.join();
    const auto count = [&](const std::string& s) { return std::count(got.begin(), got.end(), s); };
    if (holderShares) {
      EXPECT_EQ(count("first"), kWaiters);
      EXPECT_EQ(letGo, 0);
    } else {
      // Those not yet woken when the next turn handed on its text take it.
      EXPECT_GE(letGo, 1);
      EXPECT_GE(count("held"), 1);
      EXPECT_EQ(count("held") + count("second"), kWaiters);
    }
    EXPECT_EQ(turns.Take(id)->Made(), nullptr);  // nothing is handed on beyond them
  }
}

// Many callers asking at once for the sum of a version stamped ahead of the
// clock where the modification time counts (never kept): the turn's one
// reading is handed to those that waited on it, not read again by each in
// turn.
TEST(FileSums, CallersOfAVersionTooNewToKeepShareTheTurnsReading) {
  const TStampsOverride fine(TStamps::Fine);
  testing_support::TempDir dir;
  const std::string bytes(16 << 20, 'n');
  const std::string file = dir.Write("new.csv", bytes);
  SetModified(file, 3600);
  const size_t before = FileSums().Md5Reads();
  constexpr int kCallers = 16;
  std::vector<std::string> sums(kCallers);
  std::vector<std::thread> threads;
  std::latch start(kCallers);
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      start.arrive_and_wait();
      sums[i] = FileSums().Md5(fd).value_or("failed");
      ::close(fd);
    });
  for (auto& t : threads) t.join();
  // One reading per turn: the callers arrive within the first one's time;
  // a few held up past it take a turn or two more, never one each.
  EXPECT_GE(FileSums().Md5Reads() - before, 1u);
  EXPECT_LE(FileSums().Md5Reads() - before, 3u);
  for (const std::string& s : sums) EXPECT_EQ(s, crypto::Md5Hex(bytes));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_FALSE(FileSums().KeptMd5(IdentityOf(st)));
}

// Files stamped far from now (utimensat; ext4 stores 1901 to 2446, tmpfs
// any time): each reads as its own time, without overflow (which stops the
// sanitizer build), and its sum is kept as for any version: by its real
// change time where the kernel sets it, else only when both times are past.
TEST(FileSums, FilesStampedFarFromNowReadAsTheirTimes) {
  testing_support::TempDir dir;
  const struct {
    const char* when;
    int64_t sec;
  } rows[] = {
      {"2300-01-01", 10413792000}, {"1902-01-01", -2145916800}, {"1500-01-01", -14831769600}};
  for (const auto& row : rows) {
    const std::string bytes = std::string("stamped ") + row.when;
    const std::string file = dir.Write(std::string(row.when) + ".lbl", bytes);
    if (!testing_support::SetModifiedTo(file, row.sec)) {
      std::printf("%s: not stored by this file system, left out\n", row.when);
      continue;
    }
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(IdentityOf(st).modified, (TFileTime{row.sec, 0})) << row.when;
    Settle();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool kept = StampsOf(fd) == TStamps::Local || row.sec < ::time(nullptr);
    const size_t before = FileSums().Md5Reads();
    EXPECT_EQ(FileSums().Md5(fd), crypto::Md5Hex(bytes)) << row.when;
    EXPECT_EQ(FileSums().Md5(fd), crypto::Md5Hex(bytes)) << row.when;
    EXPECT_EQ(FileSums().Md5Reads() - before, kept ? 1u : 2u) << row.when;
    ::close(fd);
  }
}

// A cache bounded by bytes counts what its entries take from the heap: the
// entry with its counts, what it holds, the cache's list and map nodes and
// buckets. Filled with many entries of one kind, what it counts is what the
// heap gave it (less what it gives back when dropped), within a tenth.
TEST(FileSums, TheCachesCountWhatTheirEntriesTake) {
  testing_support::TempDir dir;
  constexpr int kFiles = 2000;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(dir.Write("f" + std::to_string(i) + ".csv", "a;" + std::to_string(i) + "\r\n"));
  Settle();
  const auto eachFile = [&](const std::function<void(int fd)>& use) {
    for (const std::string& file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      use(fd);
      ::close(fd);
    }
  };
  struct Kind {
    const char* what;
    std::function<void(int fd)> keep;  // keeps one entry for the file
    std::function<size_t()> bytes, count;
    std::function<void()> drop;
  };
  std::unique_ptr<TFileSumCache> sums;
  std::unique_ptr<TVersionTexts> texts;
  const std::string line(100, 't');
  TFileIdentity id;
  const Kind kinds[] = {
      {"sums alone", [&](int fd) { sums->Md5(fd); }, [&] { return sums->Bytes(); },
       [&] { return sums->Count(); }, [&] { sums.reset(); }},
      {"table indexes", [&](int fd) { sums->Table(fd, "T.csv", id); },
       [&] { return sums->Bytes(); }, [&] { return sums->Count(); }, [&] { sums.reset(); }},
      {"texts",
       [&](int fd) { texts->Get(fd, *IdentityOf(fd), {1}, [&] { return std::optional(line); }); },
       [&] { return texts->Bytes(); }, [&] { return texts->Count(); }, [&] { texts.reset(); }},
      {"short texts",
       [&](int fd) {
         texts->Get(fd, *IdentityOf(fd), {2}, [] { return std::optional<std::string>("ab"); });
       },
       [&] { return texts->Bytes(); }, [&] { return texts->Count(); }, [&] { texts.reset(); }},
  };
  for (const Kind& kind : kinds) {
    sums = std::make_unique<TFileSumCache>(256u << 20);
    texts = std::make_unique<TVersionTexts>(256u << 20);
    testing_support::THeapUse heap;
    eachFile(kind.keep);
    ASSERT_EQ(kind.count(), static_cast<size_t>(kFiles)) << kind.what;
    const int64_t filled = heap.Grown();
    const auto counted = static_cast<int64_t>(kind.bytes());
    kind.drop();
    const int64_t taken = filled - heap.Grown();
    EXPECT_NEAR(counted, taken, taken / 10) << kind.what;
    std::printf("%s: %.0f bytes counted, %.0f taken per entry\n", kind.what,
                static_cast<double>(counted) / kFiles, static_cast<double>(taken) / kFiles);
    sums.reset();
    texts.reset();
  }
}

// A reading is kept only where the file system's stamps prove the version
// was written before it began: a stamp before the reading's start where
// stamps are fine; two seconds before for whole-second stamps and coarse
// steps (an exFAT stamp, cut to 10 ms, can fall before the start for a
// write made after it); five minutes before for network and FUSE file
// systems, whose stamps come from another clock. Where the kernel sets the
// change time from this machine's clock, it alone counts: a modification
// time ahead proves nothing. Elsewhere a stamp ahead of the clock, by
// modification or change time, never settles. Times far from now (before
// 1677, after 2262) compare as they are. statfs types name the kinds.
TEST(VersionSettled, KeepsWhatTheFileSystemsStampsProve) {
  constexpr int64_t kMs = 1000000, kHour = 3600;
  constexpr int64_t kNow = 1700000000;
  const TFileTime start{kNow, 500 * kMs};
  const auto at = [](int64_t sec, int64_t ms) { return TFileTime{sec, ms * kMs}; };
  constexpr int64_t k2300 = 10413792000, k1500 = -14831769600, k1902 = -2145916800;
  struct Case {
    TStamps stamps;
    TFileTime modified, changed;
    bool settled;
  } cases[] = {
      {TStamps::Fine, at(kNow, 496), at(kNow, 496), true},
      {TStamps::Fine, at(kNow, 500), at(kNow, 500), false},
      {TStamps::Fine, at(kNow - kHour, 500), at(kNow + kHour, 0), false},
      {TStamps::Fine, at(kNow + kHour, 500), at(kNow - kHour, 0), false},
      {TStamps::Fine, at(kNow, 0), at(kNow, 0), false},
      {TStamps::Fine, at(kNow - 3, 0), at(kNow - 3, 0), true},
      {TStamps::Local, at(kNow + kHour, 500), at(kNow, 496), true},
      {TStamps::Local, at(kNow - kHour, 500), at(kNow, 500), false},
      {TStamps::Local, at(kNow - kHour, 500), at(kNow + kHour, 500), false},
      {TStamps::Local, at(kNow - kHour, 500), at(kNow, 0), false},
      {TStamps::Local, at(kNow - kHour, 0), at(kNow - 3, 0), true},
      {TStamps::Local, at(k2300, 0), at(kNow, 496), true},
      {TStamps::Local, at(k1500, 0), at(kNow, 496), true},
      {TStamps::Fine, at(k2300, 0), at(kNow - 3, 0), false},
      {TStamps::Fine, at(k1500, 1), at(kNow - 3, 1), true},
      {TStamps::Fine, at(k1902, 1), at(k1500, 1), true},
      {TStamps::Foreign, at(k1500, 1), at(k1500, 1), true},
      {TStamps::Foreign, at(k2300, 1), at(k2300, 1), false},
      {TStamps::Coarse, at(kNow, 490), at(kNow, 490), false},
      {TStamps::Coarse, at(kNow - 1, 0), at(kNow - 1, 0), false},
      {TStamps::Coarse, at(kNow - 2, 490), at(kNow - 2, 490), true},
      {TStamps::Foreign, at(kNow - 60, 500), at(kNow - 60, 500), false},
      {TStamps::Foreign, at(kNow - 301, 500), at(kNow - 301, 500), true},
      {TStamps::Foreign, at(kNow + kHour, 500), at(kNow + kHour, 500), false},
  };
  for (const Case& c : cases) {
    const TFileIdentity id{1, 2, 3, c.modified, c.changed};
    EXPECT_EQ(VersionSettled(id, start, c.stamps), c.settled)
        << static_cast<int>(c.stamps) << " " << c.modified.sec - kNow << " s, "
        << c.changed.sec - kNow << " s";
  }
  const std::pair<int64_t, TStamps> types[] = {
      {0xEF53, TStamps::Local},        // ext2, ext3, ext4
      {0x58465342, TStamps::Local},    // XFS
      {0x9123683E, TStamps::Local},    // Btrfs
      {0x01021994, TStamps::Local},    // tmpfs
      {0x794c7630, TStamps::Local},    // overlay
      {0x2FC12FC1, TStamps::Fine},     // ZFS: not known to be local, the rule for both times
      {0x4d44, TStamps::Coarse},       // FAT
      {0x2011BAB0, TStamps::Coarse},   // exFAT
      {0x482b, TStamps::Coarse},       // HFS+
      {0x6969, TStamps::Foreign},      // NFS
      {0xFF534D42, TStamps::Foreign},  // CIFS
      {0xFE534D42, TStamps::Foreign},  // SMB2
      {0x65735546, TStamps::Foreign},  // FUSE
      {0x01021997, TStamps::Foreign},  // 9p
  };
  for (const auto& [type, stamps] : types)
    EXPECT_EQ(StampsOfType(type), stamps) << std::hex << type;
}
