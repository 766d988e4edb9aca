#pragma once
// The HTTP server: every GET, HEAD or POST on any path is handed to one plain
// handler of (body bytes, content type) that returns the answer.
//
// A few network threads per processor carry every connection (event-driven,
// no thread per connection) and run the handlers too; each has its own event
// loop, and connections are dealt to them in turn, so one connection's events
// never wake another thread. Handlers block (database waits, file I/O, locks): a
// network thread held in one is soon replaced by another on its loop, so a
// slow handler delays the network side or a quick request by a moment at
// most. No client can hold the
// server: a request's head must arrive within a deadline, its body at a
// minimum rate, an idle keep-alive connection is closed after a while,
// connections beyond a cap are refused with 503, and Stop closes every
// connection at once. Pipelined requests are answered one by one, in order.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Bytes kept elsewhere and shared by many answers (a large text sent to
// every client alike), sent in place without being copied into each answer.
struct THttpSharedPart {
  size_t at = 0;  // stands before content[at]
  std::shared_ptr<const std::string> bytes;
};

struct THttpAnswer {
  int status = 200;
  std::string contentType;  // the whole header value
  std::string content;
  // In order of `at`; the body is content with these put in place.
  std::vector<THttpSharedPart> shared = {};

  size_t Size() const;
  // The whole body as one text.
  std::string Text() const;
};

// Called on a server thread, possibly on several at once. The body stays
// valid for the call only.
using THttpHandler =
    std::function<THttpAnswer(std::string_view body, std::string_view contentType)>;
// Builds the answer to a request the server refused (body too large); the
// message says why. Called on a server thread.
using TRefusalHandler = std::function<THttpAnswer(int status, const std::string& message)>;

struct THttpOptions {
  size_t maxBodyBytes = 256u * 1024 * 1024;
  // Open connections served at once; more are answered 503 and closed. The
  // process's open-file limit lowers it (a reserve stays for files).
  size_t maxConnections = 16384;
  // Threads that take over from network threads held in handlers, started
  // as needed up to this many (shared out among the network threads).
  size_t maxWorkers = 512;
  // Network threads; 0 picks a few per processor (up to 8 processors).
  size_t networkThreads = 0;
  // An idle keep-alive connection is closed after this.
  int keepAliveSeconds = 5;
  // A request's head (request line and headers) must be whole within this.
  int headerSeconds = 30;
  // After that grace, a body (and an answer being sent) must keep moving at
  // this average rate or the connection is closed.
  size_t minBytesPerSecond = 32 * 1024;
};

// The body of the 503 sent beyond the connection cap.
constexpr const char* kTooManyConnections = "{\"error\":\"Too many connections\"}";

class THttpServer {
 public:
  explicit THttpServer(THttpHandler handler, THttpOptions options = {});
  // Stops the server.
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Set before Start.
  void SetRefusalHandler(TRefusalHandler handler);
  // Binds host:port (port 0 picks a free one) and serves in background
  // threads. Returns false when the address cannot be bound or listened on.
  bool Start(const std::string& host, int port);
  // Closes the listener and every connection, drops requests not yet
  // started and waits for the handlers already running. Clients cannot
  // delay it.
  void Stop();
  bool Active() const;
  int Port() const { return port_; }
  // Connections open now (for tests and load runs).
  size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace http
