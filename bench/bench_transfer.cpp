// Table transfer against the real server on 127.0.0.1 (in this process):
//  - "csv" of a 64 MiB table of 100-byte lines with ChunkSize 4 (another size
//    with STENDAR_BENCH_TABLE_MIB, e.g. 256): one chunk
//    request as a ratio to reading and MD5-summing the file once, measured in
//    the same run, and the whole transfer (every chunk);
//  - "csv" chunks of the same table stamped an hour ahead of this machine's
//    clock (a copy made with the times of a machine whose clock runs
//    ahead), one after another: the time per chunk;
//  - "getcsv" of the same table: time, and the heap peak of the request as a
//    multiple of the file size (the client discards the answer as it reads);
//  - "tbl": 16 terminals uploading to one target at once, records per second;
//  - "csv" at offset 0 of a 34 MiB table of 1-byte lines (LF alone), of
//    2-byte lines and of the same bytes in 100-byte lines: the process's CPU
//    time and the heap peak per request, with nothing kept for the table
//    (cold) and with what the first request kept (warm).
// Run: build/release/bench/bench_transfer
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchSupport.h"
#include "platform/os/Crypto.h"
#include "service/DMServer.h"
#include "service/FileSums.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One POST over a new connection; the answer's body is kept only when asked.
std::string Post(int port, const std::string& body, bool keep = true) {
  static thread_local std::vector<char> buf(1 << 20);
  std::string answer;
  bench::Post(port, body, buf, [&](std::string_view bytes) {
    if (keep) answer += bytes;
  });
  return answer;
}

// One POST whose answer is read to its end but only its last bytes kept:
// enough for the pairs after "data", without copying the chunk.
std::string PostKeepTail(int port, const std::string& body) {
  constexpr size_t kTail = 4096;
  static thread_local std::vector<char> buf(1 << 20);
  std::string tail;
  bench::Post(port, body, buf, [&](std::string_view bytes) {
    if (bytes.size() >= kTail) {
      tail.assign(bytes.substr(bytes.size() - kTail));
    } else {
      tail += bytes;
      if (tail.size() > kTail) tail.erase(0, tail.size() - kTail);
    }
  });
  return tail;
}

// A number pair of an answer ("offset", "count"); -1 when missing.
long NumberPair(const std::string& answer, const std::string& name) {
  const size_t p = answer.find("\"" + name + "\":");
  if (p == std::string::npos) return -1;
  return std::strtol(answer.c_str() + p + name.size() + 3, nullptr, 10);
}

std::string TerminalRequest(const std::string& appid, const std::string& cmd,
                            const std::string& extra) {
  return "{\"cmd\":\"" + cmd + "\",\"appid\":\"" + appid +
         "\",\"client\":\"android\",\"ver\":\"4.2.5\",\"app\":\"Stock\"," + extra + "}";
}

// Lines of 100 bytes in the table: 64 MiB unless STENDAR_BENCH_TABLE_MIB says.
size_t TableLines() {
  const char* mib = std::getenv("STENDAR_BENCH_TABLE_MIB");
  const size_t size = (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 64) * size_t{1048576};
  return size / 100;
}

// A server on a temporary data folder with 16 registered terminals B0..B15
// and a 64 MiB table in the to-terminal folder of the app Stock.
struct Server {
  static constexpr int kTerminals = 16;
  const size_t kLines = TableLines();
  std::string root, data, table;
  std::unique_ptr<TServerDataModule> module;
  int port = 0;

