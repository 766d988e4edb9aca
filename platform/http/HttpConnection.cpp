#include "platform/http/HttpConnection.h"

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/http/WorkerPool.h"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kHeaderLimit = 64 * 1024;
// A refused or finished connection is drained this long, so the client
// reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1024 * 1024;
// How far a connection may fall behind the rate floor in one read or write.
constexpr size_t kRateSlice = 64 * 1024;
// Reads of a request taken at once before its connection waits its turn.
constexpr int kInlineReads = 16;
constexpr const char* kBodyUnreadable = "Cannot read the request body back from disk";

// The client went away or ran out of time: nothing more to answer.
bool ClientGone(const beast::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::bad_descriptor;
}

// Each write offers the socket everything left (asio's own rule offers 64 KiB
// at a time, and every small write is pushed out as its own segments).
size_t AsMuchAsTaken(const beast::error_code& ec, size_t) { return ec ? 0 : SIZE_MAX; }

// A response head, written by the serializer's own field writer.
std::string HeadText(const bhttp::response_header<>& head) {
  bhttp::fields::writer writer(head, head.version(), head.result_int());
  return beast::buffers_to_string(writer.get());
}

// The head of an answer with a body of `size` bytes; the usual kept-alive
// HTTP/1.1 "200 OK" is written directly, as the field writer would.
std::string AnswerHead(bhttp::status status, unsigned version, bool keepAlive,
                       std::string_view contentType, size_t size) {
  if (status == bhttp::status::ok && version == 11 && keepAlive) {
    const std::string length = std::to_string(size);
    std::string head;
    head.reserve(64 + contentType.size() + length.size());
    head += "HTTP/1.1 200 OK\r\n";
    if (!contentType.empty()) {
      head += "Content-Type: ";
      head += contentType;
      head += "\r\n";
    }
    head += "Content-Length: ";
    head += length;
    head += "\r\n\r\n";
    return head;
  }
  bhttp::response<bhttp::empty_body> head(status, version);
  if (!contentType.empty()) head.set(bhttp::field::content_type, contentType);
  head.keep_alive(keepAlive);
  head.content_length(size);
  return HeadText(head.base());
}

int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
constexpr int64_t kNever = INT64_MAX;

// An answer and its serializer, alive until it is sent.
template <class Body>
struct Outgoing {
  explicit Outgoing(bhttp::response<Body>&& m) : message(std::move(m)), serializer(message) {}
  bhttp::response<Body> message;
  bhttp::response_serializer<Body> serializer;
};

