// The request road over real HTTP and through the handler itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "tests/service/ServiceFixture.h"

using testing_support::HttpGet;
using testing_support::HttpPost;

using RequestRoad = ServiceFixture;

TEST_F(RequestRoad, PingOverHttp) {
  int port = Listen();
  auto r = HttpPost(port, "{\"cmd\":\"ping\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "{\"ok\":\"1\",\"error\":\"\"}");
  // The path and the query string are never looked at.
  EXPECT_EQ(HttpPost(port, "{\"cmd\":\"ping\"}", "text/plain").body, r.body);
  EXPECT_TRUE(LogTexts(data + "log.txt").empty());  // ping writes no log line
}

TEST_F(RequestRoad, UnknownCommandsAndTheDataFolderLog) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"{\"cmd\":\"Ping\"}", "Unknown command Ping"},
      {"{\"cmd\":5}", "Unknown command 5"},
      {"{\"cmd\":\"\"}", "Unknown command "},
      {"{\"cmd\":true}", "Unknown command true"},
  };
  std::vector<std::string> expectedLog;
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.body), "{\"error\":\"" + std::string(c.message) + "\"}") << c.body;
    expectedLog.push_back("Error: " + std::string(c.message));
  }
  EXPECT_EQ(LogTexts(data + "log.txt"), expectedLog);
}

TEST_F(RequestRoad, BodiesThatAreNotJsonObjects) {
  for (const char* body : {"", "plain text", "{\"cmd\":\"ping\"", "[1,2]", "\"ping\""}) {
    std::string answer = Call(body);
    EXPECT_EQ(answer.rfind("{\"error\":\"Cannot parse json", 0), 0u) << body << " -> " << answer;
  }
  auto log = LogTexts(data + "log.txt");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "Error Cannot parse json");
}

TEST_F(RequestRoad, NoCmdGetsNoJson) {
  int port = Listen();
  auto r = HttpPost(port, "{\"appid\":\"x\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find('{'), std::string::npos);
  EXPECT_TRUE(LogTexts(data + "log.txt").empty());
  // A GET without a body has no JSON either.
  r = HttpGet(port, "/whatever");
  EXPECT_EQ(r.body, "{\"error\":\"Cannot parse json\"}");
}

TEST_F(RequestRoad, BodyDecoding) {
  const std::string pingWith = "{\"cmd\":\"x";
  struct Case {
    std::string body, contentType, expectedCmd;
  } cases[] = {
      // URL-encoded form: one character per byte, then the replacement table.
      {"\xC5\xA1", "application/x-www-form-urlencoded", "\xC4\xB9\xCB\x87"},
      {"\x8D\x8C\xBE\xBD\xA0", "application/x-www-form-urlencoded; charset=UTF-8",
       "\xC5\xA4\xC5\x9A\xC4\xBE\xCB\x9D\xC2\xA0"},
      {"\xE8", "Application/X-WWW-Form-Urlencoded", "\xC3\xA8"},  // è stays
      // A posted stream without a mark: the ANSI code page (Windows-1250).
      {"\xC5\xA1", "application/json", "\xC4\xB9\xCB\x87"},
      {"\xE8", "text/plain", "\xC4\x8D"},  // č
      // With a byte-order mark: UTF-8 and UTF-16.
      {"\xEF\xBB\xBF\xC5\xA1", "application/json", "\xC5\xA1"},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    std::string json = "{\"cmd\":\"" + body + "\"}";
    if (body.rfind("\xEF\xBB\xBF", 0) == 0)
      json = "\xEF\xBB\xBF{\"cmd\":\"" + body.substr(3) + "\"}";
    EXPECT_EQ(Call(json, c.contentType), "{\"error\":\"Unknown command " + c.expectedCmd + "\"}")
        << c.contentType;
  }
  // UTF-16 little endian with its mark.
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("{\"cmd\":\"ping\"}")) {
    utf16 += ch;
    utf16 += '\0';
  }
  EXPECT_EQ(Call(utf16), "{\"ok\":\"1\",\"error\":\"\"}");
}

TEST_F(RequestRoad, LinesAreRejoinedWithCrLf) {
  // Raw line breaks inside a string arrive as CR LF whatever the sender used.
  EXPECT_EQ(Call("{\"cmd\":\"a\nb\rc\"}"), "{\"error\":\"Unknown command a\\r\\nb\\r\\nc\"}");
}

