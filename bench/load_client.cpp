// Load client for a running Stendar4 (asynchronous: each of a few threads
// runs its own event loop and carries its share of the connections, so a
// thousand connections measure the server, not the client). See
// bench/load_run.sh.
//
//   stendar_load --port P --cmd ping|checkin [--connections 64] [--seconds 10]
//                [--terminals 1000] [--writes 1] [--threads N]
//       N keep-alive connections send one command for a fixed time; prints
//       requests per second, median and 99th percentile latency, errors.
//       With --writes 1 every check-in sends a new device name, so each one
//       writes its row; without it a terminal's row changes only when its
//       LastContact second does, and most check-ins write nothing.
//       With --trickle N, N more connections send a request head one byte
//       every half second meanwhile (slow clients holding headers).
//   stendar_load --port P --idle 10000 [--hold 2]
//       opens N keep-alive connections (one "ping" each) and holds them, then
//       times a "ping" on a new connection.
//   stendar_load --port P --array 10000000
//       one "ping" whose body carries an array of that many zeros.
//   stendar_load --port P --bodies 16 [--mib 200]
//       N connections at once each send one "ping" carrying M MiB of text
//       (reading the answer meanwhile, so a refusal before the body is read
//       arrives too), with a "ping" every 100 ms alongside; counts the
//       command's answers, the refusals and anything else.
//   stendar_load --port P --slow 2000 [--rate 40] [--seconds 30] [--upload-kib 100]
//       N connections each announce a "ping" of 256 MiB and send RATE KiB/s
//       of it (0: nothing after the head), each opened again once the server
//       closes it; meanwhile, one after another and at most one a second, a
//       "ping" carrying UPLOAD KiB on a new connection: how long each took
//       and how it was answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HttpClient.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  int port = 8060;
  std::string cmd = "ping";
  int connections = 64;
  int seconds = 10;
  int terminals = 1000;
  int idle = 0;
  int hold = 2;
  long array = 0;
  int bodies = 0;
  int mib = 200;
  int slow = 0;
  int rate = 40;  // KiB/s
  int uploadKib = 100;
  bool writes = false;
  int trickle = 0;
  int threads = 0;  // 0: one per processor
};

// One event loop per client thread; connection i lives on loop i % count,
// so no two threads share a loop's queue.
class Loops {
 public:
  explicit Loops(int count) {
    for (int i = 0; i < std::max(1, count); ++i)
      loops_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
  boost::asio::io_context& For(size_t connection) { return *loops_[connection % loops_.size()]; }
  // Runs every loop on its own thread until its connections have finished.
  void Run() {
    std::vector<std::thread> threads;
    for (auto& io : loops_) threads.emplace_back([&io] { io->run(); });
    for (auto& t : threads) t.join();
    for (auto& io : loops_) io->restart();
  }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
};

// A blocking socket connected to 127.0.0.1:port that has sent `head`; -1
// when the connection fails.
int ConnectSending(int port, const std::string& head) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
  return s;
}

