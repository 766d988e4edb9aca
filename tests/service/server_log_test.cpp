#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/FileSearch.h"
#include "platform/files/TextFile.h"
#include "service/ServerLog.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/TempDir.h"

TEST(ServerLog, LineFormat) {
  rtl::TDateTime t = rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 500);
  EXPECT_EQ(LogLine(t, "Send app Stock"), "2024-03-05 14:07:09: Send app Stock");
  // Control characters cannot start a line of their own; TAB, backslashes
  // and letters stay as they are.
  EXPECT_EQ(
      LogLine(t, std::string("a\r\n2024-01-01 00:00:00: forged\x01\x1F") + '\0' + "b\tc\\d č"),
      "2024-03-05 14:07:09: a\\r\\n2024-01-01 00:00:00: forged\\x01\\x1F\\x00b\tc\\d č");
}

class ControlCharacters : public ServiceFixture {};

// A name holding a control character is refused before it names a folder or
// a file, and the error reaches the data folder's log as one line.
TEST_F(ControlCharacters, NamesAreRefusedAndTheLogKeepsOneLinePerEvent) {
  Settings({"AutoRegister=1"});
  const std::string forged = "x\\r\\n2024-01-01 00:00:00: forged";
  EXPECT_EQ(Call(Request("checkin", forged)).rfind("{\"error\":\"Invalid appid", 0), 0u);
  for (const char* name : {"a\\u0001b", "tab\\there", "a\\nb"}) {
    for (const char* cmd : {"new", "putapp"})
      EXPECT_NE(Call("{\"cmd\":\"" + std::string(cmd) + "\",\"folder\":\"" + name +
                     "\",\"filename\":\"f\",\"data\":\"x\"}")
                    .find("Invalid folder"),
                std::string::npos)
          << cmd << name;
    EXPECT_NE(Call(Request("tbl", "T1",
                           "\"filename\":\"" + std::string(name) + "\",\"data\":\"x\",\"count\":1"))
                  .find("Invalid filename"),
              std::string::npos)
        << name;
  }
  auto texts = LogTexts(data + "log.txt");
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "Error: Invalid appid \"x\\r\\n2024-01-01 00:00:00: forged\": it must be one "
            "folder name");
  for (const std::string& t : texts) EXPECT_EQ(t.find("forged\""), t.rfind("forged\"")) << t;
  // Only the terminal of the tbl requests was registered.
  EXPECT_EQ(platform::ListDirectory(data + "Clients").size(), 1u);
}

TEST(ServerLog, EchoKeepsTheStartOfALongValueByCharacters) {
  const std::string c = "\xC4\x8D";  // one character, two bytes
  std::string many;
  for (int i = 0; i < 1001; ++i) many += c;
  std::string first;
  for (int i = 0; i < 1000; ++i) first += c;
  struct Case {
    std::string value, echoed;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {std::string(1000, 'a'), std::string(1000, 'a')},
      {std::string(1001, 'a'), std::string(1000, 'a') + "... (1001 characters)"},
      {first, first},  // 2,000 bytes, 1,000 characters
      {many, first + "... (1001 characters)"},
      {"\xE8" + std::string(1000, 'a'), "\xE8" + std::string(999, 'a') + "... (1001 characters)"},
  };
  for (const Case& k : cases) EXPECT_EQ(Echo(k.value), k.echoed) << k.value.size();
  EXPECT_EQ(Echo("abcdef", 3), "abc... (6 characters)");
  // A message is cut only beyond four times the limit.
  const std::string message =
      "Invalid x \"" + Echo(std::string(5000, 'v')) + "\": it must be one file name";
  EXPECT_EQ(BoundedMessage(message), message);
  EXPECT_EQ(BoundedMessage(std::string(4001, 'm')),
            std::string(4000, 'm') + "... (4001 characters)");
}

TEST(ServerLog, CreatesThenAppendsInTheAnsiCodePage) {
  testing_support::TempDir dir;
  TMyLogObject log;
  log.logFileName = dir / "log.txt";
  log.Log("first");
  log.Log("druhý č");
  std::string bytes = platform::ReadFileBytes(log.logFileName);
  EXPECT_NE(bytes.find(": druh\xFD \xE8\r\n"), std::string::npos);  // CP1250 bytes
  auto texts = LogTexts(log.logFileName);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "first");
}

TEST(ServerLog, MissingFolderRaisesAndTheLockIsFreed) {
  testing_support::TempDir dir;
  TMyLogObject log;
  log.logFileName = dir / "no/such/log.txt";
  EXPECT_THROW(log.Log("x"), rtl::Exception);
  log.logFileName = dir / "log.txt";
  EXPECT_NO_THROW(log.Log("y"));
}

