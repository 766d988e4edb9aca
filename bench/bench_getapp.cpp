// "getapp" against the real server on 127.0.0.1 (in this process), for an
// app folder with a 1 MiB app file (terminal text, sent as it is, or
// component text, converted once per file version), 10 named tables of 100 KiB,
// 5 labels of 4 KiB and 50 images of 20 KiB:
//  - the request handler alone;
//  - one terminal alone: latency of one request;
//  - 64 terminals at once, each fetching the app 5 times in a row: median
//    and p99 latency, errors, and the server's heap peak above what was live
//    before (the clients keep only the end of each answer);
//  - 32 terminals at once fetching the component-text app once, with every
//    file of the app folder stamped an hour ahead of this machine's clock
//    (a copy made with the times of a machine whose clock runs ahead):
//    kept where the change time is this machine's clock, else read and
//    converted anew by each burst;
//  - 16 terminals at once fetching a new version of the component-text app,
//    written over in place (same size) 5 ms after they asked, during its
//    first conversion: the slowest answer and the conversions per burst;
//  - 64 terminals at once fetching a new version of an 8 MiB component-text
//    app, its change time still or moved every 1 ms while they wait (chmod
//    and touch by turns): CPU time, the slowest answer, conversions and the
//    server's heap peak per burst.
// Run: build/release/bench/bench_getapp
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchSupport.h"
#include "service/AppTexts.h"
#include "service/DMServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTerminals = 64;
constexpr int kRounds = 5;
constexpr size_t kAppBytes = 1 << 20, kBigAppBytes = 8 << 20;
constexpr int kTables = 10, kLabels = 5, kImages = 50;
constexpr size_t kBufferBytes = 256 * 1024;
constexpr size_t kTableBytes = 100 * 1024, kLabelBytes = 4 * 1024, kImageBytes = 20 * 1024;

// One POST over a new connection. True when the answer is a 200 whose JSON
// ends with an empty "error"; only its start and end are kept.
bool PostOk(int port, const std::string& body, std::vector<char>& buf, size_t& answerBytes) {
  std::string head, tail;
  answerBytes = 0;
  const bool connected = bench::Post(port, body, buf, [&](std::string_view bytes) {
    if (head.size() < 16) head += bytes.substr(0, 16);
    tail += bytes;
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    answerBytes += bytes.size();
  });
  const std::string_view ok = "\"error\":\"\"}";
  return connected && head.starts_with("HTTP/1.1 200") && tail.ends_with(ok);
}

