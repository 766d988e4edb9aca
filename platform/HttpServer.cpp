#include "platform/HttpServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/WorkerPool.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kListenBacklog = 1024;
constexpr uint32_t kHeaderLimit = 64 * 1024;
// Descriptors kept free for what handlers open (database, files, logs).
constexpr size_t kDescriptorReserve = 256;
// A refused or finished connection is drained this long, so the client
// reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1024 * 1024;
// How far a connection may fall behind the rate floor in one read or write.
constexpr size_t kRateSlice = 64 * 1024;
constexpr size_t kRefusingMax = 64;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

size_t DescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

// The client went away or ran out of time: nothing more to answer.
bool ClientGone(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::eof;
}

// What connections share with the server.
struct Shared {
  THttpHandler handler;
  TRefusalHandler refusal;
  THttpOptions options;
  std::atomic<size_t> open{0};

  THttpAnswer Refusal(int status, const std::string& message) const {
    if (refusal) return refusal(status, message);
    return {status, "text/plain; charset=utf-8", message};
  }
};

// One client connection. Every step runs on the connection's strand, the
// handler too, on the thread that read the request.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    ++server_.open;
  }
  ~Connection() { --server_.open; }

  void Start() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    ReadHead(Clock::now() + Seconds(server_.options.headerSeconds));
  }

  // Answers 503 at once and closes.
  void Refuse() {
    auto answer = std::make_shared<bhttp::response<bhttp::string_body>>(
        bhttp::status::service_unavailable, 11);
    answer->set(bhttp::field::content_type, "text/html; charset=utf-8");
    answer->body() = kTooManyConnections;
    answer->keep_alive(false);
    answer->prepare_payload();
    Write(answer, [self = shared_from_this()] { self->Linger(); });
  }

 private:
  static Clock::duration Seconds(int s) { return std::chrono::seconds(std::max(s, 1)); }

  // The deadline for moving `bytes` more after `start` at the rate floor.
  Clock::time_point RateDeadline(Clock::time_point start, size_t bytes) const {
    const auto& o = server_.options;
    const size_t rate = std::max<size_t>(o.minBytesPerSecond, 1);
    return start + Seconds(o.headerSeconds) +
           std::chrono::milliseconds((bytes + kRateSlice) * 1000 / rate);
  }

  void ReadHead(Clock::time_point deadline) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(server_.options.maxBodyBytes);
    stream_.expires_at(deadline);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  // Waits for the first byte of the next request on a kept-alive connection.
  void AwaitNext() {
    if (buffer_.size() > 0) {
      ReadHead(Clock::now() + Seconds(server_.options.headerSeconds));
      return;
    }
    buffer_.shrink_to_fit();  // an idle connection holds no buffer
    stream_.expires_after(Seconds(server_.options.keepAliveSeconds));
    stream_.async_read_some(
        buffer_.prepare(512), [self = shared_from_this()](beast::error_code ec, size_t n) {
          if (ec) return self->Close();
          self->buffer_.commit(n);
          self->ReadHead(Clock::now() + Seconds(self->server_.options.headerSeconds));
        });
  }

  void OnHead(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return RefuseTooLarge();
    if (ClientGone(ec)) return Close();
    if (ec) return BadRequest();
    bodyStart_ = Clock::now();
    bodyBytes_ = 0;
    const auto& head = parser_->get();
    auto expect = head[bhttp::field::expect];
    if (!parser_->is_done() && beast::iequals(expect, "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                       head.version());
      return Write(cont, [self = shared_from_this()] { self->ReadBody(); });
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    stream_.expires_at(RateDeadline(bodyStart_, bodyBytes_));
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t n) {
                             if (ec == bhttp::error::body_limit) return self->RefuseTooLarge();
                             if (ClientGone(ec)) return self->Close();
                             if (ec) return self->BadRequest();
                             self->bodyBytes_ += n;
                             self->ReadBody();
                           });
  }

  void Dispatch() {
    auto& request = parser_->get();
    stream_.expires_never();
    const auto method = request.method();
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    if (method != bhttp::verb::get && method != bhttp::verb::post && method != bhttp::verb::head) {
      parser_.reset();
      auto answer = std::make_shared<bhttp::response<bhttp::empty_body>>(
          bhttp::status::method_not_allowed, version_);
      answer->set(bhttp::field::allow, "GET, HEAD, POST");
      answer->keep_alive(keepAlive_);
      answer->prepare_payload();
      return Write(answer, [self = shared_from_this()] { self->Next(); });
    }
    head_ = method == bhttp::verb::head;
    const auto type = request[bhttp::field::content_type];
    THttpAnswer a = Blocking([&](const Shared& server) {
      try {
        return server.handler(request.body(), std::string_view(type.data(), type.size()));
      } catch (const std::exception& e) {
        return server.Refusal(500, e.what());
      } catch (...) {
        return server.Refusal(500, "Internal error");
      }
    });
    parser_.reset();  // the request is freed before the answer is sent
    Answer(std::move(a));
  }

  // A body over the limit: the refusal (logged by its handler) is sent and
  // the connection closed.
  void RefuseTooLarge() {
    keepAlive_ = false;
    version_ = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    head_ = false;
    parser_.reset();
    stream_.expires_never();
    Answer(Blocking([](const Shared& server) {
      THttpAnswer a;
      try {
        a = server.Refusal(413, "Request body too large");
      } catch (...) {
        a = {413, "text/plain; charset=utf-8", "Request body too large"};
      }
      a.status = 413;
      return a;
    }));
  }

  // Builds an answer right here; building may block, and then another
  // thread takes over this one's network work meanwhile.
  template <class Build>
  THttpAnswer Blocking(Build build) {
    platform::TWorkerPool::TBlocking blocking;
    return build(server_);
  }

  void BadRequest() {
    keepAlive_ = false;
    parser_.reset();
    auto answer =
        std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::bad_request, 11);
    answer->keep_alive(false);
    answer->prepare_payload();
    Write(answer, [self = shared_from_this()] { self->Linger(); });
  }

  void Answer(THttpAnswer a) {
    const auto status = static_cast<bhttp::status>(a.status);
    if (head_) {
      auto answer = std::make_shared<bhttp::response<bhttp::empty_body>>(status, version_);
      if (!a.contentType.empty()) answer->set(bhttp::field::content_type, a.contentType);
      answer->keep_alive(keepAlive_);
      answer->content_length(a.content.size());
      return Write(answer, [self = shared_from_this()] { self->Next(); });
    }
    auto answer = std::make_shared<bhttp::response<bhttp::string_body>>(status, version_);
    if (!a.contentType.empty()) answer->set(bhttp::field::content_type, a.contentType);
    answer->keep_alive(keepAlive_);
    answer->body() = std::move(a.content);
    answer->prepare_payload();
    Write(answer, [self = shared_from_this()] { self->Next(); });
  }

  void Next() {
    if (keepAlive_) return AwaitNext();
    Linger();
  }

  // Sends a message within the rate floor, then runs `then`.
  template <class Message, class Then>
  void Write(std::shared_ptr<Message> message, Then then) {
    size_t size = 0;
    if constexpr (std::is_same_v<typename Message::body_type, bhttp::string_body>)
      size = message->body().size();
    stream_.expires_at(RateDeadline(Clock::now(), size));
    bhttp::async_write(stream_, *message,
                       [self = shared_from_this(), message, then](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         then();
                       });
  }

  // Ends the sending side and reads what the client still sends for a
  // moment, so a client that is still sending sees the answer, not a reset.
  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    stream_.expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  Shared& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Clock::time_point bodyStart_;
  size_t bodyBytes_ = 0;
  size_t drained_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool head_ = false;
};

}  // namespace