TEST(RequestTextTest, EveryLineEndsWithCrLf) {
  struct Case {
    std::string body, text;
  } cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\r\n", "a\r\n"},
      {"a\r", "a\r\n"},
      {"a\n\rb", "a\r\n\r\nb\r\n"},
      {"a\r\r\nb\n\n", "a\r\n\r\nb\r\n\r\n"},
      {"\n", "\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestText(c.body, "application/json"), c.text) << c.body;
    EXPECT_EQ(RequestText(c.body, "application/x-www-form-urlencoded"), c.text) << c.body;
  }
}

TEST(RequestTextTest, OneByteAboveAsciiAnywhereIsDecoded) {
  // The byte 0xE8 reads as U+010D in CP1250 and as U+00E8 in a form, at the
  // start, inside or at the end of a long ASCII run, or after a line break.
  struct Case {
    std::string body, json, form;
  } cases[] = {
      {"\xE8", "\xC4\x8D\r\n", "\xC3\xA8\r\n"},
      {"abcdefgh\xE8", "abcdefgh\xC4\x8D\r\n", "abcdefgh\xC3\xA8\r\n"},
      {"abc\xE8"
       "defghijklmnop",
       "abc\xC4\x8D"
       "defghijklmnop\r\n",
       "abc\xC3\xA8"
       "defghijklmnop\r\n"},
      {"abcdefghijklmno\n\xE8", "abcdefghijklmno\r\n\xC4\x8D\r\n",
       "abcdefghijklmno\r\n\xC3\xA8\r\n"},
      {std::string("a\0b\x7F", 4), std::string("a\0b\x7F\r\n", 6), std::string("a\0b\x7F\r\n", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestText(c.body, "application/json"), c.json) << c.body;
    EXPECT_EQ(RequestText(c.body, "application/x-www-form-urlencoded"), c.form) << c.body;
  }
}

// The text is made in one piece, however many breaks it gains, and what
// reading the request holds stays within what the service sets aside for it.
TEST(RequestTextTest, TheTextIsMadeInOnePieceWithinTheHoldingSetAside) {
  const size_t n = 1 << 20;
  std::string mixed;
  for (size_t i = 0; i < n / 2; ++i) mixed += (i % 2) ? "\x80\r" : "a\n";
  for (const std::string& body :
       {std::string(n, '\r'), std::string(n, '\n'), std::string(n, 'a') + "\r", mixed,
        "\xFF\xFE" + std::string(n, '\r'), "\xEF\xBB\xBF" + std::string(n, '\x80')}) {
    for (const char* type : {"application/json", "application/x-www-form-urlencoded"}) {
      const std::string text = RequestText(body, type);
      EXPECT_LE(text.capacity(), text.size() + 16) << type << " " << body.substr(0, 4);
      EXPECT_LE(body.size() + 2 * text.size(), RequestHolding(body, type))
          << type << " " << body.substr(0, 4);
      EXPECT_LE(RequestHolding(body, type), kRequestHoldsAtMost * body.size() + 4);
    }
  }
  // An ASCII body with CR LF breaks: three times the body and its last break.
  EXPECT_EQ(RequestHolding("a\r\nb", "application/json"), 3 * 4 + 4u);
}

namespace {

// A size in /proc/self/status ("VmRSS", "VmHWM"), in bytes.
size_t StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

}  // namespace

// Sixteen clients send a body of 200 MiB each at once to the service, run in
// a process of its own so that its memory is its own. Its bodies share a
// budget scaled down to one such body at a time with a short wait (else the
// run takes minutes under the sanitizers): its peak memory grows by no more
// than that budget (and the sanitizer's own keep), every client gets the
// command's answer or the clear refusal, and "ping" is answered all along.
TEST_F(RequestRoad, LargeBodiesAtOnceStayWithinTheBodyBudget) {
  constexpr size_t kMiB = 1 << 20, kBudget = 640 * kMiB, kClients = 16;
#if defined(__SANITIZE_ADDRESS__)
  // Shadow memory (an eighth) and the quarantine of freed blocks (256 MiB).
  constexpr size_t kOwnKeep = kBudget / 8 + 256 * kMiB + 64 * kMiB;
#else
  constexpr size_t kOwnKeep = 64 * kMiB;
#endif
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  Settings({"Port=0"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    module->listenHost = "127.0.0.1";
    module->serverOptions.bodyBudget = kBudget;
    module->serverOptions.bodyWaitSeconds = 2;
    module->StartServer();
    // The peak counts from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    size_t sizes[3] = {static_cast<size_t>(module->ListeningPort()), StatusBytes("VmRSS"), 0};
    ssize_t ignored = ::write(toParent[1], sizes, sizeof sizes[0]);
    char done;
    ignored = ::read(toChild[0], &done, 1);
    sizes[2] = StatusBytes("VmHWM");
    ignored = ::write(toParent[1], sizes + 1, 2 * sizeof sizes[0]);
    (void)ignored;
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  size_t sizes[3] = {};
  ASSERT_EQ(::read(toParent[0], sizes, sizeof sizes[0]), static_cast<ssize_t>(sizeof sizes[0]));
  const int port = static_cast<int>(sizes[0]);
  ASSERT_GT(port, 0);

  const std::string ping = "{\"ok\":\"1\",\"error\":\"\"}";
  const std::string busy =
      "{\"error\":\"Server busy: too many large requests at once, try again later\"}";
  std::string body = "{\"cmd\":\"ping\",\"pad\":\"" + std::string(200 * kMiB, 'a') + "\"}";
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  std::vector<testing_support::HttpReply> replies(kClients);
  std::vector<std::thread> clients;
  std::atomic<size_t> finished{0};
  for (size_t i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      replies[i] = testing_support::ReplyIn(testing_support::HttpRaw(port, head, body));
      ++finished;
    });
  int pings = 0;
  double worstMs = 0;
  while (finished < kClients) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpPost(port, "{\"cmd\":\"ping\"}").body, ping);
    worstMs = std::max(
        worstMs,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++pings;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : clients) t.join();
  body.clear();
  body.shrink_to_fit();
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  ASSERT_EQ(::read(toParent[0], sizes + 1, 2 * sizeof sizes[0]),
            static_cast<ssize_t>(2 * sizeof sizes[0]));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(toParent[0]);
  ::close(toChild[1]);

  size_t answered = 0, refused = 0;
  for (const auto& r : replies) {
    if (r.status == 200 && r.body == ping)
      ++answered;
    else if (r.status == 503 && r.body == busy)
      ++refused;
    else
      ADD_FAILURE() << r.status << " " << r.body.substr(0, 200);
  }
  EXPECT_GE(answered, 1u);
  EXPECT_EQ(answered + refused, kClients);
  const size_t growth = sizes[2] - std::min(sizes[2], sizes[1]);
  EXPECT_LE(growth, kBudget + kOwnKeep);
  EXPECT_LT(worstMs, 2000);
  std::cout << answered << " answered, " << refused << " refused; the service grew by "
            << growth / kMiB << " MiB (budget " << kBudget / kMiB << " MiB); " << pings
            << " pings, slowest " << worstMs << " ms" << std::endl;
}

namespace {

// A client that announces a "ping" with a body of `size` bytes and sends it
// a few KiB at a time until told to finish, then sends the rest at once and
// reads the answer.
class SlowSender {
 public:
  SlowSender(int port, size_t size) : thread_([this, port, size] { Run(port, size); }) {}
  ~SlowSender() { Finish(); }
  // Sends the rest; returns the answer.
  testing_support::HttpReply Finish() {
    finish_ = true;
    if (thread_.joinable()) thread_.join();
    return testing_support::ReplyIn(received_);
  }
  // Waits until some of the body has gone.
  bool Started() {
    for (int i = 0; i < 400 && sent_ == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return sent_ > 0;
  }

 private:
  void Run(int port, size_t size) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return (void)::close(fd);
    std::string body = "{\"cmd\":\"ping\",\"pad\":\"\"}";
    body.insert(body.size() - 2, size - body.size(), 'a');
    const std::string head =
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    const auto send = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    };
    bool ok = send(head);
    size_t at = 0;
    for (; ok && !finish_; std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
      const size_t n = std::min<size_t>(4096, body.size() - at);
      ok = send(std::string_view(body).substr(at, n));
      at += n;
      sent_ = at;
    }
    if (ok) send(std::string_view(body).substr(at));
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      received_.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  }

  std::atomic<bool> finish_{false};
  std::atomic<size_t> sent_{0};
  std::string received_;
  std::thread thread_;
};

}  // namespace

