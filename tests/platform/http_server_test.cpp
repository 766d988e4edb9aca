#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <vector>

#include "platform/HttpServer.h"
#include "tests/support/HttpClient.h"

using namespace http;
using testing_support::HttpGet;
using testing_support::HttpPost;

namespace {

THttpAnswer Echo(std::string_view body, std::string_view contentType) {
  return {200, "text/html; charset=utf-8", std::string(contentType) + "|" + std::string(body)};
}

}  // namespace

TEST(HttpServer, HandsBodyAndContentTypeToTheHandler) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto r = HttpPost(server.Port(), "{\"cmd\":\"ping\"}", "text/plain");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "text/plain|{\"cmd\":\"ping\"}");
  // A form body far over the library's own form limit arrives whole and raw.
  std::string form(100000, 'a');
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
  auto r = HttpPost(server.Port(), std::string(1000, 'x'));
  EXPECT_EQ(r.status, 200);
  r = HttpPost(server.Port(), std::string(1001, 'x'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"error\":\"Request body too large\"}");
  // A chunked body is bounded the same way.
  httplib::Client client("127.0.0.1", server.Port());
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
  EXPECT_EQ(HttpPost(server.Port(), "still here").status, 200);
}

TEST(HttpServer, IdleKeepAliveConnectionsDoNotStarveANewOne) {
  THttpServer server(Echo);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 256; ++i) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.Port());
    c->set_keep_alive(true);
    auto r = c->Post("/", "x", "text/plain");
    ASSERT_TRUE(r) << i;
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
