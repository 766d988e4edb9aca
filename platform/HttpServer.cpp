#include "platform/HttpServer.h"

#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace http {

namespace {

constexpr int kListenBacklog = 1024;
constexpr size_t kMinThreads = 8;
constexpr auto kIdleThreadLife = std::chrono::seconds(60);

// A pool that grows by one thread whenever a connection arrives and no thread
// is idle (up to a cap), and lets surplus threads end after a minute idle.
// A keep-alive connection holds its thread, so a fixed pool would starve.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t maxThreads) : max_(std::max(maxThreads, kMinThreads)) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(fn));
    ReapLocked();
    if (idle_ < jobs_.size() && threads_.size() < max_) {
      threads_.emplace_back();
      auto it = std::prev(threads_.end());
      *it = std::thread([this, it] { Work(it); });
    }
    cond_.notify_one();
  }

  void shutdown() override {
    std::list<std::thread> all;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
      cond_.notify_all();
      all.swap(threads_);
      finished_.clear();
    }
    for (auto& t : all)
      if (t.joinable()) t.join();
  }

 private:
  void Work(std::list<std::thread>::iterator self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke =
          cond_.wait_for(lock, kIdleThreadLife, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!jobs_.empty()) {
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
        continue;
      }
      if (stopping_) return;
      if (!woke && threads_.size() - finished_.size() > kMinThreads) {
        finished_.push_back(self);  // joined by the next enqueue
        return;
      }
    }
  }

  void ReapLocked() {
    for (auto it : finished_) {
      if (it->joinable()) it->join();
      threads_.erase(it);
    }
    finished_.clear();
  }

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> finished_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// httplib's server with a deeper listen queue than the library's own.
class Server : public httplib::Server {
 public:
  void WidenBacklog() {
    socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) ::listen(s, kListenBacklog);
  }
};

}  // namespace

struct THttpServer::Impl {
  Server server;
  THttpHandler handler;
  TRefusalHandler refusal;
  THttpOptions options;
  std::thread listener;
  std::mutex mutex;

  // The content is moved into the response: a large answer is not copied.
  void Answer(httplib::Response& res, THttpAnswer a) {
    res.status = a.status;
    res.body = std::move(a.content);
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", a.contentType);
  }

  void Refuse(httplib::Response& res, int status, const std::string& message) {
    if (refusal) {
      Answer(res, refusal(status, message));
      res.status = status;
    } else {
      res.status = status;
      res.set_content(message, "text/plain; charset=utf-8");
    }
  }
};

THttpServer::THttpServer(THttpHandler handler, THttpOptions options) : impl_(new Impl) {
  impl_->handler = std::move(handler);
  impl_->options = options;
  Impl* impl = impl_.get();
  Server& s = impl->server;
  s.new_task_queue = [impl] { return new GrowingPool(impl->options.maxThreads); };
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(options.keepAliveSeconds);
  s.set_payload_max_length(options.maxBodyBytes);
  s.set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server share the port silently.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // A GET may carry a body too; the library would leave it unread (and take
  // it for the start of the next request), so such a GET is read as a POST.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const std::string length = req.get_header_value("Content-Length");
    const bool hasBody =
        (!length.empty() && length.find_first_not_of('0') != std::string::npos) ||
        strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    if (req.method == "GET" && hasBody) const_cast<httplib::Request&>(req).method = "POST";
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Answer(res, impl->handler(req.body, req.get_header_value("Content-Type")));
  });
  // POST bodies are read here rather than by the library, which would cap
  // URL-encoded forms at a few kilobytes.
  s.Post(".*", [impl](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) {
    if (req.is_multipart_form_data()) {
      impl->Refuse(res, 415, "Multipart bodies are not accepted");
      return;
    }
    std::string body;
    bool tooLarge = false;
    const size_t limit = impl->options.maxBodyBytes;
    // The announced length (within the limit) is taken at once, so a large
    // body is not copied again and again as it grows.
    const std::string announced = req.get_header_value("Content-Length");
    size_t length = 0;
    if (std::from_chars(announced.data(), announced.data() + announced.size(), length).ec ==
            std::errc() &&
        length <= limit)
      body.reserve(length);
    bool ok = reader([&](const char* data, size_t n) {
      if (body.size() + n > limit) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (tooLarge || res.status == 413) {
      impl->Refuse(res, 413, "Request body too large");
      return;
    }
    if (!ok) {
      impl->Refuse(res, 400, "Request body cannot be read");
      return;
    }
    impl->Answer(res, impl->handler(body, req.get_header_value("Content-Type")));
  });
  httplib::Server::HandlerWithResponse onError = [impl](const httplib::Request&,
                                                        httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      impl->Refuse(res, 413, "Request body too large");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  };
  s.set_error_handler(onError);
}

THttpServer::~THttpServer() { Stop(); }

void THttpServer::SetRefusalHandler(TRefusalHandler handler) {
  impl_->refusal = std::move(handler);
}

bool THttpServer::Start(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->listener.joinable()) return true;
  Server& s = impl_->server;
  if (port == 0) {
    int p = s.bind_to_any_port(host);
    if (p <= 0) return false;
    port_ = p;
  } else {
    if (!s.bind_to_port(host, port)) return false;
    port_ = port;
  }
  s.WidenBacklog();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  impl_->listener = std::thread([&s, ended] {
    s.listen_after_bind();
    *ended = true;
  });
  // Stop only reaches a server that is already in its accept loop.
  while (!s.is_running() && !*ended) std::this_thread::yield();
  return true;
}

void THttpServer::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->listener.joinable()) return;
  impl_->server.stop();
  impl_->listener.join();
}

bool THttpServer::Active() const { return impl_->listener.joinable(); }

}  // namespace http