// Clients announce bodies whose room, set aside whole, would fill the body
// budget and send them a few KiB a second: they hold room for what they
// sent, so bodies of 100 KiB and 2 MiB sent meanwhile are answered at once
// rather than waiting and being refused; the slow ones are answered once
// they have sent it all.
TEST_F(RequestRoad, SlowSendersHoldRoomOnlyForWhatTheySent) {
  constexpr size_t kKiB = 1024, kMiB = 1024 * kKiB, kBudget = 64 * kMiB;
  module->serverOptions.bodyBudget = kBudget;
  module->serverOptions.bodyWaitSeconds = 15;
  const int port = Listen();
  // Three times each body and a read buffer: two of 10 MiB, and one that
  // leaves less than 100 KiB.
  const size_t whole = 3 * 10 * kMiB + 64 * kKiB;
  const size_t rest = kBudget - 2 * whole;
  std::vector<std::unique_ptr<SlowSender>> slow;
  for (size_t size : {10 * kMiB, 10 * kMiB, (rest - 100 * kKiB - 64 * kKiB) / 3}) {
    slow.push_back(std::make_unique<SlowSender>(port, size));
    ASSERT_TRUE(slow.back()->Started());
  }
  const std::string ping = "{\"ok\":\"1\",\"error\":\"\"}";
  for (size_t size : {100 * kKiB, 2 * kMiB, 100 * kKiB}) {
    const auto r = HttpPost(port, "{\"cmd\":\"ping\",\"pad\":\"" + std::string(size, 'a') + "\"}");
    EXPECT_EQ(r.status, 200) << size << " " << r.body;
    EXPECT_EQ(r.body, ping) << size;
  }
  for (auto& s : slow) {
    const auto r = s->Finish();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, ping);
  }
}