std::string Request(int terminal) {
  return "{\"cmd\":\"getapp\",\"appid\":\"G" + std::to_string(terminal) +
         "\",\"client\":\"android\",\"ver\":\"4.2.5\",\"app\":\"Stock\"}";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A terminal-text app of about `size` bytes naming the tables and labels.
std::string TerminalApp(size_t size) {
  std::string text = "app begin\r\nAppVersion=2.1.0\r\nName=Stock\r\napp end\r\nimport begin\r\n";
  for (int i = 0; i < kTables; ++i) text += "Table" + std::to_string(i) + ".csv|1|0\r\n";
  text += "import end\r\nPrintlabel begin\r\n";
  for (int i = 0; i < kLabels; ++i) text += "Label" + std::to_string(i) + ".lbl\r\n";
  text += "Printlabel end\r\nactions begin\r\n";
  // Action lines as the writer makes them: items separated by "|", now and
  // then an expression with characters that JSON escapes.
  for (int i = 0; text.size() < size; ++i) {
    const std::string n = std::to_string(i);
    text += "Input" + n + "|TextInput" + n + "|Input data|Output data|$000112|$0002" +
            std::to_string(40 + i % 200) + "|$0003216|$000424|$0005-16777216|$0006-1|$0007" +
            (i % 4 ? "Quantity" : "\"Quantity\" / [Unit]") + "|$00521|$0131-1|\r\n";
  }
  return text + "actions end\r\n";
}

// A component-text app of about `size` bytes naming the same tables and
// labels: screens, with a timer trigger for every tenth.
std::string ComponentApp(size_t size) {
  std::string text =
      "object Doc: TQuillonFile\r\n  AppVersion = '2.1.0'\r\n  ToTerminalDatabases = <";
  for (int i = 0; i < kTables; ++i)
    text += "\r\n    item\r\n      FileName = 'Table" + std::to_string(i) + ".csv'\r\n    end";
  text += ">\r\n  Labels = <";
  for (int i = 0; i < kLabels; ++i)
    text += "\r\n    item\r\n      FileName = 'Label" + std::to_string(i) + ".lbl'\r\n    end";
  text += ">\r\n  object ActionsContainer1: TActionsContainer\r\n";
  std::string triggers = "  object TriggersContainer1: TTriggersContainer\r\n";
  for (int i = 1; text.size() + triggers.size() < size; ++i) {
    const std::string n = std::to_string(i);
    text += "    object Screen" + n + ": TActionScreen\r\n      ActionName = 'Screen " + n +
            "'\r\n      ActionId = 'Newscreen " + n +
            "'\r\n      NewScreen = True\r\n      Width = 240\r\n      Height = 320\r\n    end\r\n";
    if (i % 10 == 0)
      triggers += "    object Timer" + n + ": TTriggerTimer\r\n      TriggerName = 'T" + n +
                  "'\r\n      GotoAction = 'Screen " + n +
                  "'\r\n      Interval = 60\r\n    end\r\n";
  }
  return text + "  end\r\n" + triggers + "  end\r\nend\r\n";
}

struct Server {
  std::string root, data;
  std::unique_ptr<TServerDataModule> module;
  int port = 0;

  // aheadSeconds: every file of the app folder is stamped that far ahead.
  explicit Server(const std::string& appText, int aheadSeconds = 0) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-getapp-XXXXXX").string();
    root = std::string(mkdtemp(tmpl.data())) + "/";
    data = root + "Quillon/Stendar/";
    module = std::make_unique<TServerDataModule>(data);
    module->PrepareDataFolder();
    WriteFile(data + "Stendar4.ini", "[Settings]\r\nPort=0\r\nAutoRegister=1\r\n");
    const std::string app = data + "Apps/Stock/";
    for (const char* sub : {"Images", "Labels", "ToTerminal", "FromTerminal"})
      std::filesystem::create_directories(app + sub);
    WriteFile(app + "APP.qlxxxx", appText);
    for (int i = 0; i < kTables; ++i)
      WriteFile(app + "ToTerminal/Table" + std::to_string(i) + ".csv",
                bench::Filler(kTableBytes, i));
    for (int i = 0; i < kLabels; ++i)
      WriteFile(app + "Labels/Label" + std::to_string(i) + ".lbl",
                bench::Filler(kLabelBytes, 100 + i));
    for (int i = 0; i < kImages; ++i)
      WriteFile(app + "Images/img" + std::to_string(i) + ".png",
                bench::Filler(kImageBytes, 200 + i));
    if (aheadSeconds)
      for (const auto& e : std::filesystem::recursive_directory_iterator(app))
        if (e.is_regular_file()) bench::StampFromNow(e.path().string(), aheadSeconds);
    module->listenHost = "127.0.0.1";
    module->StartServer();
    port = module->ListeningPort();
    size_t bytes = 0;
    std::vector<char> buf(kBufferBytes);
    for (int t = 0; t < kTerminals; ++t) PostOk(port, Request(t), buf, bytes);
  }
  ~Server() {
    module.reset();
    std::filesystem::remove_all(root);
  }
};

Server& TerminalTextServer() {
  static Server server(TerminalApp(kAppBytes));
  return server;
}

Server& ComponentTextServer() {
  static Server server(ComponentApp(kAppBytes));
  return server;
}

Server& BigComponentTextServer() {
  static Server server(ComponentApp(kBigAppBytes));
  return server;
}

