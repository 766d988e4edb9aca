#include "tests/support/HttpClient.h"

#include <httplib.h>

namespace testing_support {

namespace {

HttpReply From(const httplib::Result& r) {
  HttpReply reply;
  if (!r) return reply;
  reply.status = r->status;
  reply.contentType = r->get_header_value("Content-Type");
  reply.body = r->body;
  return reply;
}

}  // namespace

HttpReply HttpPost(int port, const std::string& body, const std::string& contentType) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  return From(client.Post("/", body, contentType.c_str()));
}

HttpReply HttpGet(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  return From(client.Get(path.c_str()));
}

}  // namespace testing_support
