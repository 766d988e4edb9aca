#pragma once
// A small HTTP client for protocol tests against a server on 127.0.0.1.

#include <string>

namespace testing_support {

struct HttpReply {
  int status = 0;  // 0 when the request failed
  std::string contentType;
  std::string body;
};

HttpReply HttpPost(int port, const std::string& body,
                   const std::string& contentType = "application/json");
HttpReply HttpGet(int port, const std::string& path = "/");

}  // namespace testing_support