TEST_F(RequestRoad, OversizedBodyIsRefusedWithAnError) {
  int port = Listen();
  std::string huge(256u * 1024 * 1024 + 1, ' ');
  auto r = HttpPost(port, huge);
  huge.clear();
  huge.shrink_to_fit();
  if (r.status != 0) {  // the server may close before everything was sent
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "{\"error\":\"Request body too large\"}");
  }
  EXPECT_EQ(HttpPost(port, "{\"cmd\":\"ping\"}").status, 200);
  auto log = LogTexts(data + "log.txt");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Error Request body too large");
}

TEST_F(RequestRoad, StartServerAppliesPortAndChunkSize) {
  struct Case {
    std::vector<std::string> settings;
    int32_t chunkSize;
  } cases[] = {
      {{}, 4 * 1048576},
      {{"ChunkSize=1"}, 1048576},
      {{"ChunkSize=2047"}, 2047 * 1048576},
      {{"ChunkSize=0"}, 4 * 1048576},
      {{"ChunkSize=2048"}, 4 * 1048576},
      {{"ChunkSize=-3"}, 4 * 1048576},
  };
  for (const auto& c : cases) {
    Listen(c.settings);
    EXPECT_EQ(module->ChunkSize(), c.chunkSize);
    EXPECT_EQ(module->IniFileName(), data + "Stendar4.ini");
    EXPECT_EQ(module->ConfigFileName(), data + "client_config.csv");
    module->StopServer();
    EXPECT_FALSE(module->Listening());
  }
  // An invalid port leaves the module not listening (the program then ends with a failure).
  Settings({"Port=70000"});
  module->StartServer();
  EXPECT_FALSE(module->Listening());
}

TEST_F(RequestRoad, ArbitraryBytesAlwaysGetAnAnswer) {
  // Pieces that steer the parser into its corners, glued at random.
  const std::vector<std::string> pieces = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           "\"",
                                           "\\",
                                           ":",
                                           ",",
                                           "\"cmd\"",
                                           "\"ping\"",
                                           "\"checkin\"",
                                           "\"appid\"",
                                           "1e999",
                                           "-0",
                                           "\xFF\xFE",
                                           "\xFE\xFF",
                                           "\xEF\xBB\xBF",
                                           "\xC5\xA1",
                                           "\x8D",
                                           "\r",
                                           "\n",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\\u",
                                           "\\ud800",
                                           "true",
                                           "null",
                                           "\x01",
                                           "\xC3",
                                           "\x80"};
  const char* types[] = {"application/json", "application/x-www-form-urlencoded", ""};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    for (int n = next() % 12; n > 0; --n) body += pieces[next() % pieces.size()];
    auto answer = module->IdHTTPServer1CommandGet(body, types[next() % 3]);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.content.rfind("{", 0) == 0 || answer.content.rfind("<HTML>", 0) == 0)
        << answer.content;
  }
}

