// The texts kept per file version for "getapp", "checkver", "csv" and
// "getimg", over real HTTP against a temporary data folder: answers byte for
// byte those of a conversion made anew, a change converts again, and
// requests that arrive together for a new version share its one conversion,
// also one too new to be kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/rtl/Rtl.h"
#include "service/AppDelivery.h"
#include "service/AppTexts.h"
#include "service/ReadingRounds.h"
#include "service/ServerJson.h"
#include "tests/service/TransferFixture.h"
#include "tests/support/AppTextGenerator.h"
#include "tests/support/HeapUse.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace {

using testing_support::WaitFor;

// Past the coarse clock's tick and whole-second file times: a version
// written before this is kept.
void LetSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A component-text app of `screens` screens whose names carry a TAB (which
// only iOS terminals get escaped) when `tab` is set.
std::string ComponentApp(int screens, const std::string& version, bool tab) {
  testing_support::TAppTextGenerator gen;
  gen.Screens = screens;
  gen.Triggers = screens / 10;
  std::string text = gen.Text();
  const std::string from = "AppVersion = '1.0.7'";
  text.replace(text.find(from), from.size(), "AppVersion = '" + version + "'");
  if (tab) {
    const std::string name = "ActionName = 'Screen1'";
    text.replace(text.find(name), name.size(), "ActionName = 'Scr'#9'een1'");
  }
  return text;
}

// The identity the file has now.
TFileIdentity IdentityOfFile(const std::string& file) {
  struct stat st;
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return IdentityOf(st);
}

// Writes bytes over the file's own (of the same size) in one write, without
// truncating it first: a reader gets the one or the other.
void WriteInPlace(const std::string& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Moves the file's change time every millisecond, as chmod and touch do, by
// turns, from its own thread while it lives.
class TChangeTimeMover {
 public:
  explicit TChangeTimeMover(const std::string& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << file;
    thread_ = std::thread([this] {
      for (int i = 0; !stop_; ++i) {
        const int done = i % 2 ? ::futimens(fd_, nullptr) : ::fchmod(fd_, i % 4 ? 0640 : 0644);
        EXPECT_EQ(done, 0);
        ++moves_;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TChangeTimeMover() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Moves() const { return moves_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> moves_{0};
  std::thread thread_;
};

// The "data" of a form as a conversion made anew writes it.
std::string DataOf(const std::string& componentText, TJsonRule rule) {
  const std::vector<std::string> lines = ComponentToTerminalText(rtl::SplitLines(componentText));
  std::string data;
  for (const std::string& line : lines) {
    AppendJsonEscaped(data, line, rule);
    AppendJsonEscaped(data, "\r\n", rule);
  }
  return data;
}

}  // namespace

class AppTextsTest : public TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    AppTexts().Clear();
  }
  void TearDown() override {
    AppTexts().SetBeforeConversion(nullptr);
    AppTexts().SetCapacity(256u << 20);
    AppTexts().Clear();
    TransferFixture::TearDown();
  }
  // "data" of the first form, as it stands in the answer's text.
  static std::string RawData(const std::string& answer) {
    const std::string from = "\"data\":\"";
    const size_t at = answer.find(from) + from.size();
    return answer.substr(at, answer.find("\",\"imports\"", at) - at);
  }
  // Holds the first conversion of the file's present version until
  // `waiters` other requests wait for it (a minute at most), then calls
  // `then`; later conversions call `later`.
  static void HoldFirstConversion(const std::string& file, size_t waiters,
                                  std::function<void()> then = nullptr,
                                  std::function<void()> later = nullptr) {
    const TFileIdentity id = IdentityOfFile(file);
    auto first = std::make_shared<std::atomic<bool>>(true);
    AppTexts().SetBeforeConversion([=] {
      if (!first->exchange(false)) {
        if (later) later();
        return;
      }
      EXPECT_TRUE(WaitFor([&] { return AppTexts().Waiting(id) >= waiters; }));
      if (then) then();
    });
  }
};

// Large enough that the answers share the kept text; the iOS answer escapes
// the TAB, the Android one leaves it raw. A cache hit, and a cache emptied,
// answer the same bytes.
TEST_F(AppTextsTest, AnswersAsAConversionMadeAnew) {
  Start();
  const std::string text = ComponentApp(800, "3.0.1", true);
  Put("Apps/Stock/APP.qlxxxx", text);
  LetSettle();
  for (const auto& [client, rule] :
       {std::pair{"android", TJsonRule::String2}, std::pair{"iOS", TJsonRule::String3}}) {
    const std::string first = Post(Terminal("getapp", "", client)).text;
    const std::string data = RawData(first);
    EXPECT_GT(data.size(), 100000u);
    EXPECT_TRUE(data == DataOf(text, rule)) << client;
    EXPECT_EQ(data.find('\t') == std::string::npos, rule == TJsonRule::String3) << client;
    EXPECT_EQ(Post(Terminal("getapp", "", client)).text, first) << client;
    AppTexts().Clear();
    EXPECT_EQ(Post(Terminal("getapp", "", client)).text, first) << client;
  }
}

// Any change to the file converts it again: a new text of the same size
// written in place right after a request, and a file replaced.
TEST_F(AppTextsTest, AChangedFileIsConvertedAgain) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", ComponentApp(20, "1.0.1", false));
  LetSettle();
  const size_t before = AppTexts().Conversions();
  EXPECT_EQ(RawData(Post(Terminal("getapp")).text),
            DataOf(ComponentApp(20, "1.0.1", false), TJsonRule::String2));
  Post(Terminal("getapp"));
  EXPECT_EQ(AppTexts().Conversions(), before + 1);
  for (const std::string version : {"1.0.2", "1.0.3"}) {
    Put("Apps/Stock/APP.qlxxxx", ComponentApp(20, version, false));
    const std::string data = RawData(Post(Terminal("getapp")).text);
    EXPECT_EQ(data, DataOf(ComponentApp(20, version, false), TJsonRule::String2));
    EXPECT_NE(data.find("AppVersion=" + version), std::string::npos);
  }
}

// A new version asked for by many terminals at once is converted once; the
// others wait for it and all get the same bytes.
TEST_F(AppTextsTest, TerminalsArrivingTogetherShareOneConversion) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", ComponentApp(600, "2.0.0", false));
  LetSettle();
  const size_t before = AppTexts().Conversions();
  const std::vector<std::string> answers =
      testing_support::PostAtOnce(port, Terminal("getapp"), 16);
  EXPECT_EQ(AppTexts().Conversions(), before + 1);
  EXPECT_EQ(RawData(answers[0]), DataOf(ComponentApp(600, "2.0.0", false), TJsonRule::String2));
  for (const std::string& a : answers) EXPECT_TRUE(a == answers[0]);
}

// A version stamped ahead of this machine's clock, where the modification
// time counts, is never taken for settled, so never kept: terminals asking
// for it at once still share the conversion made in the turn they waited
// on, instead of converting it one after another; "ping" is answered
// meanwhile, and each answer is the conversion's. The answers' times are
// printed (not checked).
TEST_F(AppTextsTest, AVersionAheadOfTheClockIsConvertedOncePerTurn) {
  const TStampsOverride fine(TStamps::Fine);
  Start();
  const std::string text = ComponentApp(2500, "5.0.0", false);
  testing_support::SetModified(Put("Apps/Stock/APP.qlxxxx", text), 3600);
  const size_t before = AppTexts().Conversions();
  constexpr int kTerminals = 16;
  std::vector<std::string> answers(kTerminals);
  std::vector<double> ms(kTerminals);
  std::string ping;
  std::latch start(kTerminals + 1);
  std::vector<std::thread> threads;
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < kTerminals; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto t0 = Clock::now();
      answers[i] = testing_support::HttpPost(port, Terminal("getapp")).body;
      ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ping = testing_support::HttpPost(port, "{\"cmd\":\"ping\"}").body;
  });
  for (auto& t : threads) t.join();
  const size_t conversions = AppTexts().Conversions() - before;
  std::sort(ms.begin(), ms.end());
  std::printf(
      "%d terminals, change time ahead: %zu conversions, answers median %.0f ms, max %.0f ms\n",
      kTerminals, conversions, ms[kTerminals / 2], ms.back());
  // One conversion per turn: the terminals arrive within the first one's
  // time; a few held up past it take a turn or two more, never one each.
  EXPECT_GE(conversions, 1u);
  EXPECT_LE(conversions, 3u);
  EXPECT_EQ(ping, "{\"ok\":\"1\",\"error\":\"\"}");
  EXPECT_EQ(RawData(answers[0]), DataOf(text, TJsonRule::String2));
  for (const std::string& a : answers) EXPECT_TRUE(a == answers[0]);
  // What a turn made is not kept beyond it: a later request converts anew.
  EXPECT_EQ(AppTexts().Count(), 0u);
  EXPECT_TRUE(Post(Terminal("getapp")).text == answers[0]);
  EXPECT_EQ(AppTexts().Conversions() - before, conversions + 1);
}

