#pragma once
// A small HTTP client for protocol tests against a server on 127.0.0.1.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct HttpReply {
  int status = 0;  // 0 when the request failed
  std::string contentType;
  std::string body;
};

HttpReply HttpPost(int port, const std::string& body,
                   const std::string& contentType = "application/json");
HttpReply HttpGet(int port, const std::string& path = "/");
// The answer bodies of `count` clients posting `body` at once.
std::vector<std::string> PostAtOnce(int port, const std::string& body, int count);

// Sends a request's bytes as they are (its head, then a body sent from where
// it lies) while reading what comes back, until the server closes the
// connection (or after 120 s): an answer sent before the body was read
// arrives too. Returns every byte received.
std::string HttpRaw(int port, std::string_view head, std::string_view body = {});
// The first answer in the bytes received; status 0 when there is none.
HttpReply ReplyIn(const std::string& bytes);

}  // namespace testing_support
