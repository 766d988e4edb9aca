#include "platform/http/HttpServer.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/HttpConnection.h"
#include "platform/http/MemoryBudget.h"
#include "platform/http/WorkerPool.h"

namespace http {

namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kListenBacklog = 1024;
// Descriptors kept free for what handlers open (database, files, logs).
constexpr size_t kDescriptorReserve = 256;
// Each connection may have its body's file open beside its socket.
constexpr size_t kDescriptorsPerConnection = 2;
constexpr size_t kRefusingMax = 64;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// How often deadlines are checked; a connection may outlive its deadline by this.
constexpr auto kSweepTick = std::chrono::milliseconds(100);

size_t DescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

// Network loops per processor by default: a handler that runs long or waits
// (an fsync, a turn) then holds only the few connections of its own loop,
// while its processor goes on with the other loops. More loops per processor
// cost the quickest requests more than they gain.
constexpr size_t kLoopsPerProcessor = 3;

// The processors this process may run on, the current one first.
std::vector<int> Processors() {
  std::vector<int> cpus;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  const auto current = std::find(cpus.begin(), cpus.end(), sched_getcpu());
  if (current != cpus.end()) std::rotate(cpus.begin(), current, cpus.end());
  return cpus;
}

}  // namespace

struct THttpServer::Impl {
  Shared shared;
  size_t connectionCap = 0;
  // One I/O context per network thread, each with its own threads: a
  // connection stays on the context it was given, so its events wake no
  // other thread. The listener and the timers live on the first.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Keeps a context without connections running.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
  std::vector<std::unique_ptr<platform::TWorkerPool>> pools;
  size_t nextIo = 0;  // the accept handler's (one at a time)
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;
  std::unique_ptr<asio::steady_timer> sweep;
  std::atomic<bool> running{false};
  std::atomic<int64_t> lastCapReport{0};
  std::mutex mutex;  // Start and Stop

  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  void ReportCap();
  void Sweep();
};

void THttpServer::Impl::Sweep() {
  sweep->expires_after(kSweepTick);
  sweep->async_wait([this](beast::error_code ec) {
    if (ec || !running) return;
    shared.ExpireDue();
    Sweep();
  });
}

void THttpServer::Impl::Accept() {
  // Connections go to the contexts in turn.
  asio::io_context& io = *ios[nextIo++ % ios.size()];
  acceptor->async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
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
  if (shared.open >= connectionCap) {
    ReportCap();
    RefuseConnection(shared, std::move(socket));
  } else {
    StartConnection(shared, std::move(socket));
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

void THttpServer::SetHoldingHandler(THoldingHandler handler) {
  impl_->shared.holding = std::move(handler);
}

bool THttpServer::Start(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (s.running) return true;
  const THttpOptions& o = s.shared.options;
  // The network threads keep to `processors` in turn; a number of threads
  // named in the options gives each a processor of its own.
  size_t processors = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  size_t threads = processors * kLoopsPerProcessor;
  if (o.networkThreads) processors = threads = o.networkThreads;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (size_t i = 0; i < threads; ++i) ios.push_back(std::make_unique<asio::io_context>());
  auto acceptor = std::make_unique<tcp::acceptor>(*ios[0]);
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

  const size_t most = std::max(o.bodyHolds, o.bodyHoldsAtMost) * o.maxBodyBytes + kReadMax;
  s.shared.bodies.SetLimit(
      o.bodyBudget ? o.bodyBudget
                   : std::max(most, std::min(platform::UsableMemory() / 4, kBodyBudgetCap)),
      std::chrono::milliseconds(std::max(o.bodyWaitSeconds, 1) * 1000 / 6));
  TBodyFiles& files = s.shared.bodyFiles;
  std::string folder = o.bodyFolder;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? tmp : "/tmp";
  }
  if (!files.Open(folder))
    std::cerr << "Cannot open " << folder << " for request bodies: " << std::strerror(errno)
              << std::endl;
  files.SetBound(o.bodyDiskBudget ? o.bodyDiskBudget
                                  : std::min(files.FreeSpace() / 4, kBodyDiskCap));
  s.shared.bodyLimit = std::min(o.maxBodyBytes, std::max(files.Bound(), kUncountedBody));
  s.shared.stopping = false;
  const size_t limit = DescriptorLimit();
  s.connectionCap = std::max<size_t>(
      1, std::min(o.maxConnections,
                  (limit > kDescriptorReserve * 2 ? limit - kDescriptorReserve : limit / 2) /
                      kDescriptorsPerConnection));
  s.ios = std::move(ios);
  s.acceptor = std::move(acceptor);
  s.acceptRetry = std::make_unique<asio::steady_timer>(*s.ios[0]);
  s.sweep = std::make_unique<asio::steady_timer>(*s.ios[0]);
  s.running = true;
  s.Accept();
  s.Sweep();
  // The stand-ins are shared out among the network threads. The network
  // threads keep to the processors in turn when there are enough: moving
  // between them costs more than it gains here.
  const size_t standIns = (o.maxWorkers + threads - 1) / threads;
  const std::vector<int> cpus = Processors();
  for (size_t i = 0; i < threads; ++i) {
    asio::io_context& io = *s.ios[i];
    s.idle.push_back(asio::make_work_guard(io));
    const int cpu = cpus.size() >= processors ? cpus[i % processors] : -1;
    s.pools.push_back(std::make_unique<platform::TWorkerPool>(io, 1, standIns, cpu));
    s.pools.back()->Start();
  }
  return true;
}

void THttpServer::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  s.shared.stopping = true;
  // The network side stops at once, whatever the clients do; handlers
  // already running finish (an answer the socket takes at once is still
  // sent). Connections are closed when their handlers are destroyed with
  // the I/O context.
  for (auto& pool : s.pools) pool->Stop();
  s.pools.clear();
  s.shared.bodies.Clear();  // lets go of the connections waiting for room
  s.idle.clear();
  s.acceptRetry.reset();
  s.sweep.reset();
  s.acceptor.reset();
  s.ios.clear();
}

size_t THttpAnswer::Size() const {
  size_t size = content.size();
  for (const THttpSharedPart& part : shared) size += part.bytes->size();
  return size;
}

std::string THttpAnswer::Text() const {
  std::string text;
  text.reserve(Size());
  size_t from = 0;
  for (const THttpSharedPart& part : shared) {
    text.append(content, from, part.at - from);
    text += *part.bytes;
    from = part.at;
  }
  text.append(content, from);
  return text;
}

bool THttpServer::Active() const { return impl_->running; }

size_t THttpServer::OpenConnections() const { return impl_->shared.open; }

}  // namespace http