// A file written over (same size) while its version is converted for 16
// terminals at once: those that asked while it was converted wait for the
// next reading, of the new version; 2 conversions in all, the first
// terminal gets the text it read, the others the new one. The same when the
// file is written over at every conversion: the second reading serves them
// all, never one conversion per terminal.
TEST_F(AppTextsTest, AFileChangedDuringItsConversionIsConvertedOnceMore) {
  Start();
  const std::string older = ComponentApp(600, "6.0.0", false);
  const std::string newer = ComponentApp(600, "6.0.1", false);
  ASSERT_EQ(older.size(), newer.size());
  const std::string olderData = DataOf(older, TJsonRule::String2);
  const std::string newerData = DataOf(newer, TJsonRule::String2);
  constexpr int kTerminals = 16;
  for (bool everyTime : {false, true}) {
    AppTexts().Clear();
    const std::string file = Put("Apps/Stock/APP.qlxxxx", older);
    LetSettle();
    auto rewrite = std::make_shared<std::atomic<int>>(0);
    const auto writeOver = [file, rewrite, &older, &newer] {
      WriteInPlace(file, ++*rewrite % 2 ? newer : older);
    };
    HoldFirstConversion(file, kTerminals - 1, writeOver,
                        everyTime ? std::function<void()>(writeOver) : nullptr);
    const size_t before = AppTexts().Conversions();
    const std::vector<std::string> answers =
        testing_support::PostAtOnce(port, Terminal("getapp"), kTerminals);
    const size_t conversions = AppTexts().Conversions() - before;
    AppTexts().SetBeforeConversion(nullptr);
    int newerAnswers = 0;
    for (const std::string& a : answers) {
      const std::string data = RawData(a);
      EXPECT_TRUE(data == olderData || data == newerData) << a.substr(0, 300);
      newerAnswers += data == newerData;
    }
    EXPECT_EQ(conversions, 2u) << everyTime;
    EXPECT_EQ(newerAnswers, kTerminals - 1) << everyTime;
  }
}

