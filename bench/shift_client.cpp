// The morning rush client for bench/shift_start (a plain program, not a
// Google Benchmark): keep-alive connections on blocking threads, one per
// terminal running at once; answers are read to their end and only their
// last bytes kept, so a client of 64 answers of 70 MB stays small.
//
//   stendar_shift prepare FOLDER [--app-mib 1] [--tables 10] [--table-mib 1]
//                 [--labels 5] [--images 50] [--image-kib 20] [--terminal-text 1]
//       writes an app folder: APP.qlxxxx (component text, or with
//       --terminal-text 1 its terminal text), the tables in "ToTerminal",
//       the labels in "Labels", the images in "Images" and "FromTerminal".
//   stendar_shift rush --port P --app NAME [--terminals 500] [--concurrency 64]
//                 [--tables 10] [--images 50] [--record FOLDER]
//       each terminal: "checkin", "getapp", "csv" of every table to its end,
//       "getimg" of every image, a "tbl" of 100 records, "checkin". With
//       --record one more terminal runs first and its answers are written to
//       FOLDER/N.json, the commands to FOLDER/commands.txt.
//   stendar_shift static --port P --folder FOLDER [--terminals 500] [--concurrency 64]
//       the same requests as GET of the recorded answers (the yardstick: a
//       plain file server sending the very same bytes).
//   stendar_shift getapp --port P --app NAME [--concurrency 64] [--rounds 3]
//       that many terminals fetching the app at once, each `rounds` times.
// Prints wall time, requests and bytes per second, p50/p99 per command and
// errors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "platform/rtl/Rtl.h"
#include "service/AppDelivery.h"
#include "tests/support/AppTextGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
  int port = 0;
  std::string app = "Shift", folder, record;
  int terminals = 500, concurrency = 64, rounds = 3;
  int tables = 10, images = 50, labels = 5;
  double appMib = 1, tableMib = 1, imageKib = 20;
  bool terminalText = false;
};

