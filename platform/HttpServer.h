#pragma once
// The HTTP server: every GET, HEAD or POST on any path is handed to one plain
// handler of (body bytes, content type) that returns the answer. Many
// connections are served at once; idle keep-alive connections never starve
// new ones, and oversized bodies are refused before they fill memory.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace http {

struct THttpAnswer {
  int status = 200;
  std::string contentType;  // the whole header value
  std::string content;
};

using THttpHandler =
    std::function<THttpAnswer(std::string_view body, std::string_view contentType)>;
// Builds the answer to a request the server refused (body too large,
// malformed); the message says why.
using TRefusalHandler = std::function<THttpAnswer(int status, const std::string& message)>;

struct THttpOptions {
  size_t maxBodyBytes = 256u * 1024 * 1024;
  size_t maxThreads = 2048;  // connections served at once
  // An idle keep-alive connection is closed after this; Stop waits for it.
  int keepAliveSeconds = 5;
};

class THttpServer {
 public:
  explicit THttpServer(THttpHandler handler, THttpOptions options = {});
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  void SetRefusalHandler(TRefusalHandler handler);
  // Binds host:port (port 0 picks a free one) and serves in a background
  // thread. Returns false when the port cannot be bound.
  bool Start(const std::string& host, int port);
  // Stops listening; waits for running requests and open connections.
  void Stop();
  bool Active() const;
  int Port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace http