// 32 terminals ask at once for a component-text app whose change time moves
// every millisecond, the first conversion held until all have asked: every
// terminal gets the app, and it is converted once per round (the first, the
// one of all who asked while it ran, perhaps one of latecomers), never once
// per terminal.
TEST_F(AppTextsTest, AFileWhoseChangeTimeKeepsMovingIsConvertedOncePerRound) {
  Start();
  const std::string text = ComponentApp(600, "9.0.0", false);
  const std::string file = Put("Apps/Stock/APP.qlxxxx", text);
  constexpr int kTerminals = 32;
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto first = std::make_shared<std::atomic<bool>>(true);
  AppTexts().SetBeforeConversion([=] {
    if (!first->exchange(false)) return;
    EXPECT_TRUE(WaitFor([&] { return *asked == kTerminals; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // their requests reach the cache
  });
  const size_t before = AppTexts().Conversions();
  std::vector<std::string> answers(kTerminals);
  int moves = 0;
  {
    TChangeTimeMover mover(file);
    std::vector<std::thread> threads;
    for (int i = 0; i < kTerminals; ++i)
      threads.emplace_back([&, i] {
        ++*asked;
        answers[i] = testing_support::HttpPost(port, Terminal("getapp")).body;
      });
    for (auto& t : threads) t.join();
    moves = mover.Moves();
  }
  AppTexts().SetBeforeConversion(nullptr);
  const size_t conversions = AppTexts().Conversions() - before;
  std::printf("%d terminals, change time moved %d times: %zu conversions\n", kTerminals, moves,
              conversions);
  EXPECT_GT(moves, 100);
  EXPECT_GE(conversions, 2u);
  EXPECT_LE(conversions, 3u);
  const std::string data = DataOf(text, TJsonRule::String2);
  for (const std::string& a : answers) EXPECT_TRUE(RawData(a) == data) << a.substr(0, 300);
}

// A version modified an hour ahead of the clock but changed (by the
// kernel's own stamp) before its reading is settled: 12 requests in a row
// convert it once. Only where the file system's change time is this
// machine's clock.
TEST_F(AppTextsTest, AVersionModifiedAheadIsKeptByItsChangeTime) {
  Start();
  const std::string text = ComponentApp(300, "7.0.0", false);
  const std::string file = Put("Apps/Stock/APP.qlxxxx", text);
  testing_support::SetModified(file, 3600);
  LetSettle();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const TStamps stamps = StampsOf(fd);
  ::close(fd);
  if (stamps != TStamps::Local)
    GTEST_SKIP() << "the temporary folder's file system does not stamp change times from this "
                    "machine's clock";
  const size_t before = AppTexts().Conversions();
  const std::string first = Post(Terminal("getapp")).text;
  EXPECT_EQ(RawData(first), DataOf(text, TJsonRule::String2));
  for (int i = 1; i < 12; ++i) EXPECT_TRUE(Post(Terminal("getapp")).text == first) << i;
  EXPECT_EQ(AppTexts().Conversions() - before, 1u);
  EXPECT_EQ(AppTexts().Count(), 1u);
}

// Component text missing its last "end" asked for by 16 terminals at once:
// converted once, every terminal gets the same error answer, byte for byte
// that of a conversion made anew, and later requests get it without
// converting again; "checkver" still answers.
TEST_F(AppTextsTest, ABrokenComponentTextIsConvertedOncePerVersion) {
  Start();
  std::string text = ComponentApp(600, "8.0.0", false);
  text.erase(text.rfind("end"));
  const std::string file = Put("Apps/Stock/APP.qlxxxx", text);
  std::string message;
  try {
    ComponentToTerminalText(rtl::SplitLines(text));
  } catch (const std::exception& e) {
    message = rtl::MessageOf(e);
  }
  ASSERT_FALSE(message.empty());
  LetSettle();
  constexpr int kTerminals = 16;
  HoldFirstConversion(file, kTerminals - 1);
  const size_t before = AppTexts().Conversions();
  const std::vector<std::string> answers =
      testing_support::PostAtOnce(port, Terminal("getapp"), kTerminals);
  EXPECT_EQ(AppTexts().Conversions() - before, 1u);
  EXPECT_NE(answers[0].find(message), std::string::npos) << answers[0];
  for (const std::string& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_EQ(Post(Terminal("getapp")).text, answers[0]);
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"error\":\"\"}");
  EXPECT_EQ(AppTexts().Conversions() - before, 1u);
  AppTexts().Clear();
  EXPECT_EQ(Post(Terminal("getapp")).text, answers[0]);
  EXPECT_EQ(AppTexts().Conversions() - before, 2u);
}

// A label stamped 2300-01-01 (ext4 and tmpfs store it) is sent by
// "getfile", and its Base64 text kept where the change time settles it.
TEST_F(AppTextsTest, ALabelStampedIn2300IsSent) {
  Start();
  SentTexts().Clear();
  const std::string bytes(3000, 'F');
  const std::string label = Put("Apps/Stock/Labels/Far.lbl", bytes);
  if (!testing_support::SetModifiedTo(label, 10413792000))
    GTEST_SKIP() << "the temporary folder's file system does not store 2300";
  LetSettle();
  const std::string request = Terminal("getfile", "\"filename\":\"Far.lbl\"");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Post(request)["data"], Base64Text(bytes)) << i;
  const int fd = ::open(label.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SentTexts().Count(), StampsOf(fd) == TStamps::Local ? 1u : 0u);
  ::close(fd);
}

// Rounds of one key: callers that ask while a round waits for its slot join
// it and take what its one reading gave; what a reading raises reaches
// every caller of its round; a key's next round begins only once the one
// before ended, and callers of another key do not wait for it.
TEST(ReadingRounds, OneReadingServesEveryCallerThatAskedBeforeItBegan) {
  using Rounds = TReadingRounds<int, int, std::hash<int>>;
  Rounds rounds;
  TReadingSlots slots(0);
  std::atomic<int> readings{0};
  auto reading = [&](int made) {
    return [&, made] {
      ++readings;
      if (made < 0) throw std::runtime_error("no reading");
      return std::make_shared<const int>(made);
    };
  };
  for (int made : {7, -1}) {
    readings = 0;
    std::vector<int> got(8);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
      callers.emplace_back([&, i] {
        try {
          got[i] = *rounds.Read(1, &slots, reading(made < 0 ? -1 : made + i));
        } catch (const std::runtime_error&) {
          got[i] = -1;
        }
      });
    EXPECT_TRUE(WaitFor([&] { return rounds.Waiting(1) == 8; }));
    EXPECT_EQ(readings, 0);
    slots.release();
    for (auto& c : callers) c.join();
    ASSERT_TRUE(slots.try_acquire());
    EXPECT_EQ(readings, 1);
    for (int g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(got[0] < 0, made < 0);
  }
  // A round reading holds the next: those asking meanwhile share one more.
  std::latch reading1(1), end1(1);
  std::thread first([&] {
    rounds.Read(1, nullptr, [&] {
      reading1.count_down();
      end1.wait();
      return std::make_shared<const int>(1);
    });
  });
  reading1.wait();
  std::vector<int> got(4);
  std::vector<std::thread> next;
  for (int i = 0; i < 4; ++i)
    next.emplace_back([&, i] { got[i] = *rounds.Read(1, nullptr, reading(10 + i)); });
  EXPECT_TRUE(WaitFor([&] { return rounds.Waiting(1) == 4; }));
  EXPECT_EQ(*rounds.Read(2, nullptr, reading(20)), 20);
  end1.count_down();
  first.join();
  for (auto& t : next) t.join();
  for (int g : got) EXPECT_EQ(g, got[0]);
  EXPECT_GE(got[0], 10);
}

// The cache counts what its entries take from the heap (the terminal texts
// with their counts, the names, the version, its own nodes): filled with
// many versions of one kind, what it counts is what the heap gave it, within
// a tenth.
TEST(AppTextCache, CountsWhatItsEntriesTake) {
  testing_support::TempDir dir;
  const struct {
    const char* what;
    int files;
    std::string text;
  } kinds[] = {
      {"terminal text", 2000,
       "app begin\r\nAppVersion=2.0.0.1-release\r\napp end\r\nimport begin\r\nItems.csv|1\r\n"
       "Prices of the day.csv|1\r\nimport end\r\nPrintlabel begin\r\nShelf.lbl\r\n"
       "Printlabel end\r\nactions begin\r\nInput|TextInput|\"Quantity\"\r\nactions end\r\n"},
      {"component text with a TAB", 100, ComponentApp(10, "1.0.0", true)},
  };
  for (const auto& kind : kinds) {
    std::vector<std::string> files;
    for (int i = 0; i < kind.files; ++i)
      files.push_back(dir.Write(std::string(kind.what) + std::to_string(i), kind.text));
    LetSettle();
    auto cache = std::make_unique<TAppTextCache>(256u << 20);
    testing_support::THeapUse heap;
    for (const std::string& file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      cache->Get(fd, file, true);
      ::close(fd);
    }
    ASSERT_EQ(cache->Count(), files.size()) << kind.what;
    const int64_t filled = heap.Grown();
    const auto counted = static_cast<int64_t>(cache->Bytes());
    cache.reset();
    const int64_t taken = filled - heap.Grown();
    EXPECT_NEAR(counted, taken, taken / 10) << kind.what;
    std::printf("%s: %.0f bytes counted, %.0f taken per entry\n", kind.what,
                static_cast<double>(counted) / kind.files, static_cast<double>(taken) / kind.files);
  }
}

// "checkver" reads the kept version of the text as stored: a change is seen
// at once, and component text is never converted for it.
TEST_F(AppTextsTest, CheckVerSharesTheKeptTexts) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", "app begin\r\nAppVersion=2.1.0\r\napp end\r\n");
  LetSettle();
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"ver\":\"2.1.0\",\"error\":\"\"}");
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"ver\":\"2.1.0\",\"error\":\"\"}");
  Put("Apps/Stock/APP.qlxxxx", "app begin\r\nAppVersion=2.2.0\r\napp end\r\n");
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"ver\":\"2.2.0\",\"error\":\"\"}");

  Put("Apps/Stock/APP.qlxxxx", ComponentApp(20, "1.0.1", false));
  LetSettle();
  const size_t before = AppTexts().Conversions();
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"error\":\"\"}");
  EXPECT_EQ(AppTexts().Conversions(), before);
  // The entry kept for it still gets its terminal text made for "getapp".
  EXPECT_NE(Post(Terminal("getapp")).text.find("AppVersion=1.0.1"), std::string::npos);
  EXPECT_EQ(AppTexts().Conversions(), before + 1);
  EXPECT_EQ(Post(Terminal("checkver")).text, "{\"error\":\"\"}");
}