Server& ComponentTextAheadServer() {
  static Server server(ComponentApp(kAppBytes), 3600);
  return server;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process (server and clients), user and system, in ms.
double ProcessCpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void BM_GetAppOneTerminal(benchmark::State& state, Server& (*server)()) {
  Server& s = server();
  size_t bytes = 0;
  int errors = 0;
  std::vector<char> buf(kBufferBytes);
  for (auto _ : state)
    if (!PostOk(s.port, Request(0), buf, bytes)) ++errors;
  state.counters["errors"] = errors;
  state.counters["answer_MiB"] = static_cast<double>(bytes) / 1048576.0;
}

// `terminals` at once, `rounds` requests each.
void RunConcurrent(benchmark::State& state, Server& s, int terminals = kTerminals,
                   int rounds = kRounds) {
  std::vector<double> latencies;
  std::atomic<int> errors{0};
  int64_t peak = 0;
  std::vector<std::vector<char>> bufs(terminals, std::vector<char>(kBufferBytes));
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    std::vector<std::vector<double>> each(terminals);
    for (auto& e : each) e.reserve(rounds);
    const int64_t before = bench::g_live;
    bench::g_peak = before;
    std::vector<std::thread> threads;
    for (int t = 0; t < terminals; ++t)
      threads.emplace_back([&, t] {
        const std::string body = Request(t);
        size_t bytes = 0;
        for (int i = 0; i < rounds; ++i) {
          const auto t0 = Clock::now();
          if (!PostOk(s.port, body, bufs[t], bytes)) ++errors;
          each[t].push_back(Ms(Clock::now() - t0));
        }
      });
    for (auto& t : threads) t.join();
    peak = std::max(peak, bench::g_peak - before);
    for (auto& e : each) latencies.insert(latencies.end(), e.begin(), e.end());
  }
  const double cpuPerRequest = (ProcessCpuMs() - cpu0) / static_cast<double>(latencies.size());
  std::sort(latencies.begin(), latencies.end());
  // On a machine doing nothing else, 64 requests at once share its cores:
  // the median comes near 64 * cpu_ms_per_request / cores.
  state.counters["cpu_ms_per_request"] = cpuPerRequest;
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.back();
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["requests"] = static_cast<double>(latencies.size());
  state.counters["errors"] = errors.load();
  // The clients' buffers are allocated before; their threads and request
  // texts (a few KiB) count in.
  state.counters["server_heap_peak_MiB"] = static_cast<double>(peak) / 1048576.0;
}

void BM_GetApp64Terminals(benchmark::State& state, Server& (*server)()) {
  RunConcurrent(state, server());
}

// 32 terminals at once, one request each, per iteration.
void BM_GetApp32AtOnce(benchmark::State& state, Server& (*server)()) {
  RunConcurrent(state, server(), 32, 1);
}

// The request handler alone, without HTTP.
void BM_GetAppHandler(benchmark::State& state, Server& (*server)()) {
  Server& s = server();
  const std::string body = Request(0);
  for (auto _ : state)
    benchmark::DoNotOptimize(s.module->IdHTTPServer1CommandGet(body, "application/json"));
}

// Writes bytes over the file's own (of the same size), without truncating.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::perror(path.c_str());
  ::close(fd);
}

// Version n of a component-text app, of the same size as the others: the
// app version's last digit.
std::string Versioned(std::string text, int n) {
  text[text.find("AppVersion = '2.1.0'") + 18] = static_cast<char>('0' + n % 10);
  return text;
}

