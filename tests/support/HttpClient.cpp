#include "tests/support/HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

namespace testing_support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// One request on a fresh connection; status 0 when it fails.
HttpReply Exchange(int port, bhttp::verb method, const std::string& path, const std::string* body,
                   const std::string& contentType) {
  HttpReply reply;
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<unsigned short>(port)));
    bhttp::request<bhttp::string_body> req(method, path, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    if (body) {
      req.set(bhttp::field::content_type, contentType);
      req.body() = *body;
      req.prepare_payload();
    }
    // A refused body may be cut short by the server: its answer is read
    // all the same.
    beast::error_code writeError;
    bhttp::write(stream, req, writeError);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    bhttp::read(stream, buffer, parser);
    reply.status = static_cast<int>(parser.get().result_int());
    reply.contentType = std::string(parser.get()[bhttp::field::content_type]);
    reply.body = std::move(parser.get().body());
  } catch (const std::exception&) {
    reply = {};
  }
  return reply;
}

}  // namespace

HttpReply HttpPost(int port, const std::string& body, const std::string& contentType) {
  return Exchange(port, bhttp::verb::post, "/", &body, contentType);
}

HttpReply HttpGet(int port, const std::string& path) {
  return Exchange(port, bhttp::verb::get, path, nullptr, "");
}

std::vector<std::string> PostAtOnce(int port, const std::string& body, int count) {
  std::vector<std::string> answers(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = HttpPost(port, body).body; });
  for (auto& t : threads) t.join();
  return answers;
}

}  // namespace testing_support
