// Load client for a running Stendar4: N keep-alive connections send one
// command for a fixed time; prints requests per second, median and 99th
// percentile latency and errors. See bench/load_run.sh.
//
//   stendar_load --port P --cmd ping|checkin [--connections 64] [--seconds 10]
//                [--terminals 1000] [--writes 1]
// With --writes 1 every check-in sends a new device name, so each one writes
// its row; without it a terminal's row changes only when its LastContact
// second does, and most check-ins write nothing.
//   stendar_load --port P --idle 256     (idle connections, then one new one)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 8060;
  std::string cmd = "ping";
  int connections = 64;
  int seconds = 10;
  int terminals = 1000;
  int idle = 0;
  bool writes = false;
};

std::string Body(const Options& o, int terminal, unsigned serial = 0) {
  if (o.cmd == "ping") return "{\"cmd\":\"ping\"}";
  std::string device = "Load " + std::to_string(terminal);
  if (o.writes) device += " #" + std::to_string(serial);
  return "{\"cmd\":\"" + o.cmd + "\",\"appid\":\"LOAD" + std::to_string(terminal) +
         "\",\"client\":\"android\",\"ver\":\"4.2.5\",\"devicename\":\"" + device + "\"}";
}

bool Good(const httplib::Result& r) {
  return r && r->status == 200 && r->body.find("\"error\":\"\"") != std::string::npos;
}

std::unique_ptr<httplib::Client> Connect(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);
  c->set_read_timeout(30);
  return c;
}

int RunIdle(const Options& o) {
  std::vector<std::unique_ptr<httplib::Client>> idle;
  int opened = 0;
  for (int i = 0; i < o.idle; ++i) {
    auto c = Connect(o.port);
    if (Good(c->Post("/", Body(o, 0), "application/json"))) ++opened;
    idle.push_back(std::move(c));
  }
  auto fresh = Connect(o.port);
  auto t0 = Clock::now();
  bool ok = Good(fresh->Post("/", "{\"cmd\":\"ping\"}", "application/json"));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("idle keep-alive connections: %d open; new connection served: %s in %.2f ms\n",
              opened, ok ? "yes" : "NO", ms);
  return ok && opened == o.idle ? 0 : 1;
}

int RunLoad(const Options& o) {
  // Checkin needs registered terminals: each connection registers its share
  // before the clock starts.
  if (o.cmd != "ping") {
    std::vector<std::thread> prep;
    std::atomic<int> failed{0};
    for (int t = 0; t < o.connections; ++t)
      prep.emplace_back([&, t] {
        auto c = Connect(o.port);
        for (int i = t; i < o.terminals; i += o.connections)
          if (!Good(c->Post("/", Body(o, i), "application/json"))) ++failed;
      });
    for (auto& t : prep) t.join();
    if (failed) std::printf("registration failures: %d\n", failed.load());
  }
  std::atomic<bool> stop{false};
  std::vector<std::vector<uint32_t>> latencies(o.connections);
  std::vector<long> errors(o.connections, 0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < o.connections; ++t)
    threads.emplace_back([&, t] {
      auto c = Connect(o.port);
      latencies[t].reserve(1 << 20);
      unsigned next = static_cast<unsigned>(t), serial = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const int terminal = static_cast<int>(next % static_cast<unsigned>(o.terminals));
        next += static_cast<unsigned>(o.connections) + 1;
        const std::string body = Body(o, terminal, ++serial);
        auto t0 = Clock::now();
        auto r = c->Post("/", body, "application/json");
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        if (!Good(r)) {
          ++errors[t];
          if (!r) c = Connect(o.port);
          continue;
        }
        latencies[t].push_back(static_cast<uint32_t>(us));
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<uint32_t> all;
  long errorCount = 0;
  for (int t = 0; t < o.connections; ++t) {
    all.insert(all.end(), latencies[t].begin(), latencies[t].end());
    errorCount += errors[t];
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty()
               ? 0.0
               : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))] / 1000.0;
  };
  std::printf(
      "%s%s: %d connections, %.1f s: %zu requests, %.0f requests/s, median %.3f ms, "
      "p99 %.3f ms, errors %ld\n",
      o.cmd.c_str(),
      o.cmd == "ping" ? ""
      : o.writes      ? " (each writes its row)"
                      : " (same device name: most write nothing)",
      o.connections, elapsed, all.size(), all.size() / elapsed, pct(0.5), pct(0.99),
      errorCount);
  return errorCount == 0 ? 0 : 1;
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
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  return o.idle > 0 ? RunIdle(o) : RunLoad(o);
}
