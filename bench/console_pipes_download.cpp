// The pipe server's round trip (request -> handler on the main thread ->
// reply) over 10,000 messages, and the about box's download of a 50 MB
// archive from a local web server with the longest pause of the window's
// event loop meanwhile. Run: build/release/bench/bench_console_pipes_download
// (release preset; python3 serves the archive).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "console/ConsoleDialogs.h"
#include "console/FAbout.h"
#include "console/dsPipes.h"

namespace {

// Holds the temporary root with a trailing slash. main sets it before any benchmark runs.
std::string gRoot;

void BM_PipeRoundTrip(benchmark::State& state) {
  // The handler echoes its 64 input bytes into the 64-byte reply.
  TPipeServer server("", "bench", 64, 64, [](TPipeServer* sender, const void* in) {
    std::memcpy(sender->OutData(), in, 64);
  });
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    std::atomic<bool> done{false};
    // The client runs on its own thread while the main thread pumps events below, because the
    // handler is dispatched there.
    std::thread client([&] {
      const std::string request(64, 'r');
      std::string reply;
      for (int i = 0; i < 10000; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        TPipeServer::CallNamedPipe(server.SocketPath(), request, reply, 5000);
        // micros is written only by the client thread and is read only after join.
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
      }
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    client.join();
  }
  std::sort(micros.begin(), micros.end());
  // With 10,000 samples the median is index 5000 and p99 is index 9900. Iterations(1) means these
  // come from one run.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_PipeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class TSaveDialogs : public TConsoleDialogs {
 public:
  // Returns a fixed path without asking. OpenDocument flips opened, which ends the download wait
  // loop.
  std::optional<std::string> PickSaveFile(QWidget*, const std::string&, const std::string&,
                                          const std::string&) override {
    return gRoot + "saved.zip";
  }
  bool OpenDocument(const std::string&) override {
    opened = true;
    return true;
  }
  bool opened = false;
};

void BM_Download50MB(benchmark::State& state) {
  // 50 << 20 is 52,428,800 bytes, the fifty 1 MiB blocks written below.
  constexpr int64_t kSize = 50 << 20;
  std::filesystem::create_directories(gRoot + "files");
  {
    // The page's version 99.0.0 after the prefix is higher than OwnVersion 4.0.0, which is what
    // the wait loop below expects to produce the download offer.
    std::ofstream(gRoot + "files/stendar.htm") << "Stendar (99.0.0)";
    std::ofstream zip(gRoot + "files/StendarSetup.zip", std::ios::binary);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 50; ++i) zip << block;
  }
  QProcess server;
  server.start(STENDAR_FIXTURES_DIR "/http/serve.py", {QString::fromStdString(gRoot)});
  // serve.py gets the root folder. Its first output line is read as the port it listens on.
  server.waitForReadyRead(10000);
  const std::string base = "http://127.0.0.1:" + server.readLine().trimmed().toStdString();
  double longest = 0, seconds = 0;
  for (auto _ : state) {
    TSaveDialogs dialogs;
    TAboutForm box(dialogs);
    box.WebAddress = base;
    box.VersionUrl = base + "/files/stendar.htm";
    box.VersionPrefix = "Stendar (";
    box.ZipName = "StendarSetup.zip";
    box.OwnVersion = "4.0.0";
    box.FormShow();
    while (box.lblNewVer->text() != "New version available. Click here to download.")
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer clock;
    qint64 last = -1;
    QTimer tick;
    // The 1 ms timer's gaps measure how long the event loop was blocked. The first tick only
    // records its time, and nanoseconds become milliseconds by dividing by 1e6.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last >= 0) longest = std::max(longest, (now - last) / 1e6);
      last = now;
    });
    clock.start();
    tick.start(1);
    box.lblNewVerClick();
    // The loop ends on success, or when the label leaves "Downloading...", in which case the label
    // text is reported as the error.
    while (!dialogs.opened && box.lblNewVer->text() == "Downloading...")
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    seconds = clock.nsecsElapsed() / 1e9;
    tick.stop();
    if (!dialogs.opened) state.SkipWithError(box.lblNewVer->text().toStdString().c_str());
  }
  server.kill();
  server.waitForFinished();
  // seconds comes from the last iteration only.
  state.counters["MB_per_s"] = kSize / 1048576.0 / seconds;
  state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_Download50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  gRoot = tmpl + "/";
  // This is set before QApplication and before the benchmarks run. The root, with the saved
  // archive, is removed after they finish.
  setenv("XDG_RUNTIME_DIR", gRoot.c_str(), 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gRoot, ec);
  return 0;
}