// Slow clients: connections that send a request head a byte at a time and
// never finish it. Counts those the server has cut off.
class Trickle {
 public:
  Trickle(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int s = ConnectSending(port, "POST / HTTP/1.1\r\n");
      if (s >= 0) sockets_.push_back(s);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int& s : sockets_)
          if (s >= 0 && ::send(s, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
            ::close(s);
            s = -1;
            ++cut_;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
  }
  ~Trickle() {
    stop_ = true;
    thread_.join();
    for (int s : sockets_)
      if (s >= 0) ::close(s);
  }
  size_t Opened() const { return sockets_.size(); }
  int Cut() const { return cut_; }

 private:
  std::vector<int> sockets_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cut_{0};
};

// Slow senders: connections that announce the largest body and send it at
// a trickle (or not at all), each opened again when the server closes it.
class SlowSenders {
 public:
  SlowSenders(int port, int count, int kibPerSecond) : port_(port) {
    for (int i = 0; i < count; ++i) sockets_.push_back(Open());
    for (int s : sockets_) open_ += s >= 0;
    thread_ = std::thread([this, kibPerSecond] {
      const std::string bytes(static_cast<size_t>(kibPerSecond) * 1024 / 10, 's');
      while (!stop_) {
        size_t open = 0;
        for (int& s : sockets_) {
          char c;
          const ssize_t got = s < 0 ? 0 : ::recv(s, &c, 1, MSG_DONTWAIT);
          bool closed = got == 0 || (got < 0 && errno != EAGAIN);
          if (!closed && !bytes.empty() &&
              ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
              errno != EAGAIN)
            closed = true;
          if (closed) {
            if (s >= 0) ::close(s);
            s = Open();
            ++reopened_;
          }
          open += s >= 0;
        }
        open_ = open;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~SlowSenders() {
    stop_ = true;
    thread_.join();
    for (int s : sockets_)
      if (s >= 0) ::close(s);
  }
  size_t Connected() const { return open_; }
  int Reopened() const { return reopened_; }

 private:
  int Open() const {
    return ConnectSending(
        port_, "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(256 << 20) + "\r\n\r\n{\"cmd\":\"ping\",\"pad\":\"");
  }

  int port_;
  std::vector<int> sockets_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0};
  std::atomic<int> reopened_{0};
};

std::string Body(const Options& o, int terminal, unsigned serial = 0) {
  if (o.cmd == "ping") return "{\"cmd\":\"ping\"}";
  std::string device = "Load " + std::to_string(terminal);
  if (o.writes) device += " #" + std::to_string(serial);
  return "{\"cmd\":\"" + o.cmd + "\",\"appid\":\"LOAD" + std::to_string(terminal) +
         "\",\"client\":\"android\",\"ver\":\"4.2.5\",\"devicename\":\"" + device + "\"}";
}

// One keep-alive connection sending requests one after another. Its
// handlers never overlap (one operation at a time), so it needs no strand.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  using NextBody = std::function<bool(std::string&)>;  // false: stop

  Conn(asio::io_context& io, int port, NextBody next)
      : stream_(io), port_(port), next_(std::move(next)) {}

  void Run(std::function<void()> done) {
    done_ = std::move(done);
    Connect();
  }
  std::vector<uint32_t> latencies;  // microseconds
  long errors = 0;

 private:
  void Connect() {
    stream_.expires_after(std::chrono::seconds(30));
    stream_.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
        [self = shared_from_this()](beast::error_code ec) {
          if (ec) {
            ++self->errors;
            return self->Finish();
          }
          self->stream_.socket().set_option(tcp::no_delay(true));
          self->Send();
        });
  }

  void Send() {
    std::string body;
    if (!next_(body)) return Finish();
    req_ = {bhttp::verb::post, "/", 11};
    req_.set(bhttp::field::host, "127.0.0.1");
    req_.set(bhttp::field::content_type, "application/json");
    req_.body() = std::move(body);
    req_.prepare_payload();
    start_ = Clock::now();
    stream_.expires_after(std::chrono::seconds(60));
    bhttp::async_write(stream_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Failed();
      self->res_ = {};
      bhttp::async_read(self->stream_, self->buffer_, self->res_,
                        [self](beast::error_code ec, size_t) { self->OnAnswer(ec); });
    });
  }

  void OnAnswer(beast::error_code ec) {
    if (ec) return Failed();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    if (res_.result_int() == 200 && res_.body().find("\"error\":\"\"") != std::string::npos)
      latencies.push_back(static_cast<uint32_t>(us));
    else
      ++errors;
    if (!res_.keep_alive()) {
      beast::error_code ignored;
      stream_.socket().close(ignored);
      return Connect();
    }
    Send();
  }

  void Failed() {
    ++errors;
    beast::error_code ignored;
    stream_.socket().close(ignored);
    buffer_.clear();
    Connect();
  }

  void Finish() {
    if (done_) done_();
    done_ = nullptr;
  }

  beast::tcp_stream stream_;
  int port_;
  NextBody next_;
  std::function<void()> done_;
  beast::flat_buffer buffer_;
  bhttp::request<bhttp::string_body> req_;
  bhttp::response<bhttp::string_body> res_;
  Clock::time_point start_;
};

// Runs the connections on the loops until each has finished; they stay open
// afterwards.
void RunAll(Loops& loops, std::vector<std::shared_ptr<Conn>>& conns) {
  for (auto& c : conns) c->Run(nullptr);
  loops.Run();
}

int ThreadCount(const Options& o) {
  if (o.threads > 0) return o.threads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int RunLoad(const Options& o) {
  Loops loops(ThreadCount(o));
  if (o.cmd != "ping") {
    // Checkin needs registered terminals: each connection registers its
    // share before the clock starts.
    std::vector<std::shared_ptr<Conn>> prep;
    for (int t = 0; t < o.connections; ++t) {
      auto next = std::make_shared<int>(t);
      prep.push_back(
          std::make_shared<Conn>(loops.For(prep.size()), o.port, [&o, next](std::string& body) {
            if (*next >= o.terminals) return false;
            body = Body(o, *next);
            *next += o.connections;
            return true;
          }));
    }
    RunAll(loops, prep);
    long failed = 0;
    for (auto& c : prep) failed += c->errors;
    if (failed) std::printf("registration failures: %ld\n", failed);
  }
  std::unique_ptr<Trickle> trickle;
  if (o.trickle > 0) trickle = std::make_unique<Trickle>(o.port, o.trickle);
  std::atomic<bool> stop{false};
  std::vector<std::shared_ptr<Conn>> conns;
  for (int t = 0; t < o.connections; ++t) {
    auto next = std::make_shared<unsigned>(static_cast<unsigned>(t));
    conns.push_back(std::make_shared<Conn>(
        loops.For(conns.size()), o.port, [&o, &stop, next](std::string& body) {
          if (stop.load(std::memory_order_relaxed)) return false;
          body = Body(o, static_cast<int>(*next % static_cast<unsigned>(o.terminals)), *next);
          *next += static_cast<unsigned>(o.connections) + 1;
          return true;
        }));
  }
  const auto start = Clock::now();
  std::thread timer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    stop = true;
  });
  RunAll(loops, conns);
  timer.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<uint32_t> all;
  long errorCount = 0;
  for (auto& c : conns) {
    all.insert(all.end(), c->latencies.begin(), c->latencies.end());
    errorCount += c->errors;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty()
               ? 0.0
               : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))] / 1000.0;
  };
  std::printf(
      "%s%s: %d connections, %.1f s: %zu requests, %.0f requests/s, median %.3f ms, "
      "p99 %.3f ms, max %.3f ms, errors %ld\n",
      o.cmd.c_str(),
      o.cmd == "ping" ? ""
      : o.writes      ? " (each writes its row)"
                      : " (same device name: most write nothing)",
      o.connections, elapsed, all.size(), all.size() / elapsed, pct(0.5), pct(0.99),
      all.empty() ? 0.0 : all.back() / 1000.0, errorCount);
  if (trickle)
    std::printf("  beside %zu slow clients holding headers (%d cut off by the server so far)\n",
                trickle->Opened(), trickle->Cut());
  return errorCount == 0 ? 0 : 1;
}