TEST_F(RequestRoad, RequestsAreReadToTheLetter) {
  int port = Listen();
  const std::string nul(1, '\0');
  struct Case {
    std::string contentType, body, answer;
    std::vector<std::string> log;
  } cases[] = {
      // A multipart body is text like any other, whatever the case of its type.
      {"multipart/form-data; boundary=x",
       "{\"cmd\":\"ping\"}",
       "{\"ok\":\"1\",\"error\":\"\"}",
       {}},
      {"Multipart/Form-Data; boundary=x",
       "--x\r\nContent-Disposition: form-data\r\n\r\n1\r\n--x--\r\n",
       "{\"error\":\"Cannot parse json\"}",
       {"Error Cannot parse json"}},
      // A number reads as the text it was written with.
      {"application/json",
       "{\"cmd\":-0}",
       "{\"error\":\"Unknown command -0\"}",
       {"Error: Unknown command -0"}},
      // A NUL, escaped or raw, keeps the text after it (written escaped in the log).
      {"application/json",
       "{\"cmd\":\"a\\u0000b\"}",
       "{\"error\":\"Unknown command a" + nul + "b\"}",
       {"Error: Unknown command a\\x00b"}},
      {"application/json",
       "{\"cmd\":\"a" + nul + "b\"}",
       "{\"error\":\"Unknown command a" + nul + "b\"}",
       {"Error: Unknown command a\\x00b"}},
      // A lone surrogate is U+FFFD (a "?" in the log's code page).
      {"application/json",
       "{\"cmd\":\"\\ud800\"}",
       "{\"error\":\"Unknown command \xEF\xBF\xBD\"}",
       {"Error: Unknown command ?"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(data + "log.txt");
    auto r = HttpPost(port, c.body, c.contentType);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    EXPECT_EQ(LogTexts(data + "log.txt"), c.log) << c.body;
  }
}

TEST_F(RequestRoad, AHugeOrDeepBodyIsRefusedByItsStructure) {
  std::string pairs = "{\"cmd\":\"ping\"";
  for (int i = 0; i < 10000; ++i) pairs += ",\"p" + std::to_string(i) + "\":1";
  EXPECT_EQ(Call(pairs + "}"), "{\"error\":\"Cannot parse json: more than 10000 pairs\"}");
  EXPECT_EQ(Call("{\"cmd\":\"ping\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}"),
            "{\"error\":\"Cannot parse json: nested deeper than 512\"}");
  EXPECT_EQ(LogTexts(data + "log.txt"),
            (std::vector<std::string>{"Error Cannot parse json: more than 10000 pairs",
                                      "Error Cannot parse json: nested deeper than 512"}));
}

TEST_F(RequestRoad, ADatabaseLockedByAnotherProgramNeverDelaysPing) {
  int port = Listen({"AutoRegister=1"});
  ASSERT_EQ(HttpPost(port, Request("checkin", "T1")).body, "{\"status\":\"ok\",\"error\":\"\"}");
  // Another program takes the write lock on clients.abs for 20 seconds.
  const std::string marker = dir.path() + "locked";
  FILE* holder = popen(("sqlite3 '" + data + "clients.abs'").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  fputs(("BEGIN EXCLUSIVE;\n.system touch '" + marker + "'\n").c_str(), holder);
  fflush(holder);
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(marker));
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };

  // Terminals checking in wait on the lock...
  std::vector<std::thread> waiting;
  std::vector<double> waited(16);
  for (int t = 0; t < 16; ++t)
    waiting.emplace_back([&, t] {
      const auto t0 = std::chrono::steady_clock::now();
      HttpPost(port, Request("checkin", "W" + std::to_string(t)));
      waited[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  // ...while ping is answered at once.
  double worstMs = 0;
  int pings = 0;
  while (elapsed() < std::chrono::seconds(20)) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpPost(port, "{\"cmd\":\"ping\"}").body, "{\"ok\":\"1\",\"error\":\"\"}");
    worstMs = std::max(
        worstMs,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++pings;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fputs("COMMIT;\n.quit\n", holder);
  pclose(holder);
  for (auto& t : waiting) t.join();
  EXPECT_GT(*std::min_element(waited.begin(), waited.end()), 5.0);  // the lock was in the way
  EXPECT_LT(worstMs, 2000) << pings << " pings";
  std::cout << pings << " pings under the lock, slowest " << worstMs << " ms" << std::endl;
  EXPECT_EQ(HttpPost(port, Request("checkin", "T1")).body, "{\"status\":\"ok\",\"error\":\"\"}");
}