// The cache holds no more than its bytes: a version larger than the whole
// cache is sent but not kept, and converted for every request.
TEST_F(AppTextsTest, BoundedByBytes) {
  Start();
  Put("Apps/Stock/APP.qlxxxx", ComponentApp(100, "1.0.1", false));
  LetSettle();
  AppTexts().SetCapacity(4096);
  const size_t before = AppTexts().Conversions();
  const std::string first = Post(Terminal("getapp")).text;
  EXPECT_EQ(Post(Terminal("getapp")).text, first);
  EXPECT_EQ(AppTexts().Conversions(), before + 2);
  EXPECT_LE(AppTexts().Bytes(), 4096u);
  AppTexts().SetCapacity(256u << 20);
  Post(Terminal("getapp"));
  EXPECT_EQ(AppTexts().Count(), 1u);
  EXPECT_GT(AppTexts().Bytes(), RawData(first).size());
}

// Table chunks and files in Base64 are kept per version too: a table large
// enough to be shared, and an image, each written over right after being
// sent, are sent anew.
TEST_F(AppTextsTest, ChunksAndFilesFollowTheirFiles) {
  Start();
  auto table = [](char c) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += std::to_string(i) + ";" + std::string(40, c) + "\r\n";
    return text;
  };
  const std::string csv = Terminal("csv", "\"filename\":\"Items.csv\",\"offset\":0");
  const std::string img = Terminal("getimg", "\"filename\":\"a.png\"");
  Put("Apps/Stock/ToTerminal/Items.csv", table('a'));
  Put("Apps/Stock/Images/a.png", std::string(3000, 'A'));
  LetSettle();
  for (char c : {'b', 'c'}) {
    const TAnswer first = Post(csv);
    EXPECT_EQ(first["data"], table(static_cast<char>(c - 1)));
    EXPECT_EQ(Post(csv).text, first.text);
    EXPECT_EQ(Post(img)["data"], Base64Text(std::string(3000, static_cast<char>(c - 1 - 32))));
    Put("Apps/Stock/ToTerminal/Items.csv", table(c));
    Put("Apps/Stock/Images/a.png", std::string(3000, static_cast<char>(c - 32)));
  }
  EXPECT_EQ(Post(csv)["data"], table('c'));
  EXPECT_EQ(Post(img)["data"], Base64Text(std::string(3000, 'C')));
}