// 16 terminals at once ask for a version of the app not converted yet; 5 ms
// later (during the first conversion) the file is written over with another
// version of the same size.
void BM_GetApp16RewrittenDuringTheTurn(benchmark::State& state) {
  Server& s = ComponentTextServer();
  constexpr int kAtOnce = 16;
  const std::string path = s.data + "Apps/Stock/APP.qlxxxx";
  const std::string base = ComponentApp(kAppBytes);
  const auto version = [&](int n) { return Versioned(base, n); };
  std::vector<double> slowest, latencies;
  std::atomic<int> errors{0};
  size_t conversions = 0;
  std::vector<std::vector<char>> bufs(kAtOnce, std::vector<char>(kBufferBytes));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteInPlace(path, version(++n));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // settled
    const size_t before = AppTexts().Conversions();
    state.ResumeTiming();
    std::vector<double> each(kAtOnce);
    std::vector<std::thread> threads;
    for (int t = 0; t < kAtOnce; ++t)
      threads.emplace_back([&, t] {
        size_t bytes = 0;
        const auto t0 = Clock::now();
        if (!PostOk(s.port, Request(t), bufs[t], bytes)) ++errors;
        each[t] = Ms(Clock::now() - t0);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteInPlace(path, version(++n));
    for (auto& t : threads) t.join();
    conversions += AppTexts().Conversions() - before;
    slowest.push_back(*std::max_element(each.begin(), each.end()));
    latencies.insert(latencies.end(), each.begin(), each.end());
  }
  std::sort(slowest.begin(), slowest.end());
  std::sort(latencies.begin(), latencies.end());
  state.counters["slowest_ms_median"] = slowest[slowest.size() / 2];
  state.counters["slowest_ms_max"] = slowest.back();
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["conversions_per_burst"] =
      static_cast<double>(conversions) / static_cast<double>(state.iterations());
  state.counters["errors"] = errors.load();
}

// Moves the file's change time every millisecond, as chmod and touch do by
// turns, from its own thread while it lives.
class ChangeTimeMover {
 public:
  explicit ChangeTimeMover(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), thread_([this] {
          for (int i = 0; !stop_; ++i) {
            if (i % 2)
              ::futimens(fd_, nullptr);
            else
              ::fchmod(fd_, i % 4 ? 0640 : 0644);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ChangeTimeMover() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// 64 terminals at once ask for a new version of the 8 MiB component-text
// app, settled before they ask; with `moving` its change time moves every
// 1 ms until all are answered.
void BM_GetApp64NewVersion(benchmark::State& state, bool moving) {
  Server& s = BigComponentTextServer();
  const std::string path = s.data + "Apps/Stock/APP.qlxxxx";
  const std::string base = ComponentApp(kBigAppBytes);
  std::vector<std::vector<char>> bufs(kTerminals, std::vector<char>(kBufferBytes));
  std::vector<double> slowest, cpu;
  std::atomic<int> errors{0};
  size_t conversions = 0;
  int64_t peak = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteInPlace(path, Versioned(base, ++n));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // settled
    const size_t before = AppTexts().Conversions();
    const int64_t live = bench::g_live;
    bench::g_peak = live;
    const double cpu0 = ProcessCpuMs();
    state.ResumeTiming();
    std::vector<double> each(kTerminals);
    {
      std::optional<ChangeTimeMover> mover;
      if (moving) mover.emplace(path);
      std::vector<std::thread> threads;
      for (int t = 0; t < kTerminals; ++t)
        threads.emplace_back([&, t] {
          size_t bytes = 0;
          const auto t0 = Clock::now();
          if (!PostOk(s.port, Request(t), bufs[t], bytes)) ++errors;
          each[t] = Ms(Clock::now() - t0);
        });
      for (auto& t : threads) t.join();
    }
    cpu.push_back(ProcessCpuMs() - cpu0);
    peak = std::max(peak, bench::g_peak - live);
    conversions += AppTexts().Conversions() - before;
    slowest.push_back(*std::max_element(each.begin(), each.end()));
  }
  std::sort(slowest.begin(), slowest.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["cpu_ms_per_burst"] = cpu[cpu.size() / 2];
  state.counters["slowest_ms_median"] = slowest[slowest.size() / 2];
  state.counters["slowest_ms_max"] = slowest.back();
  state.counters["conversions_per_burst"] =
      static_cast<double>(conversions) / static_cast<double>(state.iterations());
  state.counters["server_heap_peak_MiB"] = static_cast<double>(peak) / 1048576.0;
  state.counters["errors"] = errors.load();
}

BENCHMARK_CAPTURE(BM_GetAppHandler, terminal_text, TerminalTextServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_GetAppOneTerminal, terminal_text, TerminalTextServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_GetApp64Terminals, terminal_text, TerminalTextServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_GetAppHandler, component_text, ComponentTextServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_GetApp64Terminals, component_text, ComponentTextServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_GetApp32AtOnce, component_text, ComponentTextServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GetApp32AtOnce, component_text_ahead_of_the_clock, ComponentTextAheadServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_GetApp16RewrittenDuringTheTurn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_GetApp64NewVersion, still, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_GetApp64NewVersion, change_time_moving, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