// One client connection. Every step runs on the connection's strand, the
// handler too, on the thread that read the request. Its one deadline is
// watched by the server's sweep, which closes it once passed.
class Connection : public std::enable_shared_from_this<Connection>, public ConnectionLink {
 public:
  Connection(Shared& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);  // a write that would wait goes asynchronous
    ++server_.open;
    std::lock_guard<std::mutex> lock(server_.connectionsMutex);
    next_ = server_.first;
    if (next_) next_->prev_ = this;
    server_.first = this;
  }
  ~Connection() {
    server_.bodies.Release(ticket_);
    {
      std::lock_guard<std::mutex> lock(server_.connectionsMutex);
      (prev_ ? prev_->next_ : server_.first) = next_;
      if (next_) next_->prev_ = prev_;
    }
    --server_.open;
  }

  void Start() {
    NewRequest();
    SetDeadline(Clock::now() + Seconds(server_.options.headerSeconds));
    Read();
  }

  // Answers 503 at once and closes.
  void Refuse() {
    bhttp::response<bhttp::string_body> answer(bhttp::status::service_unavailable, 11);
    answer.set(bhttp::field::content_type, "text/html; charset=utf-8");
    answer.body() = kTooManyConnections;
    answer.keep_alive(false);
    answer.prepare_payload();
    Write(std::move(answer), [self = shared_from_this()] { self->Linger(); });
  }

  int64_t Deadline() const { return deadline_.load(std::memory_order_relaxed); }
  Connection* NextListed() const { return static_cast<Connection*>(next_); }

  // From the sweep: on its strand, if its deadline (which may have moved
  // meanwhile) has passed, refuses a request that waited for room in vain
  // or closes the connection.
  void Expire() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (Ticks(Clock::now()) < self->Deadline()) return;
      if (!self->waiting_) return self->Close();
      // Room given meanwhile: the request goes on when its turn arrives.
      if (self->server_.bodies.Withdraw(self->ticket_)) self->RefuseBusy();
    });
  }

 private:
  static Clock::duration Seconds(int s) { return std::chrono::seconds(std::max(s, 1)); }

  void SetDeadline(Clock::time_point t) { deadline_.store(Ticks(t), std::memory_order_relaxed); }

  // The deadline for moving `bytes` more after `start` at the rate floor.
  Clock::time_point RateDeadline(Clock::time_point start, size_t bytes) const {
    const auto& o = server_.options;
    const size_t rate = std::max<size_t>(o.minBytesPerSecond, 1);
    return start + Seconds(o.headerSeconds) +
           std::chrono::milliseconds((bytes + kRateSlice) * 1000 / rate);
  }

  void NewRequest() {
    DropRequest();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(server_.bodyLimit);
    parser_->get().body().files = &server_.bodyFiles;
    // The head alone first: what it asks is settled before the body is taken.
    parser_->eager(false);
    headDone_ = false;
    awaitingFirstByte_ = false;
    continueDue_ = false;
  }

  // Frees the request (its body's file too) and gives back the room its
  // body held.
  void DropRequest() {
    parser_.reset();
    server_.bodies.Release(ticket_);
  }

  // The next request on a kept-alive connection: parsed at once when
  // pipelined, else awaited for the keep-alive time; its head's deadline
  // starts with its first byte.
  void AwaitNext() {
    NewRequest();
    if (buffer_.size() > 0) {
      // Posted, so that a long pipeline does not deepen the stack.
      SetDeadline(Clock::now() + Seconds(server_.options.headerSeconds));
      return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Parse(); });
    }
    // An idle connection holds no more than a first read's buffer.
    if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
    awaitingFirstByte_ = true;
    SetDeadline(Clock::now() + Seconds(server_.options.keepAliveSeconds));
    Read();
  }

  void Read() {
    socket_.async_read_some(
        buffer_.prepare(beast::read_size(buffer_, kReadMax)),
        [self = shared_from_this()](beast::error_code ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(beast::error_code ec, size_t n) {
    if (Took(ec, n)) Parse();
  }

  // Takes a read's bytes into the buffer; false when the read ended the
  // connection (closed or refused).
  bool Took(beast::error_code ec, size_t n) {
    if (ec == asio::error::eof && parser_ && parser_->got_some()) return BadRequest(), false;
    if (ClientGone(ec)) return Close(), false;
    if (ec) return BadRequest(), false;
    buffer_.commit(n);
    if (awaitingFirstByte_) {
      awaitingFirstByte_ = false;
      SetDeadline(Clock::now() + Seconds(server_.options.headerSeconds));
    } else if (headDone_) {
      bodyBytes_ += n;
      SetDeadline(RateDeadline(bodyStart_, bodyBytes_));
    }
    return true;
  }

  // Feeds what has arrived to the parser; reads more, answers "100
  // Continue" or dispatches the request.
  void Parse() {
    for (int inlineReads = 0;; ++inlineReads) {
      if (!ParseBuffered()) return;
      if (parser_->is_done()) return Dispatch();
      // Bytes that have arrived already are read right here: a completion
      // would wait its turn behind every other connection of this thread.
      // Only an empty socket is waited for, and a long body now and then.
      if (inlineReads == kInlineReads) return Read();
      beast::error_code ec;
      const size_t n = socket_.read_some(buffer_.prepare(beast::read_size(buffer_, kReadMax)), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return Read();
      if (!Took(ec, n)) return;
    }
  }

  // Feeds the buffer to the parser; false when that ended the request's
  // reading otherwise (an answer is on its way).
  bool ParseBuffered() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code ec;
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec == bhttp::error::body_limit) return Refuse(413, kBodyTooLarge, false), false;
      // The body could not be kept on disk.
      if (ec && ec.category() == beast::system_category())
        return Refuse(503, kNoDiskRoom, false), false;
      if (ec) return BadRequest(), false;
      if (used == 0) break;  // nothing more to take without more bytes
      if (!headDone_ && parser_->is_header_done()) {
        headDone_ = true;
        if (!TakeHead()) return false;
      }
    }
    return true;
  }

  // Settles what a request's head asks before its body is read: refuses
  // what is not served, and a body of known length that the disk's bound
  // for bodies cannot take now. False when the request was answered here
  // or "100 Continue" is to be sent.
  bool TakeHead() {
    const auto& head = parser_->get();
    version_ = head.version();
    keepAlive_ = head.keep_alive();
    if (head.method() != bhttp::verb::get && head.method() != bhttp::verb::post)
      return RefuseMethod(), false;
    if (!PlainFraming(head)) return Refuse(501, kCodingNotImplemented, false), false;
    parser_->eager(true);
    bodyStart_ = Clock::now();
    bodyBytes_ = 0;
    SetDeadline(RateDeadline(bodyStart_, bodyBytes_));
    continueDue_ =
        !parser_->is_done() && beast::iequals(head[bhttp::field::expect], "100-continue");
    const auto length = parser_->content_length();
    const TBodyFiles& files = server_.bodyFiles;
    if (length && *length > kUncountedBody && *length > files.Bound() - files.Used())
      return Refuse(503, kNoDiskRoom, false), false;
    if (continueDue_) return SendContinue(), false;
    return true;
  }

  // Whether the body comes as it is or in plain chunks (no other transfer
  // coding is read).
  static bool PlainFraming(const bhttp::request_header<>& head) {
    size_t fields = 0, codings = 0;
    bool chunked = true;
    const auto range = head.equal_range(bhttp::field::transfer_encoding);
    for (auto field = range.first; field != range.second; ++field) {
      ++fields;
      const std::string_view value(field->value().data(), field->value().size());
      for (size_t at = 0; at <= value.size();) {
        const size_t end = std::min(value.find(',', at), value.size());
        std::string_view coding = value.substr(at, end - at);
        at = end + 1;
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
          coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
          coding.remove_suffix(1);
        if (coding.empty()) continue;  // empty list elements count for nothing
        ++codings;
        if (!beast::iequals(coding, "chunked")) chunked = false;
      }
    }
    return fields == 0 || (codings == 1 && chunked);
  }

  void SendContinue() {
    continueDue_ = false;
    bhttp::response<bhttp::empty_body> cont(bhttp::status::continue_, version_);
    Write(std::move(cont), [self = shared_from_this()] {
      self->SetDeadline(self->RateDeadline(self->bodyStart_, self->bodyBytes_));
      self->Parse();
    });
  }

  // What the request goes on with once its room is given: its body read
  // into memory, or handled.
  enum class Then { Load, Handle };

  // Makes the request's body hold `bytes` of the budget, and at most
  // `need` before it is handled (`holding`: it holds some already and
  // needs them to finish). False when it waits for room (the budget keeps
  // the connection): it goes on with `then` once given, and is refused when
  // the wait runs out or could never end.
  bool Hold(size_t bytes, size_t need, bool holding, Then then) {
    Shared& server = server_;
    const auto result =
        server_.bodies.Hold(ticket_, bytes, need, holding, [self = shared_from_this(), &server] {
          // Nothing is posted to contexts being torn down.
          if (server.stopping) return;
          asio::post(self->socket_.get_executor(), [self] { self->Resume(); });
        });
    if (result == platform::TMemoryBudget::THold::Held) return true;
    waiting_ = then;
    if (result == platform::TMemoryBudget::THold::Never) {
      RefuseBusy();
      return false;
    }
    SetDeadline(Clock::now() + Seconds(server_.options.bodyWaitSeconds));
    return false;
  }

  void Resume() {
    const Then then = *waiting_;
    waiting_.reset();
    deadline_ = kNever;
    if (then == Then::Load) return Load();
    Handle();
  }

  // No room came: the body was read whole, so the connection goes on as it
  // was.
  void RefuseBusy() {
    waiting_.reset();
    Refuse(503, kServerBusy, keepAlive_);
  }

  // A body waiting on disk is read into memory once it has room.
  void Dispatch() {
    deadline_ = kNever;
    const size_t size = parser_->get().body().size();
    if (parser_->get().body().OnDisk() && !Hold(Holds(size), Holds(size), false, Then::Load))
      return;
    Load();
  }

  // Reads the body into memory, sets its room to what it really holds, then
  // hands it over.
  void Load() {
    auto& body = parser_->get().body();
    if (!body.OnDisk()) return Handle();  // small bodies are not counted
    if (!body.Load()) return Refuse(500, kBodyUnreadable, keepAlive_);
    const size_t holding = Holding();
    if (!Hold(holding, holding, true, Then::Handle)) return;
    Handle();
  }

  // What a body of `size` bytes usually holds, with its read buffer.
  size_t Holds(size_t size) const { return server_.options.bodyHolds * size + kReadMax; }

  // What the whole body holds until its answer is built.
  size_t Holding() const {
    platform::TWorkerPool::TBlocking blocking;  // a long body takes a while to look at
    const auto& request = parser_->get();
    const std::string_view body = request.body().Text();
    const auto& o = server_.options;
    const size_t most = std::max(o.bodyHolds, o.bodyHoldsAtMost) * body.size() + kReadMax;
    if (!server_.holding) return Holds(body.size());
    try {
      const auto type = request[bhttp::field::content_type];
      return std::min(server_.holding(body, std::string_view(type.data(), type.size())), most);
    } catch (...) {
      return most;
    }
  }

  void Handle() {
    auto& request = parser_->get();
    const auto type = request[bhttp::field::content_type];
    THttpAnswer a = Blocking([&](const Shared& server) {
      try {
        return server.handler(request.body().Text(), std::string_view(type.data(), type.size()));
      } catch (const std::exception& e) {
        return server.Refusal(500, e.what());
      } catch (...) {
        return server.Refusal(500, "Internal error");
      }
    });
    DropRequest();  // the request is freed before the answer is sent
    Answer(std::move(a));
  }

  // A method not served: 405 at once; a body it carries is not read, so
  // the connection then ends.
  void RefuseMethod() {
    keepAlive_ = keepAlive_ && parser_->is_done();
    DropRequest();
    deadline_ = kNever;
    bhttp::response<bhttp::empty_body> answer(bhttp::status::method_not_allowed, version_);
    answer.set(bhttp::field::allow, "GET, POST");
    answer.keep_alive(keepAlive_);
    answer.prepare_payload();
    Write(std::move(answer), [self = shared_from_this()] { self->Next(); });
  }

  // A request refused (the refusal handler builds and logs the answer); the
  // connection ends after it unless `keepAlive`.
  void Refuse(int status, const char* message, bool keepAlive) {
    keepAlive_ = keepAlive;
    version_ = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    DropRequest();
    deadline_ = kNever;
    Answer(Blocking([&](const Shared& server) {
      THttpAnswer a;
      try {
        a = server.Refusal(status, message);
      } catch (...) {
        a = {status, "text/plain; charset=utf-8", message};
      }
      a.status = status;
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
    DropRequest();
    bhttp::response<bhttp::empty_body> answer(bhttp::status::bad_request, 11);
    answer.keep_alive(false);
    answer.prepare_payload();
    Write(std::move(answer), [self = shared_from_this()] { self->Linger(); });
  }

  void Answer(THttpAnswer a) {
    const auto status = static_cast<bhttp::status>(a.status);
    if (!a.shared.empty() || status == bhttp::status::ok) return WriteShared(std::move(a), status);
    bhttp::response<bhttp::string_body> answer(status, version_);
    if (!a.contentType.empty()) answer.set(bhttp::field::content_type, a.contentType);
    answer.keep_alive(keepAlive_);
    answer.body() = std::move(a.content);
    answer.prepare_payload();
    Write(std::move(answer), [self = shared_from_this()] { self->Next(); });
  }

  // An answer with shared parts: its head, then its own and the shared bytes
  // in turn, written from where they lie.
  void WriteShared(THttpAnswer&& a, bhttp::status status) {
    struct Out {
      std::string head;
      THttpAnswer answer;
      std::vector<asio::const_buffer> buffers;
      std::optional<beast::buffers_suffix<std::vector<asio::const_buffer>>> rest;
    };
    auto out = std::make_shared<Out>();
    out->answer = std::move(a);
    const THttpAnswer& body = out->answer;
    out->head = AnswerHead(status, version_, keepAlive_, body.contentType, body.Size());
    out->buffers.reserve(2 + 2 * body.shared.size());
    out->buffers.push_back(asio::buffer(out->head));
    size_t from = 0;
    for (const THttpSharedPart& part : body.shared) {
      out->buffers.push_back(asio::buffer(body.content.data() + from, part.at - from));
      out->buffers.push_back(asio::buffer(*part.bytes));
      from = part.at;
    }
    out->buffers.push_back(asio::buffer(body.content.data() + from, body.content.size() - from));
    SetDeadline(RateDeadline(Clock::now(), body.Size()));
    // At once as far as the socket takes it, the rest when it drains.
    beast::error_code ec;
    const size_t sent = asio::write(socket_, out->buffers, AsMuchAsTaken, ec);
    if (!ec) return Next();
    if (ec != asio::error::would_block && ec != asio::error::try_again) return Close();
    out->rest.emplace(out->buffers);
    out->rest->consume(sent);
    asio::async_write(socket_, *out->rest, AsMuchAsTaken,
                      [self = shared_from_this(), out](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->Next();
                      });
  }

  void Next() {
    if (keepAlive_) return AwaitNext();
    Linger();
  }

  // Sends a message within the rate floor, then runs `then`: at once when
  // the socket takes it whole, as most answers fit its buffer.
  template <class Body, class Then>
  void Write(bhttp::response<Body>&& message, Then then) {
    size_t size = 0;
    if constexpr (std::is_same_v<Body, bhttp::string_body>) size = message.body().size();
    SetDeadline(RateDeadline(Clock::now(), size));
    auto out = std::make_shared<Outgoing<Body>>(std::move(message));
    beast::error_code ec;
    bhttp::write(socket_, out->serializer, ec);
    if (!ec) return then();
    if (ec != asio::error::would_block && ec != asio::error::try_again) return Close();
    bhttp::async_write(socket_, out->serializer,
                       [self = shared_from_this(), out, then](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         then();
                       });
  }

  // Ends the sending side and reads what the client still sends for a
  // moment, so a client that is still sending sees the answer, not a reset.
  void Linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    SetDeadline(Clock::now() + kLingerTime);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    deadline_ = kNever;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Shared& server_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<TSpillBody>> parser_;
  platform::TMemoryBudget::TTicket ticket_;  // the request body's room
  std::optional<Then> waiting_;              // for room, to go on so
  std::atomic<int64_t> deadline_{kNever};    // steady clock ticks
  Clock::time_point bodyStart_;
  size_t bodyBytes_ = 0;
  size_t drained_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool continueDue_ = false;        // "100 Continue" is to be sent before the body
  bool headDone_ = false;           // the request's head has been parsed
  bool awaitingFirstByte_ = false;  // idle between kept-alive requests
};

}  // namespace

void Shared::ExpireDue() {
  const int64_t now = Ticks(Clock::now());
  std::vector<std::shared_ptr<Connection>> due;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (Connection* c = static_cast<Connection*>(first); c; c = c->NextListed())
      if (c->Deadline() <= now)
        if (auto held = c->weak_from_this().lock()) due.push_back(std::move(held));
  }
  // Outside the lock: the last reference to a connection may go here.
  for (auto& c : due) c->Expire();
}

void StartConnection(Shared& server, tcp::socket socket) {
  std::make_shared<Connection>(server, std::move(socket))->Start();
}

void RefuseConnection(Shared& server, tcp::socket socket) {
  std::make_shared<Connection>(server, std::move(socket))->Refuse();
}

}  // namespace http