// One request on a new connection; its latency in ms, or -1.
double TimedPing(int port, const std::string& body) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(300));
    const auto t0 = Clock::now();
    stream.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/", 11};
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    if (res.body() != "{\"ok\":\"1\",\"error\":\"\"}") return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  } catch (const std::exception&) {
    return -1;
  }
}

int RunIdle(const Options& o) {
  Loops loops(ThreadCount(o));
  std::vector<std::shared_ptr<Conn>> conns;
  for (int i = 0; i < o.idle; ++i) {
    auto sent = std::make_shared<bool>(false);
    conns.push_back(
        std::make_shared<Conn>(loops.For(conns.size()), o.port, [&o, sent](std::string& body) {
          if (*sent) return false;
          *sent = true;
          body = Body(o, 0);
          return true;
        }));
  }
  const auto t0 = Clock::now();
  RunAll(loops, conns);  // each has had its answer; the connections stay open
  const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  size_t opened = 0;
  for (auto& c : conns) opened += c->latencies.size();
  const double ms = TimedPing(o.port, "{\"cmd\":\"ping\"}");
  std::printf(
      "idle keep-alive connections: %zu of %d open (in %.0f ms); new connection served: %s "
      "in %.2f ms\n",
      opened, o.idle, openMs, ms >= 0 ? "yes" : "NO", ms);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(o.hold));
  return ms >= 0 && opened == static_cast<size_t>(o.idle) ? 0 : 1;
}

int RunArray(const Options& o) {
  std::string body = "{\"cmd\":\"ping\",\"x\":[0";
  body.reserve(static_cast<size_t>(o.array) * 2 + 32);
  for (long i = 1; i < o.array; ++i) body += ",0";
  body += "]}";
  const double ms = TimedPing(o.port, body);
  std::printf("ping with an array of %ld zeros (%.1f MB): %s in %.0f ms\n", o.array,
              body.size() / 1e6, ms >= 0 ? "answered" : "NOT answered", ms);
  return ms >= 0 ? 0 : 1;
}