  Server() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-bench-XXXXXX").string();
    root = std::string(mkdtemp(tmpl.data())) + "/";
    data = root + "Quillon/Stendar/";
    module = std::make_unique<TServerDataModule>(data);
    module->PrepareDataFolder();
    std::ofstream(data + "Stendar4.ini")
        << "[Settings]\r\nPort=0\r\nChunkSize=4\r\nAutoRegister=1\r\n";
    for (const char* sub : {"ToTerminal", "FromTerminal"})
      std::filesystem::create_directories(data + "Apps/Stock/" + sub);
    table = data + "Apps/Stock/ToTerminal/Big.csv";
    {
      std::ofstream out(table, std::ios::binary);
      std::string line(98, 'x');
      char head[16];
      for (size_t i = 0; i < kLines; ++i) {
        std::snprintf(head, sizeof head, "%08zu;", i);
        line.replace(0, 9, head);
        out << line << "\r\n";
      }
    }
    module->listenHost = "127.0.0.1";
    module->StartServer();
    port = module->ListeningPort();
    for (int t = 0; t < kTerminals; ++t)
      Post(port, TerminalRequest("B" + std::to_string(t), "checkin", "\"x\":0"));
  }
  ~Server() {
    module.reset();
    std::filesystem::remove_all(root);
  }
  uint64_t TableSize() const { return std::filesystem::file_size(table); }
};

Server& TheServer() {
  static Server server;
  return server;
}

// Reading and MD5-summing the table once: the best of three.
double Md5Seconds(const Server& s) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(crypto::Md5FileHex(s.table));
    best = std::min(best, Seconds(t0));
  }
  return best;
}

std::string CsvRequest(long offset) {
  return TerminalRequest("B0", "csv",
                         "\"filename\":\"Big.csv\",\"offset\":" + std::to_string(offset));
}

