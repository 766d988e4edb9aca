#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/HttpServer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

using namespace http;
using testing_support::HttpGet;
using testing_support::HttpPost;
using Clock = std::chrono::steady_clock;

namespace {

THttpAnswer Echo(std::string_view body, std::string_view contentType) {
  return {200, "text/html; charset=utf-8", std::string(contentType) + "|" + std::string(body)};
}

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A client socket under the test's full control.
class Raw {
 public:
  explicit Raw(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the server closes or nothing arrives for `quiet` seconds.
  std::string Read(double quiet = 10) {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet * 1000)) <= 0) break;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Reads until `text` has arrived (or the safety limit passes).
  std::string ReadUntil(const std::string& text, double limit = 10) {
    std::string out;
    char buf[65536];
    const auto start = Clock::now();
    while (out.find(text) == std::string::npos && SecondsSince(start) < limit) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // True once the server has closed the connection (within the limit).
  bool ClosedWithin(double seconds) {
    Read(seconds);
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// Sends raw bytes on one connection and reads until the server closes it.
std::string RawExchange(int port, const std::string& bytes) {
  Raw c(port);
  c.Send(bytes);
  return c.Read();
}

std::string Post(const std::string& body, bool close = false) {
  return "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n" +
         std::string(close ? "Connection: close\r\n" : "") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(HttpServer, AGetWithABodyHandsItOverLikeAPost) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  for (const char* framing :
       {"Content-Length: 14\r\n\r\n{\"cmd\":\"ping\"}",
        "Transfer-Encoding: Chunked\r\n\r\ne\r\n{\"cmd\":\"ping\"}\r\n0\r\n\r\n"}) {
    const std::string reply =
        RawExchange(server.Port(), std::string("GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                               "Content-Type: text/plain\r\n") +
                                       framing);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\ntext/plain|{\"cmd\":\"ping\"}"), std::string::npos) << reply;
  }
  // A client that waits for "100 Continue" gets it before it sends the body.
  Raw c(server.Port());
  c.Send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(c.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
  c.Send("ab");
  EXPECT_NE(c.ReadUntil("|ab").find("|ab"), std::string::npos);
}

TEST(HttpServer, HandsBodyAndContentTypeToTheHandler) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto r = HttpPost(server.Port(), "{\"cmd\":\"ping\"}", "text/plain");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "text/plain|{\"cmd\":\"ping\"}");
  // A form body of any size arrives whole and raw; so does a multipart one.
  std::string form(100000, 'a');
  form += "%C5+&=";
  r = HttpPost(server.Port(), form, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, "application/x-www-form-urlencoded|" + form);
  r = HttpPost(server.Port(), "{}", "multipart/form-data; boundary=x");
  EXPECT_EQ(r.body, "multipart/form-data; boundary=x|{}");
  r = HttpGet(server.Port(), "/any/path?x=1");
  EXPECT_EQ(r.body, "|");
}

TEST(HttpServer, RefusesOversizedBodiesWithTheRefusalAnswer) {
  THttpOptions options;
  options.maxBodyBytes = 1000;
  THttpServer server(Echo, options);
  server.SetRefusalHandler([](int, const std::string& message) {
    return THttpAnswer{200, "text/html; charset=utf-8", "{\"error\":\"" + message + "\"}"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto r = HttpPost(server.Port(), std::string(1000, 'x'));
  EXPECT_EQ(r.status, 200);
  r = HttpPost(server.Port(), std::string(1001, 'x'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"error\":\"Request body too large\"}");
  // A chunked body is bounded the same way, and the client still reads
  // the answer while it is sending.
  Raw c(server.Port());
  c.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (int i = 0; i < 8; ++i) c.Send("1f4\r\n" + std::string(500, 'y') + "\r\n");
  const std::string reply = c.Read(5);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("{\"error\":\"Request body too large\"}"), std::string::npos);
  EXPECT_EQ(HttpPost(server.Port(), "still here").status, 200);
}

TEST(HttpServer, IdleKeepAliveConnectionsDoNotStarveANewOne) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 256; ++i) {
    auto c = std::make_unique<Raw>(server.Port());
    c->Send(Post("x"));
    ASSERT_NE(c->ReadUntil("|x").find("|x"), std::string::npos) << i;
    idle.push_back(std::move(c));
  }
  auto r = HttpPost(server.Port(), "new");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "application/json|new");
  idle.clear();
  server.Stop();
  EXPECT_FALSE(server.Active());
}

TEST(HttpServer, ABusyPortIsReportedNotFatal) {
  THttpServer first(Echo), second(Echo);
  ASSERT_TRUE(first.Start("127.0.0.1", 0));
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port()));
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(HttpPost(first.Port(), "a").body, "application/json|a");
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrderOnAKeptConnection) {
  // The first request is the slowest: its answer must still come first.
  THttpServer server([](std::string_view body, std::string_view) {
    if (body == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return THttpAnswer{200, "text/plain", "<" + std::string(body) + ">"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  Raw c(server.Port());
  c.Send(Post("slow") + "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n" + Post("b") + Post("c"));
  std::string reply = c.ReadUntil("<c>");
  const size_t slow = reply.find("<slow>"), b = reply.find("<b>"), cc = reply.find("<c>");
  ASSERT_NE(cc, std::string::npos) << reply;
  EXPECT_LT(slow, b);
  EXPECT_LT(b, cc);
  EXPECT_EQ(Count(reply, "HTTP/1.1 200 OK"), 3u) << reply;
  // The HEAD refused between them.
  const size_t head = reply.find("HTTP/1.1 405 Method Not Allowed\r\n");
  EXPECT_LT(slow, head);
  EXPECT_LT(head, b);
  // The connection stays open for more.
  c.Send(Post("d", true));
  reply = c.Read();
  EXPECT_NE(reply.find("<d>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
}

TEST(HttpServer, SlowClientsAreCutOffAndNeverHoldTheServer) {
  THttpOptions options;
  options.headerSeconds = 2;
  options.minBytesPerSecond = 64 * 1024;
  options.keepAliveSeconds = 1;
  THttpServer server(Echo, options);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const int port = server.Port();

  // Hundreds of clients trickle their heads a byte at a time; one trickles a
  // body; one sits idle after its answer.
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send("POST / HTTP/1.1\r\n");
  }
  Raw body(port);
  body.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nab");
  Raw idle(port);
  idle.Send(Post("i"));
  ASSERT_NE(idle.ReadUntil("|i").find("|i"), std::string::npos);

  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto& c : slow) c->Send("X");
      body.Send("c");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Requests on fresh connections are answered all along.
  const auto start = Clock::now();
  int answered = 0;
  while (SecondsSince(start) < 3) {
    EXPECT_EQ(HttpPost(port, "ping").body, "application/json|ping");
    ++answered;
  }
  EXPECT_GT(answered, 10);
  // The idle connection went after its second, the trickling ones at the
  // head deadline, the slow body at the rate floor.
  EXPECT_TRUE(idle.ClosedWithin(1));
  for (auto& c : slow) EXPECT_TRUE(c->ClosedWithin(3));
  EXPECT_TRUE(body.ClosedWithin(3));
  stop = true;
  trickle.join();
  for (int i = 0; i < 100 && server.OpenConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.OpenConnections(), 0u);
}

TEST(HttpServer, ConnectionsBeyondTheCapAreRefusedClearly) {
  THttpOptions options;
  options.maxConnections = 4;
  THttpServer server(Echo, options);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Raw>(server.Port()));
    held.back()->Send(Post("h"));
    ASSERT_NE(held.back()->ReadUntil("|h").find("|h"), std::string::npos);
  }
  Raw extra(server.Port());
  extra.Send(Post("e"));
  const std::string refused = extra.Read();
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 ", 0), 0u) << refused;
  EXPECT_NE(refused.find(std::string("\r\n\r\n") + kTooManyConnections), std::string::npos);
  // Once one of them goes, new connections are served again.
  held.pop_back();
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = HttpPost(server.Port(), "n").status;
  }
  EXPECT_EQ(status, 200);
}

TEST(HttpServer, ABlockedHandlerNeverDelaysOtherRequests) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  THttpServer server([&](std::string_view body, std::string_view ct) {
    if (body == "block") {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return release; });
    }
    return Echo(body, ct);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<std::thread> blocked;
  for (int i = 0; i < 64; ++i)
    blocked.emplace_back([&] { EXPECT_EQ(HttpPost(server.Port(), "block").status, 200); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(HttpPost(server.Port(), "ping").body, "application/json|ping");
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : blocked) t.join();
}

TEST(HttpServer, StopClosesEveryConnectionAtOnce) {
  std::atomic<int> started{0};
  THttpServer server([&](std::string_view body, std::string_view) {
    ++started;
    if (body == "busy") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A large answer that its client never reads.
    return THttpAnswer{200, "text/plain", std::string(body == "big" ? 64u << 20 : 1u, 'z')};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const int port = server.Port();
  std::vector<std::unique_ptr<Raw>> clients;
  for (int i = 0; i < 50; ++i) {  // heads that never end
    clients.push_back(std::make_unique<Raw>(port));
    clients.back()->Send("POST / HTTP/1.1\r\nHo");
  }
  clients.push_back(std::make_unique<Raw>(port));  // a body that never ends
  clients.back()->Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
  clients.push_back(std::make_unique<Raw>(port));  // an answer never read
  clients.back()->Send(Post("big"));
  clients.push_back(std::make_unique<Raw>(port));  // a handler at work
  clients.back()->Send(Post("busy"));
  for (int i = 0; i < 100 && started < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(started, 2);

  const auto start = Clock::now();
  server.Stop();
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_FALSE(server.Active());
  for (auto& c : clients) EXPECT_TRUE(c->ClosedWithin(5));
  EXPECT_EQ(HttpPost(port, "after").status, 0);
  // It starts again.
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  EXPECT_EQ(HttpPost(server.Port(), "again").status, 200);
}

TEST(HttpServer, AHandlerHoldingTheOnlyNetworkThreadHoldsNoOneElse) {
  THttpOptions options;
  options.networkThreads = 1;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> held{0}, finished{0};
  THttpServer server(
      [&](std::string_view body, std::string_view ct) {
        if (body == "block") {
          std::unique_lock<std::mutex> lock(m);
          ++held;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
          ++finished;
        }
        return Echo(body, ct);
      },
      options);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<std::unique_ptr<Raw>> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(std::make_unique<Raw>(server.Port()));
    blocked.back()->Send(Post("block"));
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held == i + 1; }));
  }
  // Requests on other connections are answered meanwhile.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(HttpPost(server.Port(), "ping").body, "application/json|ping");

  // A stop waits for the held handlers.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  });
  const auto start = Clock::now();
  server.Stop();
  EXPECT_EQ(finished, 3);
  EXPECT_LT(SecondsSince(start), 5.0);
  releaser.join();
  for (auto& c : blocked) {
    EXPECT_TRUE(c->ClosedWithin(5));
  }
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  EXPECT_EQ(HttpPost(server.Port(), "again").body, "application/json|again");
}