// Lines of concurrent writers never mix, and each writer's lines stay in
// the order it wrote them.
TEST(ServerLog, ConcurrentWritersNeverInterleave) {
  testing_support::TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TMyLogObject log;
      log.logFileName = dir / "log.txt";
      for (int i = 0; i < 50; ++i)
        log.Log(std::string(200, static_cast<char>('a' + t)) + std::to_string(100 + i));
    });
  for (auto& t : threads) t.join();
  auto texts = LogTexts(dir / "log.txt");
  ASSERT_EQ(texts.size(), 400u);
  std::map<char, int> last;
  for (const auto& t : texts) {
    ASSERT_EQ(t.size(), 203u);
    EXPECT_EQ(t.substr(0, 200), std::string(200, t[0]));
    const int i = std::stoi(t.substr(200));
    EXPECT_GT(i, last[t[0]]) << t[0];
    last[t[0]] = i;
  }
}

// A log deleted while the service writes to it (the console clears logs) is
// made again by the next line.
TEST(ServerLog, ADeletedLogIsMadeAgain) {
  testing_support::TempDir dir;
  TMyLogObject log;
  log.logFileName = dir / "log.txt";
  log.Log("before");
  std::filesystem::remove(dir / "log.txt");
  log.Log("after");
  EXPECT_EQ(LogTexts(dir / "log.txt"), std::vector<std::string>{"after"});
}

// A log file stays open between lines only while its name still leads to
// it as it was: a log moved away (or replaced, or with new rights) gets the
// next line at its name, a link put in a folder's place below the root is
// refused as ever, and many logs written in turn each get their own lines.
TEST(ServerLog, TheNextLineGoesWhereTheNameLeadsNow) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  const std::string root = dir.MakeDir("data") + "/";
  fs::create_directories(root + "Clients/T1");
  fs::create_directories(dir / "elsewhere");
  TMyLogObject log;
  log.logRoot = root;
  log.logFileName = root + "Clients/T1/log.txt";
  log.Log("one");
  fs::rename(log.logFileName, root + "Clients/T1/old.txt");
  log.Log("two");
  platform::WriteFileBytes(log.logFileName + ".new", "");
  fs::rename(log.logFileName + ".new", log.logFileName);  // replaced
  log.Log("three");
  fs::permissions(log.logFileName, fs::perms::owner_read | fs::perms::owner_write);
  log.Log("four");
  EXPECT_EQ(LogTexts(root + "Clients/T1/old.txt"), std::vector<std::string>{"one"});
  EXPECT_EQ(LogTexts(log.logFileName), (std::vector<std::string>{"three", "four"}));

  // The terminal's folder moved away and a link to another folder put in
  // its place: refused, nothing written through it.
  fs::rename(root + "Clients/T1", root + "Clients/T1.moved");
  fs::create_directory_symlink(dir / "elsewhere", root + "Clients/T1");
  EXPECT_THROW(log.Log("five"), platform::ELinkRefused);
  EXPECT_FALSE(fs::exists(dir / "elsewhere/log.txt"));
  EXPECT_EQ(LogTexts(root + "Clients/T1.moved/log.txt"),
            (std::vector<std::string>{"three", "four"}));

  // More logs than are kept open, written in turn.
  std::vector<TMyLogObject> logs(300);
  for (size_t i = 0; i < logs.size(); ++i) {
    fs::create_directories(root + "Clients/M" + std::to_string(i));
    logs[i].logRoot = root;
    logs[i].logFileName = root + "Clients/M" + std::to_string(i) + "/log.txt";
  }
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < logs.size(); ++i)
      logs[i].Log(std::to_string(i) + "-" + std::to_string(round));
  for (size_t i = 0; i < logs.size(); ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(LogTexts(logs[i].logFileName),
              (std::vector<std::string>{n + "-0", n + "-1", n + "-2"}));
  }
}

// A pipe in the log's place, with no one reading it, is refused at once: a
// log line never waits (and never holds the other logs' lines waiting).
TEST(ServerLog, APipeInTheLogsPlaceIsRefusedNotWaitedFor) {
  testing_support::TempDir dir;
  const std::string fifo = dir / "log.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  TMyLogObject log;
  log.logFileName = fifo;
  auto line = std::async(std::launch::async, [&] { log.Log("x"); });
  if (line.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go
    line.wait();
    ::close(reader);
    FAIL() << "the log line waited for a reader";
  }
  EXPECT_THROW(line.get(), rtl::Exception);
}