struct THttpServer::Impl {
  Shared shared;
  size_t connectionCap = 0;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;
  std::unique_ptr<platform::TWorkerPool> threads;
  std::atomic<bool> running{false};
  std::atomic<int64_t> lastCapReport{0};
  std::mutex mutex;  // Start and Stop

  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  void ReportCap();
};

void THttpServer::Impl::Accept() {
  acceptor->async_accept(asio::make_strand(*io), [this](beast::error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void THttpServer::Impl::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (!running || !acceptor->is_open()) return;
  if (ec) {
    // Out of descriptors (or a passing network error): try again shortly
    // rather than spin on a listener that stays readable.
    acceptRetry->expires_after(kAcceptRetry);
    acceptRetry->async_wait([this](beast::error_code e) {
      if (!e) Accept();
    });
    return;
  }
  // Refusals linger for a moment; beyond a margin a connection is closed
  // unanswered so that refusals cannot use up the descriptors.
  if (shared.open >= connectionCap + kRefusingMax) {
    ReportCap();
    Accept();
    return;  // the socket closes here
  }
  auto connection = std::make_shared<Connection>(shared, std::move(socket));
  if (shared.open > connectionCap) {
    ReportCap();
    connection->Refuse();
  } else {
    connection->Start();
  }
  Accept();
}

void THttpServer::Impl::ReportCap() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  int64_t last = lastCapReport;
  if (now - last >= 60 && lastCapReport.compare_exchange_strong(last, now))
    std::cerr << "Too many connections (" << connectionCap << " open): refusing new ones"
              << std::endl;
}

THttpServer::THttpServer(THttpHandler handler, THttpOptions options) : impl_(new Impl) {
  impl_->shared.handler = std::move(handler);
  impl_->shared.options = options;
}

THttpServer::~THttpServer() { Stop(); }

void THttpServer::SetRefusalHandler(TRefusalHandler handler) {
  impl_->shared.refusal = std::move(handler);
}

bool THttpServer::Start(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (s.running) return true;
  const THttpOptions& o = s.shared.options;
  auto io = std::make_unique<asio::io_context>();
  auto acceptor = std::make_unique<tcp::acceptor>(*io);
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return false;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  acceptor->open(endpoint.protocol(), ec);
  // Address reuse lets a restart bind at once; port sharing stays off, so
  // a second server cannot take the same port silently.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(kListenBacklog, ec);
  if (ec) return false;
  port_ = acceptor->local_endpoint().port();

  const size_t limit = DescriptorLimit();
  s.connectionCap = std::max<size_t>(
      1, std::min(o.maxConnections,
                  limit > kDescriptorReserve * 2 ? limit - kDescriptorReserve : limit / 2));
  s.io = std::move(io);
  s.acceptor = std::move(acceptor);
  s.acceptRetry = std::make_unique<asio::steady_timer>(*s.io);
  s.running = true;
  s.Accept();
  size_t threads = o.networkThreads;
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  s.threads = std::make_unique<platform::TWorkerPool>(*s.io, threads, o.maxWorkers);
  s.threads->Start();
  return true;
}

void THttpServer::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  // The network side stops at once, whatever the clients do; handlers
  // already running finish (their answers are not sent). Connections are
  // closed when their handlers are destroyed with the I/O context.
  s.threads->Stop();
  s.threads.reset();
  s.acceptRetry.reset();
  s.acceptor.reset();
  s.io.reset();
}

bool THttpServer::Active() const { return impl_->running; }

size_t THttpServer::OpenConnections() const { return impl_->shared.open; }

}  // namespace http