int RunBodies(const Options& o) {
  const std::string body =
      "{\"cmd\":\"ping\",\"pad\":\"" + std::string(static_cast<size_t>(o.mib) << 20, 'a') + "\"}";
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  std::atomic<int> answered{0}, refused{0}, other{0}, finished{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < o.bodies; ++i)
    senders.emplace_back([&] {
      const auto reply = testing_support::ReplyIn(testing_support::HttpRaw(o.port, head, body));
      if (reply.status == 200 && reply.body == "{\"ok\":\"1\",\"error\":\"\"}")
        ++answered;
      else if (reply.status == 503 && reply.body.find("Server busy") != std::string::npos)
        ++refused;
      else
        ++other;
      ++finished;
    });
  int pings = 0, failedPings = 0;
  double slowest = 0;
  while (finished < o.bodies) {
    const double ms = TimedPing(o.port, "{\"cmd\":\"ping\"}");
    ms < 0 ? ++failedPings : ++pings;
    slowest = std::max(slowest, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : senders) t.join();
  std::printf(
      "%d bodies of %d MiB at once: %d answered, %d refused (503), %d other, in %.1f s; "
      "%d pings meanwhile (%d failed), slowest %.0f ms\n",
      o.bodies, o.mib, answered.load(), refused.load(), other.load(),
      std::chrono::duration<double>(Clock::now() - t0).count(), pings, failedPings, slowest);
  return other == 0 && failedPings == 0 ? 0 : 1;
}

int RunSlow(const Options& o) {
  const std::string body = "{\"cmd\":\"ping\",\"pad\":\"" +
                           std::string(static_cast<size_t>(o.uploadKib) << 10, 'a') + "\"}";
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const auto t0 = Clock::now();
  SlowSenders slow(o.port, o.slow, o.rate);
  std::printf("%d slow senders (%d KiB/s each) opened in %.1f s\n", o.slow, o.rate,
              std::chrono::duration<double>(Clock::now() - t0).count());
  std::fflush(stdout);
  std::vector<double> answered;
  int refused = 0, other = 0;
  const auto end = Clock::now() + std::chrono::seconds(o.seconds);
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const auto reply = testing_support::ReplyIn(testing_support::HttpRaw(o.port, head, body));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const char* how = "other";
    if (reply.status == 200 && reply.body == "{\"ok\":\"1\",\"error\":\"\"}") {
      answered.push_back(ms);
      how = "answered";
    } else if (reply.status == 503) {
      ++refused;
      how = "503";
    } else {
      ++other;
    }
    std::printf("  upload of %d KiB: %s in %.0f ms (%zu slow senders connected)\n", o.uploadKib,
                how, ms, slow.Connected());
    std::fflush(stdout);
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
  }
  std::sort(answered.begin(), answered.end());
  std::printf(
      "uploads of %d KiB beside %d slow senders at %d KiB/s: %zu answered (median %.1f ms, "
      "slowest %.1f ms), %d refused (503), %d other; senders opened again: %d\n",
      o.uploadKib, o.slow, o.rate, answered.size(),
      answered.empty() ? 0.0 : answered[answered.size() / 2],
      answered.empty() ? 0.0 : answered.back(), refused, other, slow.Reopened());
  return refused == 0 && other == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port")
      o.port = std::atoi(v.c_str());
    else if (k == "--cmd")
      o.cmd = v;
    else if (k == "--connections")
      o.connections = std::max(1, std::atoi(v.c_str()));
    else if (k == "--seconds")
      o.seconds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--terminals")
      o.terminals = std::max(1, std::atoi(v.c_str()));
    else if (k == "--writes")
      o.writes = std::atoi(v.c_str()) != 0;
    else if (k == "--idle")
      o.idle = std::max(0, std::atoi(v.c_str()));
    else if (k == "--hold")
      o.hold = std::max(0, std::atoi(v.c_str()));
    else if (k == "--trickle")
      o.trickle = std::max(0, std::atoi(v.c_str()));
    else if (k == "--threads")
      o.threads = std::max(1, std::atoi(v.c_str()));
    else if (k == "--array")
      o.array = std::max(1L, std::atol(v.c_str()));
    else if (k == "--bodies")
      o.bodies = std::max(1, std::atoi(v.c_str()));
    else if (k == "--mib")
      o.mib = std::max(1, std::atoi(v.c_str()));
    else if (k == "--slow")
      o.slow = std::max(1, std::atoi(v.c_str()));
    else if (k == "--rate")
      o.rate = std::max(0, std::atoi(v.c_str()));
    else if (k == "--upload-kib")
      o.uploadKib = std::max(1, std::atoi(v.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (o.array > 0) return RunArray(o);
  if (o.bodies > 0) return RunBodies(o);
  if (o.slow > 0) return RunSlow(o);
  return o.idle > 0 ? RunIdle(o) : RunLoad(o);
}