void BM_ReadAndMd5(benchmark::State& state) {
  Server& s = TheServer();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Md5FileHex(s.table));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.TableSize()));
}
BENCHMARK(BM_ReadAndMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One chunk request from the middle of the table. Each iteration also reads
// and sums the file once just before, and the ratio of the two is taken per
// pair, so that a busy machine slows both sides alike; the median is reported.
// Argument 1: the table's checksum and line index are forgotten before each
// request (the first request for a new version); 0: they are kept.
void BM_CsvOneChunk(benchmark::State& state) {
  Server& s = TheServer();
  const bool cold = state.range(0) == 1;
  const std::string request = CsvRequest(static_cast<long>(s.kLines / 2));
  std::vector<double> ratios;
  double chunkTotal = 0, md5Total = 0;
  long count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(crypto::Md5FileHex(s.table));
    const double md5 = Seconds(t0);
    if (cold) FileSums().Clear();
    state.ResumeTiming();
    t0 = Clock::now();
    const std::string answer = PostKeepTail(s.port, request);
    const double chunk = Seconds(t0);
    count = NumberPair(answer, "count");
    ratios.push_back(chunk / md5);
    chunkTotal += chunk;
    md5Total += md5;
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["lines"] = static_cast<double>(count);
  state.counters["md5_ms"] = md5Total / static_cast<double>(state.iterations()) * 1000;
  state.counters["chunk_ms"] = chunkTotal / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
}
BENCHMARK(BM_CsvOneChunk)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

// Every chunk of the table, as a terminal fetches it; the first request of
// each transfer finds nothing kept for the table.
void BM_CsvWholeTransfer(benchmark::State& state) {
  Server& s = TheServer();
  const double md5 = Md5Seconds(s);
  long chunks = 0, lines = 0;
  double total = 0;
  for (auto _ : state) {
    FileSums().Clear();
    const auto t0 = Clock::now();
    chunks = lines = 0;
    long offset = 0;
    do {
      const std::string answer = PostKeepTail(s.port, CsvRequest(offset));
      offset = NumberPair(answer, "offset");
      lines += NumberPair(answer, "count");
      ++chunks;
    } while (offset > 0);
    total += Seconds(t0);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["ratio_to_md5"] = total / static_cast<double>(state.iterations()) / md5;
}
BENCHMARK(BM_CsvWholeTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Chunks from the middle of the table stamped an hour ahead, one after
// another (the first request for the version included); the table's stamp
// is set back an hour before when done.
void BM_CsvChunksStampedAhead(benchmark::State& state) {
  Server& s = TheServer();
  bench::StampFromNow(s.table, 3600);
  FileSums().Clear();
  std::vector<double> ms;
  long offset = static_cast<long>(s.kLines / 2), count = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string answer = PostKeepTail(s.port, CsvRequest(offset));
    ms.push_back(Seconds(t0) * 1000);
    count = NumberPair(answer, "count");
    offset = NumberPair(answer, "offset");
    if (offset <= 0) offset = static_cast<long>(s.kLines / 2);
  }
  bench::StampFromNow(s.table, -3600);
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  double total = 0;
  for (double m : ms) total += m;
  state.counters["lines"] = static_cast<double>(count);
  state.counters["first_ms"] = ms.front();
  state.counters["chunk_ms_mean"] = total / static_cast<double>(ms.size());
  state.counters["chunk_ms_median"] = sorted[sorted.size() / 2];
  state.counters["md5_ms"] = Md5Seconds(s) * 1000;
}
BENCHMARK(BM_CsvChunksStampedAhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// "getcsv" of the whole table; the heap peak above what was live before.
void BM_GetCsv(benchmark::State& state) {
  Server& s = TheServer();
  const std::string request = TerminalRequest("B0", "getcsv", "\"filename\":\"Big.csv\"");
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t before = bench::g_live;
    bench::g_peak = before;
    Post(s.port, request, false);
    peak = std::max(peak, bench::g_peak - before);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(s.TableSize());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.TableSize()));
}
BENCHMARK(BM_GetCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 16 terminals upload at once, each one "tbl" of `records` records (of 40
// bytes) to the same target.
void BM_Tbl16Terminals(benchmark::State& state) {
  Server& s = TheServer();
  const int records = static_cast<int>(state.range(0));
  std::vector<std::string> bodies;
  for (int t = 0; t < Server::kTerminals; ++t) {
    std::string text;
    for (int r = 0; r < records; ++r) {
      char line[64];
      std::snprintf(line, sizeof line, "B%02d;%08d;4006381333931;12.50;pcs;ok\\r\\n", t, r);
      text += line;
    }
    bodies.push_back(TerminalRequest("B" + std::to_string(t), "tbl",
                                     "\"filename\":\"Orders.csv\",\"data\":\"" + text +
                                         "\",\"count\":" + std::to_string(records)));
  }
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < Server::kTerminals; ++t)
      threads.emplace_back([&, t] { Post(s.port, bodies[t]); });
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * Server::kTerminals * records);
}
BENCHMARK(BM_Tbl16Terminals)->Arg(10000)->Arg(625)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU time of the whole process (the server's threads included).
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// "csv" at offset 0 of a 34 MiB table whose lines are range(0) bytes long,
// their LF included. Argument 1: cold, nothing kept for the table before
// each request (its checksum, index and chunk text are made again); 0: warm.
void BM_CsvLineLength(benchmark::State& state) {
  Server& s = TheServer();
  const size_t lineBytes = static_cast<size_t>(state.range(0));
  const bool cold = state.range(1) == 1;
  const std::string name = "Lines" + std::to_string(lineBytes) + ".csv";
  const std::string path = s.data + "Apps/Stock/ToTerminal/" + name;
  constexpr size_t kSize = 34u << 20;
  if (!std::filesystem::exists(path)) {
    std::string line(lineBytes - 1, 'x');
    line += '\n';
    std::string bytes;
    bytes.reserve(kSize);
    while (bytes.size() + lineBytes <= kSize) bytes += line;
    std::ofstream(path, std::ios::binary) << bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a settled version
  }
  const std::string request =
      TerminalRequest("B0", "csv", "\"filename\":\"" + name + "\",\"offset\":0");
  FileSums().Clear();
  SentTexts().Clear();
  PostKeepTail(s.port, request);  // the first request, outside the figures when warm
  double cpu = 0;
  int64_t peak = 0;
  long count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) {
      FileSums().Clear();
      SentTexts().Clear();
    }
    const int64_t before = bench::g_live;
    bench::g_peak = before;
    const double cpu0 = ProcessCpuSeconds();
    state.ResumeTiming();
    count = NumberPair(PostKeepTail(s.port, request), "count");
    state.PauseTiming();
    cpu += ProcessCpuSeconds() - cpu0;
    peak = std::max(peak, bench::g_peak - before);
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(count);
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1000;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
  state.counters["kept_KiB"] = static_cast<double>(FileSums().Bytes()) / 1024.0;
}
BENCHMARK(BM_CsvLineLength)
    ->ArgsProduct({{1, 2, 100}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
