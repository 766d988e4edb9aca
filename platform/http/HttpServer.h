#pragma once
// The HTTP server: every GET or POST on any path is handed to one plain
// handler of (body bytes, content type) that returns the answer. Other
// methods (HEAD too) get 405 and bodies in a transfer coding other than
// chunked 501, without reaching the handler.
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
//
// A body larger than kUncountedBody waits on disk while it arrives, in a
// file with no name in the body folder; those files share a bound on disk.
// Bodies read whole into memory to be handled share one memory budget: a
// whole body is read in once it has room, and keeps it until its answer is
// built; a body without room waits for it on disk a while, then is
// refused with 503.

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
// Builds the answer to a request the server refused (body too large, no
// room for it, a transfer coding it does not read); the message says why.
// Called on a server thread.
using TRefusalHandler = std::function<THttpAnswer(int status, const std::string& message)>;
// What reading a whole body and handling it hold at most, in bytes (the
// body and what the handler builds from it before it answers). Called on a
// server thread before the handler.
using THoldingHandler = std::function<size_t(std::string_view body, std::string_view contentType)>;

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
  // The bytes that whole request bodies being handled may hold in memory
  // at once, across the server. 0 picks a quarter of the memory the process
  // may use (platform::UsableMemory), at most kBodyBudgetCap and at least
  // what one largest body may hold. Bodies of up to kUncountedBody are not
  // counted; nor is a body still arriving or waiting for room (on disk).
  size_t bodyBudget = 0;
  // What a whole body holds, in multiples of its size: `bodyHolds` is set
  // aside before it is read into memory; then the holding handler may ask
  // for up to `bodyHoldsAtMost` (without one, `bodyHolds` stands).
  size_t bodyHolds = 3;
  size_t bodyHoldsAtMost = 3;
  // A body without room waits this long at most, then is answered 503.
  // Bodies that fit pass one waiting for its first room during the first
  // sixth of that wait, not after.
  int bodyWaitSeconds = 30;
  // Where bodies larger than kUncountedBody wait, in files with no name;
  // empty: $TMPDIR, else /tmp.
  std::string bodyFolder;
  // The bytes those files may hold at once. 0 picks a quarter of the space
  // free there at the start, at most kBodyDiskCap. A larger body gets 413.
  size_t bodyDiskBudget = 0;
};

constexpr size_t kBodyBudgetCap = size_t{4} << 30;
constexpr size_t kBodyDiskCap = size_t{8} << 30;
constexpr size_t kUncountedBody = 64 * 1024;

// The body of the 503 sent beyond the connection cap.
constexpr const char* kTooManyConnections = "{\"error\":\"Too many connections\"}";
// The refusals' messages (through the refusal handler).
constexpr const char* kBodyTooLarge = "Request body too large";
constexpr const char* kServerBusy = "Server busy: too many large requests at once, try again later";
constexpr const char* kNoDiskRoom =
    "Server busy: no room on disk for more large requests, try again later";
constexpr const char* kCodingNotImplemented =
    "Transfer-Encoding not implemented: only chunked is accepted";

class THttpServer {
 public:
  explicit THttpServer(THttpHandler handler, THttpOptions options = {});
  // Stops the server.
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Set before Start.
  void SetRefusalHandler(TRefusalHandler handler);
  void SetHoldingHandler(THoldingHandler handler);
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
