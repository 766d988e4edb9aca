/*
 * A test-side HTTP client. HttpPost and HttpGet each open a fresh connection through Exchange,
 * which uses Boost.Beast and turns every error into an empty HttpReply. PostAtOnce runs HttpPost
 * on one thread per client and keeps the bodies in client order. HttpRaw bypasses Beast and sends
 * bytes as given over a nonblocking socket while it reads, and ReplyIn parses the first answer out
 * of those bytes.
 */
#include "tests/support/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // One 60-second deadline covers connect, write and read together.
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<unsigned short>(port)));
    // The version argument 11 means HTTP/1.1.
    bhttp::request<bhttp::string_body> req(method, path, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    if (body) {
      req.set(bhttp::field::content_type, contentType);
      req.body() = *body;
      // prepare_payload sets Content-Length from the body.
      req.prepare_payload();
    }
    // A refused body may be cut short by the server: its answer is read
    // all the same.
    beast::error_code writeError;
    bhttp::write(stream, req, writeError);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // No body limit, so a large answer is read whole instead of failing.
    parser.body_limit(boost::none);
    // A read error throws, which gives status 0; an answer that arrives after a write error still
    // counts.
    bhttp::read(stream, buffer, parser);
    reply.status = static_cast<int>(parser.get().result_int());
    reply.contentType = std::string(parser.get()[bhttp::field::content_type]);
    reply.body = std::move(parser.get().body());
  } catch (const std::exception&) {
    // Clears any fields already filled, so a failure reports only status 0.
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

std::string HttpRaw(int port, std::string_view head, std::string_view body) {
  std::string received;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return received;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failure to open or connect returns an empty string.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return received;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string_view parts[] = {head, body};
  size_t part = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < end) {
    while (part < 2 && parts[part].empty()) ++part;
    pollfd p{fd, static_cast<short>(POLLIN | (part < 2 ? POLLOUT : 0)), 0};
    // A poll timeout or error only loops again, until the 120-second deadline.
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, parts[part].data(), parts[part].size(), MSG_NOSIGNAL);
      // After a partial send, the rest of the part waits for the next turn.
      if (n > 0) parts[part].remove_prefix(static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) part = 2;  // refused: read on
    }
    // POLLHUP and POLLERR also go to recv, whose 0 or hard error ends the loop.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
  }
  ::close(fd);
  return received;
}

HttpReply ReplyIn(const std::string& bytes) {
  HttpReply reply;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  // With eager set, one put parses the body as well as the header.
  parser.eager(true);
  beast::error_code ec;
  parser.put(asio::buffer(bytes), ec);
  // Bytes that hold no complete header give status 0.
  if (!parser.is_header_done()) return reply;
  // An answer without a length ends with the connection.
  if (!parser.is_done()) parser.put_eof(ec);
  // Any bytes after the first answer are ignored.
  reply.status = static_cast<int>(parser.get().result_int());
  reply.contentType = std::string(parser.get()[bhttp::field::content_type]);
  reply.body = std::move(parser.get().body());
  return reply;
}

}  // namespace testing_support
