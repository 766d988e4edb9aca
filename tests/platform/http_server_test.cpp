/*
 * Tests THttpServer on loopback. Each server starts on port 0 and reports the chosen port through
 * Port(). The Echo handler returns the content type and body it was given, so each reply shows
 * what the server passed on. RawExchange sends hand-written HTTP bytes for framings that the
 * client helpers would not produce. Other tests cover maxBodyBytes with a custom refusal answer,
 * many idle keep-alive connections, and a second server failing to bind a port already in use.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/HttpServer.h"
#include "tests/support/HttpClient.h"

using namespace http;
using testing_support::HttpGet;
using testing_support::HttpPost;

namespace {

// Content type and body are joined by "|". A request without a body or type echoes as just "|".
THttpAnswer Echo(std::string_view body, std::string_view contentType) {
  return {200, "text/html; charset=utf-8", std::string(contentType) + "|" + std::string(body)};
}

// Sends raw bytes on one connection and reads until the server closes it.
std::string RawExchange(int port, const std::string& bytes) {
  // This returns an empty string if the connection fails, so a caller's prefix check fails instead
  // of hanging.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return "";
  }
  // The 10-second receive timeout ends the read loop even if the server never closes the
  // connection.
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // The loop reads until recv returns 0 (the server closed) or fails. The requests send
  // Connection: close so that the close happens.
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(s);
  return out;
}

}  // namespace

TEST(HttpServer, AGetWithABodyHandsItOverLikeAPost) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  // Both framings carry the same 14-byte body: one by length, the other as a single 0xe-byte
  // chunk. Transfer-Encoding is written as "Chunked", which is accepted because the token is
  // case-insensitive.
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
  // HEAD answers like GET, without the content.
  const std::string head =
      RawExchange(server.Port(), "HEAD / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
  // Everything after the blank line that ends the headers must be empty.
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << head;
}

TEST(HttpServer, HandsBodyAndContentTypeToTheHandler) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto r = HttpPost(server.Port(), "{\"cmd\":\"ping\"}", "text/plain");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "text/plain|{\"cmd\":\"ping\"}");
  // A form body far over the library's own form limit arrives whole and raw.
  std::string form(100000, 'a');
  // A percent escape, a plus sign and an empty pair come back unchanged, which shows that the body
  // is not form-decoded.
  form += "%C5+&=";
  r = HttpPost(server.Port(), form, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, "application/x-www-form-urlencoded|" + form);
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
  // A body of exactly maxBodyBytes passes; one byte more is refused.
  auto r = HttpPost(server.Port(), std::string(1000, 'x'));
  EXPECT_EQ(r.status, 200);
  r = HttpPost(server.Port(), std::string(1001, 'x'));
  // The handler answers 200, yet the reply carries 413, so only the handler's content is used.
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"error\":\"Request body too large\"}");
  // A chunked body is bounded the same way.
  httplib::Client client("127.0.0.1", server.Port());
  // A content provider with no length makes the client send a chunked body: eight 500-byte chunks,
  // 4000 bytes, well over the 1000-byte limit.
  auto chunked = client.Post(
      "/",
      [](size_t offset, httplib::DataSink& sink) {
        if (offset < 4000)
          sink.write(std::string(500, 'y').data(), 500);
        else
          sink.done();
        return true;
      },
      "text/plain");
  // The server may close before the client has sent everything.
  if (chunked) {
    EXPECT_EQ(chunked->status, 413);
  }
  // After a refusal, the server still answers new requests.
  EXPECT_EQ(HttpPost(server.Port(), "still here").status, 200);
}

TEST(HttpServer, IdleKeepAliveConnectionsDoNotStarveANewOne) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<std::unique_ptr<httplib::Client>> idle;
  // 256 connections each make one request and are then left open, idle.
  for (int i = 0; i < 256; ++i) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.Port());
    c->set_keep_alive(true);
    auto r = c->Post("/", "x", "text/plain");
    ASSERT_TRUE(r) << i;
    idle.push_back(std::move(c));
  }
  auto r = HttpPost(server.Port(), "new");
  EXPECT_EQ(r.status, 200);
  // HttpPost's body arrives typed application/json, as the echo shows.
  EXPECT_EQ(r.body, "application/json|new");
  idle.clear();
  server.Stop();
  EXPECT_FALSE(server.Active());
}

TEST(HttpServer, ABusyPortIsReportedNotFatal) {
  THttpServer first(Echo), second(Echo);
  ASSERT_TRUE(first.Start("127.0.0.1", 0));
  // The port is taken by the first server, so Start returns false and the second stays inactive.
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port()));
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(HttpPost(first.Port(), "a").body, "application/json|a");
}
