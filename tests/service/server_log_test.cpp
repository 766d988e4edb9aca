#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/TextFile.h"
#include "service/ServerLog.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/TempDir.h"

TEST(ServerLog, LineFormat) {
  rtl::TDateTime t = rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 500);
  EXPECT_EQ(LogLine(t, "Send app Stock"), "2024-03-05 14:07:09: Send app Stock");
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

TEST(ServerLog, ConcurrentWritersNeverInterleave) {
  testing_support::TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TMyLogObject log;
      log.logFileName = dir / "log.txt";
      for (int i = 0; i < 50; ++i) log.Log(std::string(200, static_cast<char>('a' + t)));
    });
  for (auto& t : threads) t.join();
  auto texts = LogTexts(dir / "log.txt");
  ASSERT_EQ(texts.size(), 400u);
  for (const auto& t : texts) EXPECT_EQ(t, std::string(200, t[0]));
}