// One keep-alive connection to 127.0.0.1, reconnected when the server
// closes it.
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { Close(); }

  // Sends the request and reads the answer to its end. True for a 200; the
  // body's last bytes (or all of it with `whole`) land in `kept`.
  bool Exchange(const std::string& request, std::string& kept, bool whole, size_t& bytes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Open()) return false;
      if (SendAll(request) && ReadAnswer(kept, whole, bytes)) return status_ == 200;
      Close();
      if (answered_) return false;  // failed half-way through an answer
    }
    return false;
  }

 private:
  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    have_ = 0;
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool SendAll(const std::string& s) {
    for (size_t sent = 0; sent < s.size();) {
      const ssize_t n = ::send(fd_, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool Fill() {
    if (have_ == buf_.size()) return false;
    const ssize_t n = ::recv(fd_, buf_.data() + have_, buf_.size() - have_, 0);
    if (n <= 0) return false;
    have_ += static_cast<size_t>(n);
    return true;
  }
  bool ReadAnswer(std::string& kept, bool whole, size_t& bytes) {
    answered_ = false;
    kept.clear();
    std::string_view head;
    size_t end = 0;
    for (;;) {
      head = std::string_view(buf_.data(), have_);
      end = head.find("\r\n\r\n");
      if (end != std::string_view::npos) break;
      if (!Fill()) return false;
    }
    answered_ = true;
    head = head.substr(0, end + 4);
    status_ = std::atoi(std::string(head.substr(9, 3)).c_str());
    size_t length = 0;
    const std::string lower = rtl::LowerCase(std::string(head));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    const bool close = lower.find("\r\nconnection: close") != std::string::npos;
    bytes += head.size() + length;
    size_t used = head.size();
    size_t left = length;
    constexpr size_t kTail = 4096;
    auto take = [&](const char* p, size_t n) {
      kept.append(p, n);
      if (!whole && kept.size() > 4 * kTail) kept.erase(0, kept.size() - kTail);
    };
    for (;;) {
      const size_t n = std::min(left, have_ - used);
      take(buf_.data() + used, n);
      used += n;
      left -= n;
      std::memmove(buf_.data(), buf_.data() + used, have_ - used);
      have_ -= used;
      used = 0;
      if (left == 0) break;
      if (!Fill()) return false;
    }
    if (close) Close();
    return true;
  }

  int port_;
  int fd_ = -1;
  std::vector<char> buf_ = std::vector<char>(256 * 1024);
  size_t have_ = 0;
  int status_ = 0;
  bool answered_ = false;
};

std::string Post(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Command(const std::string& cmd, const std::string& appid, const std::string& app,
                    const std::string& extra = "") {
  return "{\"cmd\":\"" + cmd + "\",\"appid\":\"" + appid +
         "\",\"client\":\"android\",\"ver\":\"4.2.5\",\"app\":\"" + app + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// The number after "name": in an answer's end, or -1.
long NumberAfter(const std::string& text, const std::string& name) {
  const size_t at = text.rfind("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + name.size() + 3, nullptr, 10);
}

bool AnsweredOk(const std::string& tail) { return tail.ends_with("\"error\":\"\"}"); }

// Latencies per command, errors and bytes, gathered from every thread.
class Tally {
 public:
  void Add(const std::string& cmd, double ms, size_t bytes, bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ok)
      ms_[cmd].push_back(ms);
    else
      ++errors_[cmd];
    bytes_ += bytes;
    ++requests_;
  }
  void Print(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    long errors = 0;
    for (auto& [cmd, n] : errors_) errors += n;
    std::printf("wall %.2f s, %ld requests (%.0f/s), %.1f MB (%.1f MB/s), errors %ld\n", seconds,
                requests_, requests_ / seconds, bytes_ / 1e6, bytes_ / 1e6 / seconds, errors);
    for (auto& [cmd, v] : ms_) {
      std::sort(v.begin(), v.end());
      auto pct = [&](double p) { return v[std::min(v.size() - 1, size_t(p * v.size()))]; };
      std::printf("  %-8s %7zu  p50 %8.3f ms  p99 %8.3f ms  errors %ld\n", cmd.c_str(), v.size(),
                  pct(0.5), pct(0.99), errors_[cmd]);
    }
    for (auto& [cmd, n] : errors_)
      if (!ms_.count(cmd)) std::printf("  %-8s errors %ld\n", cmd.c_str(), n);
  }
  long Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    long errors = 0;
    for (auto& [cmd, n] : errors_) errors += n;
    return errors;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<double>> ms_;
  std::map<std::string, long> errors_;
  long requests_ = 0;
  size_t bytes_ = 0;
};

// Runs `count` jobs on `threads` threads, each with its own connection.
template <class Job>
double RunJobs(int port, int count, int threads, Job job) {
  std::atomic<int> next{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      Connection c(port);
      for (int j; (j = next++) < count;) job(c, j);
    });
  for (auto& t : pool) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One request timed into the tally; the answer's end (or all) in `kept`.
bool Timed(Connection& c, Tally& tally, const std::string& cmd, const std::string& request,
           std::string& kept, bool whole = false, bool json = true) {
  size_t bytes = 0;
  const auto t0 = Clock::now();
  bool ok = c.Exchange(request, kept, whole, bytes);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (json) ok = ok && AnsweredOk(kept);
  tally.Add(cmd, ms, bytes, ok);
  return ok;
}

// One terminal's shift start against the server; with `record` each answer
// is written there too.
void Shift(Connection& c, Tally& tally, const Options& o, const std::string& appid,
           const std::string& record) {
  int serial = 0;
  std::string kept;
  std::ofstream commands;
  if (!record.empty()) commands.open(record + "/commands.txt");
  auto one = [&](const std::string& cmd, const std::string& body) {
    const bool ok = Timed(c, tally, cmd, Post(body), kept, !record.empty());
    if (!record.empty()) {
      std::ofstream(record + "/" + std::to_string(serial) + ".json", std::ios::binary) << kept;
      commands << cmd << '\n';
    }
    ++serial;
    return ok;
  };
  one("checkin", Command("checkin", appid, o.app));
  one("getapp", Command("getapp", appid, o.app));
  for (int t = 0; t < o.tables; ++t) {
    const std::string name = "\"filename\":\"table" + std::to_string(t) + ".csv\"";
    long offset = 0;
    do {
      if (!one("csv", Command("csv", appid, o.app, name + ",\"offset\":" + std::to_string(offset))))
        break;
      offset = NumberAfter(kept, "offset");
    } while (offset > 0);
  }
  for (int i = 0; i < o.images; ++i)
    one("getimg",
        Command("getimg", appid, o.app, "\"filename\":\"img" + std::to_string(i) + ".png\""));
  std::string records;
  for (int r = 0; r < 100; ++r)
    records += "R" + std::to_string(r) + ";" + appid + ";12.50;3;2026-12-13 06:00:00\\r\\n";
  one("tbl", Command("tbl", appid, o.app,
                     "\"filename\":\"Orders.csv\",\"data\":\"" + records + "\",\"count\":100"));
  one("checkin", Command("checkin", appid, o.app));
}

int Rush(const Options& o) {
  if (!o.record.empty()) {
    fs::create_directories(o.record);
    Tally once;
    Connection c(o.port);
    Shift(c, once, o, "REC", o.record);
    if (once.Errors()) {
      once.Print(1);
      return 1;
    }
  }
  Tally tally;
  const double s = RunJobs(o.port, o.terminals, o.concurrency, [&](Connection& c, int t) {
    Shift(c, tally, o, o.app + std::to_string(t), "");
  });
  std::printf("rush: %d terminals, %d at a time against the server: ", o.terminals, o.concurrency);
  tally.Print(s);
  return tally.Errors() ? 1 : 0;
}

int Static(const Options& o) {
  std::vector<std::string> commands;
  std::ifstream in(o.folder + "/commands.txt");
  for (std::string line; std::getline(in, line);) commands.push_back(line);
  Tally tally;
  const double s = RunJobs(o.port, o.terminals, o.concurrency, [&](Connection& c, int) {
    std::string kept;
    for (size_t i = 0; i < commands.size(); ++i)
      Timed(c, tally, commands[i], Get("/" + std::to_string(i) + ".json"), kept);
  });
  std::printf("rush: %d terminals, %d at a time against the file server: ", o.terminals,
              o.concurrency);
  tally.Print(s);
  return tally.Errors() ? 1 : 0;
}

int GetApp(const Options& o) {
  Tally tally;
  RunJobs(o.port, o.concurrency, o.concurrency, [&](Connection& c, int t) {
    std::string kept;
    Timed(c, tally, "checkin", Post(Command("checkin", "G" + o.app + std::to_string(t), o.app)),
          kept);
  });
  Tally apps;
  const double s =
      RunJobs(o.port, o.concurrency * o.rounds, o.concurrency, [&](Connection& c, int j) {
        std::string kept;
        const std::string appid = "G" + o.app + std::to_string(j % o.concurrency);
        Timed(c, apps, "getapp", Post(Command("getapp", appid, o.app)), kept);
      });
  std::printf("getapp of %s: %d terminals at once, %d each: ", o.app.c_str(), o.concurrency,
              o.rounds);
  apps.Print(s);
  return apps.Errors() ? 1 : 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lines of a table: one record of about 100 bytes each.
std::string Table(size_t size, int seed) {
  std::string text;
  text.reserve(size + 128);
  for (int i = 0; text.size() < size; ++i)
    text += std::to_string(seed) + ";" + std::to_string(i) + ";Article with a longer description " +
            std::to_string(i * 7 % 1000) + ";12.50;PCS;4006381333931;Shelf " +
            std::to_string(i % 40) + "\r\n";
  return text;
}

int Prepare(const Options& o) {
  const std::string dir = o.folder + "/";
  testing_support::TAppTextGenerator gen;
  gen.Tables = o.tables;
  gen.Labels = o.labels;
  gen.Screens = 1;
  gen.Triggers = 0;
  // About 430 bytes a screen and 40 a trigger: enough of both for the size.
  const size_t target = static_cast<size_t>(o.appMib * 1048576);
  gen.Screens = static_cast<int>(target / 475);
  gen.Triggers = gen.Screens;
  std::string app = gen.Text();
  if (o.terminalText) {
    std::string text;
    for (const std::string& line : ComponentToTerminalText(rtl::SplitLines(app)))
      text += line + "\r\n";
    app = std::move(text);
  }
  WriteFile(dir + "APP.qlxxxx", app);
  for (int t = 0; t < o.tables; ++t)
    WriteFile(dir + "ToTerminal/table" + std::to_string(t) + ".csv",
              Table(static_cast<size_t>(o.tableMib * 1048576), t));
  for (int l = 0; l < o.labels; ++l)
    WriteFile(dir + "Labels/label" + std::to_string(l) + ".lbl", bench::Filler(4096, 100 + l));
  for (int i = 0; i < o.images; ++i)
    WriteFile(dir + "Images/img" + std::to_string(i) + ".png",
              bench::Filler(static_cast<size_t>(o.imageKib * 1024), 200 + i));
  fs::create_directories(dir + "FromTerminal");
  std::printf("app folder %s: APP.qlxxxx of %.2f MiB (%s)\n", o.folder.c_str(),
              app.size() / 1048576.0, o.terminalText ? "terminal text" : "component text");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stendar_shift prepare|rush|static|getapp ...\n");
    return 2;
  }
  Options o;
  const std::string mode = argv[1];
  int i = 2;
  if (mode == "prepare" && argc > 2) o.folder = argv[i++];
  for (; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    const int n = std::atoi(v.c_str());
    if (k == "--port")
      o.port = n;
    else if (k == "--app")
      o.app = v;
    else if (k == "--folder")
      o.folder = v;
    else if (k == "--record")
      o.record = v;
    else if (k == "--terminals")
      o.terminals = std::max(1, n);
    else if (k == "--concurrency")
      o.concurrency = std::max(1, n);
    else if (k == "--rounds")
      o.rounds = std::max(1, n);
    else if (k == "--tables")
      o.tables = std::max(0, n);
    else if (k == "--images")
      o.images = std::max(0, n);
    else if (k == "--labels")
      o.labels = std::max(0, n);
    else if (k == "--app-mib")
      o.appMib = std::atof(v.c_str());
    else if (k == "--table-mib")
      o.tableMib = std::atof(v.c_str());
    else if (k == "--image-kib")
      o.imageKib = std::atof(v.c_str());
    else if (k == "--terminal-text")
      o.terminalText = n != 0;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (mode == "prepare") return Prepare(o);
  if (mode == "rush") return Rush(o);
  if (mode == "static") return Static(o);
  if (mode == "getapp") return GetApp(o);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