// Bodies around the read sizes, sent at once or with the body split by a
// pause (read partly at once, the rest awaited), each followed by a second
// request in the same send: every body reaches the handler whole, and the
// second request is answered after it.
TEST(HttpServer, BodiesArriveWholeWhetherSentAtOnceOrInParts) {
  THttpServer server([](std::string_view body, std::string_view) {
    size_t sum = 0;
    for (unsigned char ch : body) sum = sum * 31 + ch;
    return THttpAnswer{200, "text/plain",
                       "<" + std::to_string(body.size()) + ":" + std::to_string(sum) + ">"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  for (const size_t size : {size_t{300}, size_t{511}, size_t{512}, size_t{513}, size_t{4700},
                            size_t{65537}, size_t{3 << 20}}) {
    std::string body(size, 'a');
    size_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
      body[i] = static_cast<char>('a' + (i * 7) % 26);
      sum = sum * 31 + static_cast<unsigned char>(body[i]);
    }
    const std::string expected = "<" + std::to_string(size) + ":" + std::to_string(sum) + ">";
    for (const bool parts : {false, true}) {
      SCOPED_TRACE("body of " + std::to_string(size) + (parts ? " in parts" : " at once"));
      Raw c(server.Port());
      const std::string request = Post(body) + Post("next");
      std::thread sender([&] {
        if (!parts) {
          EXPECT_TRUE(c.Send(request));
          return;
        }
        const size_t half = request.size() - body.size() / 2 - Post("next").size();
        EXPECT_TRUE(c.Send(request.substr(0, half)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(c.Send(request.substr(half)));
      });
      const std::string reply = c.ReadUntil("<4:");
      sender.join();
      const size_t first = reply.find(expected), second = reply.find("<4:");
      EXPECT_NE(first, std::string::npos) << reply.substr(0, 300);
      EXPECT_LT(first, second);
      EXPECT_EQ(Count(reply, "HTTP/1.1 200 OK"), 2u);
    }
  }
}

TEST(HttpServer, ALongPipelineIsAnsweredWholeAndInOrder) {
  THttpServer server([](std::string_view body, std::string_view) {
    return THttpAnswer{200, "text/plain", "<" + std::string(body) + ">"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  // Short requests, so that one read holds thousands of them.
  constexpr int kRequests = 5000;
  std::string pipeline;
  for (int i = 0; i < kRequests; ++i)
    pipeline += "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(std::to_string(i).size()) +
                (i == kRequests - 1 ? "\r\nConnection: close" : "") + "\r\n\r\n" +
                std::to_string(i);
  Raw c(server.Port());
  std::thread sender([&] { EXPECT_TRUE(c.Send(pipeline)); });  // while answers are read
  const std::string reply = c.Read();
  sender.join();
  EXPECT_EQ(Count(reply, "HTTP/1.1 200 OK"), static_cast<size_t>(kRequests));
  size_t at = 0;
  for (int i = 0; i < kRequests; ++i) {
    at = reply.find("<" + std::to_string(i) + ">", at);
    ASSERT_NE(at, std::string::npos) << "answer " << i << " missing or out of order";
  }
}

TEST(HttpServer, AnAnswerWithSharedPartsIsTheSameBytesAsOneWithout) {
  // "shared" answers carry their middle as a shared part; "whole" ones in one piece.
  const std::string middle(5000, 'm');
  THttpServer server([&](std::string_view body, std::string_view) {
    THttpAnswer a{200, "application/json", "{\"a\":\"\"}"};
    if (body == "shared") {
      a.content = "{\"a\":\"\"}";
      a.shared.push_back({6, std::make_shared<const std::string>(middle)});
    } else {
      a.content = "{\"a\":\"" + middle + "\"}";
    }
    return a;
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  struct Case {
    const char* version;
    const char* connection;
  };
  for (const Case& c : {Case{"1.1", ""}, Case{"1.1", "Connection: close\r\n"},
                        Case{"1.0", "Connection: keep-alive\r\n"}, Case{"1.0", ""}}) {
    std::string replies[2];
    for (int shared = 0; shared < 2; ++shared) {
      const std::string body = shared ? "shared" : "whole";
      Raw client(server.Port());
      client.Send("POST / HTTP/" + std::string(c.version) + "\r\nHost: h\r\n" + c.connection +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      replies[shared] = client.ReadUntil("\"}", 10);
    }
    EXPECT_EQ(replies[0], replies[1]) << c.version << " " << c.connection;
    EXPECT_NE(replies[1].find(middle + "\"}"), std::string::npos);
    EXPECT_EQ(replies[1].rfind("HTTP/1.", 0), 0u) << replies[1];
  }
}

TEST(HttpServer, AnswerHeadsAreTheseBytes) {
  THttpServer server([](std::string_view body, std::string_view) {
    const size_t bar = body.find('|');
    return THttpAnswer{std::stoi(std::string(body.substr(0, bar))),
                       std::string(body.substr(bar + 1)), "hello"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  struct Case {
    const char *version, *connection, *body, *reply;
  } cases[] = {
      {"1.1", "", "200|application/json",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\nhello"},
      {"1.1", "", "200|",  // no type: no Content-Type line
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"1.1", "Connection: close\r\n", "200|text/html",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Content-Length: 5\r\n\r\nhello"},
      {"1.0", "Connection: keep-alive\r\n", "200|text/html",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: keep-alive\r\n"
       "Content-Length: 5\r\n\r\nhello"},
      {"1.0", "", "200|text/html",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"},
      {"1.1", "", "500|text/plain",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
       "Content-Length: 5\r\n\r\nhello"},
  };
  for (const Case& c : cases) {
    Raw client(server.Port());
    client.Send("POST / HTTP/" + std::string(c.version) + "\r\nHost: h\r\n" + c.connection +
                "Content-Length: " + std::to_string(strlen(c.body)) + "\r\n\r\n" + c.body);
    EXPECT_EQ(client.ReadUntil("hello", 10), c.reply) << c.version << " " << c.body;
  }
}

// Only GET and POST reach the handler. HEAD and the other methods get 405
// without a body; a body they carry is never read, so its connection ends,
// while one without a body stays open for the next request.
TEST(HttpServer, HeadAndOtherMethodsNeverReachTheHandler) {
  std::atomic<int> calls{0};
  THttpServer server([&](std::string_view body, std::string_view type) {
    ++calls;
    return Echo(body, type);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const std::string ping = "{\"cmd\":\"ping\"}";
  struct Case {
    std::string request;
    bool kept;
  } cases[] = {
      {"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", true},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 14\r\n\r\n" + ping, false},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\ne\r\n" + ping +
           "\r\n0\r\n\r\n",
       false},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 14\r\n\r\n", false},
      {"PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 14\r\n\r\n" + ping, false},
      {"DELETE / HTTP/1.1\r\nHost: h\r\n\r\n", true},
  };
  int kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Raw client(server.Port());
    client.Send(c.request + Post("after", true));
    const std::string reply = client.Read(5);
    EXPECT_EQ(reply.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nAllow: GET, POST\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nContent-Length: 0\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << reply;
    // Nothing follows the head but the next request's answer, when kept.
    const std::string rest = reply.substr(reply.find("\r\n\r\n") + 4);
    if (c.kept) {
      ++kept;
      EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
      EXPECT_NE(rest.find("|after"), std::string::npos) << reply;
    } else {
      EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
      EXPECT_EQ(rest, "");
    }
  }
  EXPECT_EQ(calls, kept);  // the "after" requests alone
}

// A body in a transfer coding other than chunked alone is not read: 501 with
// the refusal's text, and its connection ends. Chunked alone is read in any
// case of letters.
TEST(HttpServer, TransferCodingsOtherThanChunkedAreNotImplemented) {
  std::atomic<int> calls{0};
  THttpServer server([&](std::string_view body, std::string_view type) {
    ++calls;
    return Echo(body, type);
  });
  server.SetRefusalHandler([](int status, const std::string& message) {
    return THttpAnswer{status, "text/html; charset=utf-8", "{\"error\":\"" + message + "\"}"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const std::string chunks = "e\r\n{\"cmd\":\"ping\"}\r\n0\r\n\r\n";
  for (const char* coding :
       {"gzip, chunked", "gzip", "chunked, gzip", "identity", "chunked, chunked", "x-any"}) {
    SCOPED_TRACE(coding);
    const std::string reply = RawExchange(
        server.Port(), "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: " + std::string(coding) +
                           "\r\n\r\n" + chunks + Post("after"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\n{\"error\":\"Transfer-Encoding not implemented: only chunked "
                         "is accepted\"}"),
              std::string::npos)
        << reply;
    EXPECT_EQ(reply.find("after"), std::string::npos) << reply;
  }
  // Two fields make one list.
  const std::string two = RawExchange(server.Port(),
                                      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                                      "gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                          chunks);
  EXPECT_EQ(two.rfind("HTTP/1.1 501 ", 0), 0u) << two;
  EXPECT_EQ(calls, 0);
  for (const char* coding : {"chunked", "CHUNKED"}) {
    const std::string reply = RawExchange(server.Port(),
                                          "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                          "Transfer-Encoding: " +
                                              std::string(coding) + "\r\n\r\n" + chunks);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("|{\"cmd\":\"ping\"}"), std::string::npos) << reply;
  }
  EXPECT_EQ(calls, 2);
}

namespace {

// Holds the handler's calls for bodies that begin with "hold" until opened.
class Gate {
 public:
  void Pass(std::string_view body) {
    if (!body.starts_with("hold")) return;
    std::unique_lock<std::mutex> lock(m_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --held_;
  }
  // Waits until `n` calls are held.
  bool Holding(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ == n; });
  }
  void Open(bool open) {
    std::lock_guard<std::mutex> lock(m_);
    open_ = open;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
};

constexpr size_t kMiB = 1024 * 1024;

// A server whose bodies share 4 MiB: one body of 1 MiB (held three times,
// with its read buffer) leaves less than 1 MiB. Bodies beginning with "fat"
// hold ten times their size once read. Each answer names the body's size and
// first word.
struct BudgetServer {
  Gate gate;
  std::mutex m;
  std::vector<std::string> seen;  // the first words of the bodies handled
  THttpServer server{[this](std::string_view body, std::string_view) {
                       {
                         std::lock_guard<std::mutex> lock(m);
                         seen.emplace_back(body.substr(0, body.find_first_of(" x")));
                       }
                       gate.Pass(body);
                       return THttpAnswer{200, "text/plain",
                                          "<" + std::string(body.substr(0, 5)) + ":" +
                                              std::to_string(body.size()) + ">"};
                     },
                     [] {
                       THttpOptions o;
                       o.bodyBudget = 4 * kMiB;
                       o.bodyHoldsAtMost = 10;
                       o.bodyWaitSeconds = 1;
                       return o;
                     }()};

  BudgetServer() {
    server.SetRefusalHandler([](int status, const std::string& message) {
      return THttpAnswer{status, "text/html; charset=utf-8", "{\"error\":\"" + message + "\"}"};
    });
    server.SetHoldingHandler([](std::string_view body, std::string_view) {
      return body.starts_with("fat") ? 10 * body.size() : 3 * body.size();
    });
    EXPECT_TRUE(server.Start("127.0.0.1", 0));
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m);
    return seen;
  }
};

std::string Body(const std::string& word, size_t size) {
  return word + " " + std::string(size - word.size() - 1, 'x');
}

const std::string kBusy =
    "\r\n\r\n{\"error\":\"Server busy: too many large requests at once, try again later\"}";

}  // namespace

// A body without room waits for it, reading nothing; requests with small
// bodies are answered meanwhile; once room is given back it is read and
// handled.
TEST(HttpServer, ALargeBodyWaitsForRoomThenGoesOn) {
  THttpOptions options;
  options.bodyBudget = 4 * kMiB;
  options.bodyWaitSeconds = 20;
  Gate gate;
  std::atomic<int> big{0};
  THttpServer server(
      [&](std::string_view body, std::string_view type) {
        if (body.size() > kMiB / 2) ++big;
        gate.Pass(body);
        return Echo(body.substr(0, 5), type);
      },
      options);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  Raw first(server.Port()), second(server.Port());
  first.Send(Post(Body("hold", kMiB)));
  ASSERT_TRUE(gate.Holding(1));
  std::thread sender([&] { second.Send(Post(Body("next", kMiB), true)); });
  EXPECT_EQ(HttpPost(server.Port(), "ping").body, "application/json|ping");
  EXPECT_EQ(second.Read(0.5), "");
  EXPECT_EQ(big, 1);
  gate.Open(true);
  EXPECT_NE(first.ReadUntil("|hold ").find("|hold "), std::string::npos);
  const std::string reply = second.Read(10);
  sender.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("|next "), std::string::npos);
  EXPECT_EQ(big, 2);
}

// A body that finds no room in time is refused with 503 and nothing it
// carried is handled; it was read whole (onto disk), so the connection goes
// on with the next request.
TEST(HttpServer, ABodyThatFindsNoRoomIsRefusedAndNothingIsLost) {
  BudgetServer s;
  const int port = s.server.Port();
  Raw holder(port);
  holder.Send(Post(Body("hold", kMiB)));
  ASSERT_TRUE(s.gate.Holding(1));

  // Pipelined between two small requests, a body of known length and a
  // chunked one: each is refused, the requests around it answered.
  std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 32; ++i) chunked += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  for (const std::string& refused : {Post(Body("big", kMiB)), chunked}) {
    Raw c(port);
    std::thread sender([&] { c.Send(Post("first") + refused + Post("after", true)); });
    const std::string reply = c.Read(10);
    sender.join();
    const size_t first = reply.find("<first:5>"), busy = reply.find(kBusy),
                 after = reply.find("<after:5>");
    EXPECT_NE(first, std::string::npos) << reply;
    EXPECT_LT(first, busy) << reply;
    EXPECT_LT(busy, after) << reply;
    EXPECT_NE(after, std::string::npos) << reply;
    EXPECT_NE(reply.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos);
  }
  // A client that waits for "100 Continue" has it at once: its body waits
  // on disk, then is refused.
  {
    Raw c(port);
    c.Send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(kMiB) + "\r\n\r\n");
    EXPECT_EQ(c.ReadUntil("\r\n\r\n", 5), "HTTP/1.1 100 Continue\r\n\r\n");
    std::thread sender([&] { c.Send(Body("cont", kMiB)); });
    const std::string reply = c.ReadUntil(kBusy);
    sender.join();
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
    EXPECT_NE(reply.find(kBusy), std::string::npos);
  }
  EXPECT_EQ(s.Seen(), (std::vector<std::string>{"hold", "first", "after", "first", "after"}));
  // A body that then needs more than there is: refused after the wait, and
  // the next request on the same connection is answered.
  const auto fat = [&](size_t size) {
    Raw c(port);
    c.Send(Post(Body("fat", size)) + Post("after", true));
    const std::string reply = c.Read(10);
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
    const size_t busy = reply.find(kBusy);
    EXPECT_NE(busy, std::string::npos) << reply;
    EXPECT_LT(busy, reply.find("<after:5>")) << reply;
  };
  fat(200 * 1024);
  EXPECT_EQ(s.Seen(),
            (std::vector<std::string>{"hold", "first", "after", "first", "after", "after"}));

  // Room given back: a large body goes through again; one that could never
  // fit is refused at once.
  s.gate.Open(true);
  EXPECT_NE(holder.ReadUntil("<hold :").find("<hold :"), std::string::npos);
  EXPECT_EQ(HttpPost(port, Body("again", kMiB)).body, "<again:1048576>");
  fat(kMiB / 2);
  EXPECT_EQ(s.Seen(), (std::vector<std::string>{"hold", "first", "after", "first", "after", "after",
                                                "again", "after"}));

  // A stop is not held up by a body waiting for room.
  Raw waiting(port);
  s.gate.Open(false);
  holder.Send(Post(Body("hold", kMiB)));
  ASSERT_TRUE(s.gate.Holding(1));
  std::thread sender([&] { waiting.Send(Post(Body("late", kMiB))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.gate.Open(true);
  s.server.Stop();
  sender.join();
  EXPECT_TRUE(waiting.ClosedWithin(5));
}

// A body that fits passes a large one waiting for its room, for a while:
// once the large one has waited a sixth of the wait, bodies that fit wait
// behind it, and it is read and handled as soon as room is given back.
TEST(HttpServer, ABodyThatFitsPassesALargeOneWaitingButDoesNotStarveIt) {
  THttpOptions options;
  options.bodyBudget = 4 * kMiB;
  options.bodyWaitSeconds = 18;  // passing for 3 s
  Gate gate;
  THttpServer server(
      [&](std::string_view body, std::string_view type) {
        gate.Pass(body);
        return Echo(body.substr(0, 5), type);
      },
      options);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  // Three times 1 MiB and a read buffer are held; less than 1 MiB is free.
  Raw holder(server.Port()), large(server.Port()), late(server.Port());
  holder.Send(Post(Body("hold", kMiB)));
  ASSERT_TRUE(gate.Holding(1));
  const auto waitStart = Clock::now();
  std::thread sender([&] { large.Send(Post(Body("large", kMiB), true)); });
  EXPECT_EQ(large.Read(0.5), "");
  // 200 KiB held three times fits beside them.
  const auto passing = HttpPost(server.Port(), Body("small", 200 * 1024));
  EXPECT_EQ(passing.status, 200);
  EXPECT_EQ(passing.body, "application/json|small");
  // Well past the passing time, a body that fits waits behind the large one.
  std::this_thread::sleep_for(std::chrono::seconds(6) - (Clock::now() - waitStart));
  late.Send(Post(Body("late", 200 * 1024), true));
  EXPECT_EQ(late.Read(0.5), "");
  gate.Open(true);
  EXPECT_NE(holder.ReadUntil("|hold ").find("|hold "), std::string::npos);
  const std::string reply = large.Read(10);
  sender.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("|large"), std::string::npos);
  const std::string lateReply = late.Read(10);
  EXPECT_EQ(lateReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << lateReply.substr(0, 200);
  EXPECT_NE(lateReply.find("|late "), std::string::npos);
}

// Hundreds of slow senders, each announcing the largest body and sending
// a little of it or nothing after its head, hold no body room: a 100 KiB
// body sent meanwhile is read, handled and answered at once, not refused
// after the wait for room.
TEST(HttpServer, SlowSendersNeverKeepOutABody) {
  constexpr int kSenders = 400;
  // Each sender takes a descriptor here and one or two in the server.
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = std::max<rlim_t>(rl.rlim_cur, std::min<rlim_t>(rl.rlim_max, 8192));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 4 * kSenders) GTEST_SKIP() << "open-file limit " << rl.rlim_cur;
  // The body budget a machine of 4 GiB gives; bodies may pass one waiting
  // for its first room during its first second.
  THttpOptions options;
  options.bodyBudget = size_t{1} << 30;
  options.bodyWaitSeconds = 6;
  THttpServer server(Echo, options);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                           std::to_string(THttpOptions().maxBodyBytes) + "\r\n\r\n";
  std::vector<std::unique_ptr<Raw>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<Raw>(server.Port()));
    ASSERT_TRUE(senders.back()->Connected());
    ASSERT_TRUE(senders.back()->Send(i % 2 ? head : head + std::string(16 * 1024, 's')));
  }
  ASSERT_TRUE(testing_support::WaitFor([&] { return server.OpenConnections() == kSenders; }));
  // Every head is read, and those waiting for room have waited past that
  // second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = Clock::now();
  Raw upload(server.Port());
  std::thread sender([&] { upload.Send(Post(Body("upload", 100 * 1024), true)); });
  const std::string reply = upload.ReadUntil("|upload ", 3);
  const double seconds = SecondsSince(start);
  sender.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("text/plain|upload "), std::string::npos);
  std::cout << "a 100 KiB body beside " << kSenders << " slow senders: answered in " << seconds
            << " s" << std::endl;
  EXPECT_GE(server.OpenConnections(), static_cast<size_t>(kSenders));  // none cut off
}

namespace {

// The files of this process open in `folder` (the server's body files).
std::vector<struct stat> FilesOpenIn(const std::string& folder) {
  std::vector<struct stat> files;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    struct stat st {};
    if (!ec && target.starts_with(folder) && ::stat(fd.path().c_str(), &st) == 0)
      files.push_back(st);
  }
  return files;
}

}  // namespace

// A large body waits on disk as it arrives, in a file with no name (so
// none is left whatever ends the process) that only this account may read.
// The files share a bound: a body larger than it gets 413 at its head; one
// that finds the files full gets 503 at once, at its head or as soon as it
// passes the bound, and its connection ends; each file's bytes count until
// its request ends, however it ends. Small bodies never touch the disk.
TEST(HttpServer, LargeBodiesWaitOnDiskInUnnamedFilesWithinTheirBound) {
  testing_support::TempDir folder;
  THttpOptions options;
  options.bodyFolder = folder.path();
  options.bodyDiskBudget = 2 * kMiB;
  THttpServer server(
      [](std::string_view body, std::string_view) {
        const bool whole = body.find_first_not_of('x', body.find(' ') + 1) == std::string::npos;
        return THttpAnswer{200, "text/plain",
                           "<" + std::string(body.substr(0, body.find(' '))) + ":" +
                               std::to_string(body.size()) + (whole ? ">" : " garbled>")};
      },
      options);
  server.SetRefusalHandler([](int status, const std::string& message) {
    return THttpAnswer{status, "text/plain", "{\"error\":\"" + message + "\"}"};
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const int port = server.Port();
  const std::string noRoom = "\r\n\r\n{\"error\":\"" + std::string(kNoDiskRoom) + "\"}";
  const auto head = [](size_t length, const std::string& more = "") {
    return "POST / HTTP/1.1\r\nHost: h\r\n" + more + "Content-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };

  // A sender that stops at 1 MiB of 1.5.
  auto slow = std::make_unique<Raw>(port);
  const std::string slowBody = Body("slow", 3 * kMiB / 2);
  ASSERT_TRUE(slow->Send(head(slowBody.size()) + slowBody.substr(0, kMiB)));
  ASSERT_TRUE(testing_support::WaitFor([&] {
    const auto files = FilesOpenIn(folder.path());
    return files.size() == 1 && files[0].st_size == static_cast<off_t>(kMiB);
  }));
  const struct stat file = FilesOpenIn(folder.path()).at(0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_nlink, 0u);
  EXPECT_EQ(file.st_uid, ::geteuid());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // 1 MiB of 2 is taken: what the rest cannot take is refused at once.
  for (const std::string& request :
       {head(3 * kMiB / 2), head(3 * kMiB / 2, "Expect: 100-continue\r\n")}) {
    Raw c(port);
    c.Send(request);
    const std::string reply = c.Read(5);
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find(noRoom), std::string::npos) << reply;
    EXPECT_TRUE(c.ClosedWithin(5));
  }
  // A chunked body is refused as it passes the bound.
  {
    Raw c(port);
    std::thread sender([&] {
      std::string request = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (int i = 0; i < 48; ++i) request += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
      c.Send(request + "0\r\n\r\n");
    });
    const std::string reply = c.Read(5);
    sender.join();
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
    EXPECT_NE(reply.find(noRoom), std::string::npos) << reply;
  }
  // Larger than the bound: 413 at its head. Small bodies go on.
  EXPECT_EQ(RawExchange(port, head(2 * kMiB + 1)).rfind("HTTP/1.1 413 ", 0), 0u);
  EXPECT_EQ(HttpPost(port, Body("small", 60 * 1024)).body, "<small:61440>");
  EXPECT_EQ(FilesOpenIn(folder.path()).size(), 1u);

  // The sender goes: its file with it, and its bytes no longer count.
  slow.reset();
  ASSERT_TRUE(testing_support::WaitFor([&] { return FilesOpenIn(folder.path()).empty(); }));
  for (size_t size : {3 * kMiB / 2, 2 * kMiB}) {
    const auto r = HttpPost(port, Body("large", size));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<large:" + std::to_string(size) + ">");
  }
  // A body read whole and answered leaves no file open.
  EXPECT_TRUE(FilesOpenIn(folder.path()).empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}
