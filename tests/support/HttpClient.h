#pragma once
// A small HTTP client for protocol tests against a server on 127.0.0.1.

#include <string>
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

}  // namespace testing_support
