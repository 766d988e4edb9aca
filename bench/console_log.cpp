// The console's refresh (Timer1Timer) while the selected terminal's log is
// 100 MB and grows by a line before each refresh, as the service appends it.
// The real window runs on Qt's offscreen platform. Reported: the slowest
// refresh (slowest_ms) and the first, whole read of the log (first_load_ms).
// Run: build/release/bench/bench_console_log (release preset).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <chrono>
#include <filesystem>
#include <memory>

#include "console/FMainConfigure.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"

namespace {

// 100 << 20 is 104,857,600 bytes. The fill loop below stops at the first line that reaches it, so
// the file ends slightly past this size, and the reserve leaves 100 bytes for that last line.
constexpr size_t kLogBytes = 100u << 20;

// Info messages are dropped and errors are collected. After the loop the first collected error is
// reported through SkipWithError, so a refresh that failed cannot pass silently.
class TQuietDialogs : public TConsoleDialogs {
 public:
  void Info(const std::string&) override {}
  void Error(const std::string& Text) override { errors.push_back(Text); }
  std::vector<std::string> errors;
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_RefreshGrowing100MBLog(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl in place, so afterwards tmpl holds the created folder's
  // path.
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string root = tmpl + "/";
  // The environment is set before the database and the form are created, so what they open lies
  // under this temporary root, which is removed at the end.
  setenv("PROGRAMDATA", root.c_str(), 1);
  platform::ForceDirectories(root + "run");
  setenv("XDG_RUNTIME_DIR", (root + "run").c_str(), 1);
  const std::string data = root + "Quillon/Stendar/";
  const std::string log = data + "Clients/T1/log.txt";
  platform::ForceDirectories(data + "Clients/T1");
  db::EnsureClientsDatabase(data + "clients.abs");
  {
    db::TDatabase database;
    database.Open(data + "clients.abs");
    // The single client row uses the id T1, matching the Clients/T1 folder that holds the log.
    database.Execute("INSERT INTO clients (ClientId, ClientName) VALUES ('T1', 'Terminal 1')");
  }
  {
    // Each line is about 68 bytes, so roughly 1.5 million lines are written in one call instead of
    // being appended one by one.
    std::string bytes;
    bytes.reserve(kLogBytes + 100);
    for (int i = 0; bytes.size() < kLogBytes; ++i) {
      bytes += "2026-01-01 10:00:00: Send 100 records from Stock.csv, line " + std::to_string(i) +
               "\r\n";
    }
    platform::WriteFileBytes(log, bytes);
  }
  auto dialogs = std::make_shared<TQuietDialogs>();
  TVarnekFormOptions options;
  options.Dialogs = dialogs;
  options.InstanceName = "VarnekLogBench";
  // The timing covers both the form's construction and show(). The processEvents call after it is
  // left out of first_load_ms.
  const auto start = std::chrono::steady_clock::now();
  auto form = std::make_unique<TVarnekForm>(options);
  form->show();  // the first refresh reads the whole log
  const double firstLoad = MsSince(start);
  QApplication::processEvents();

  double slowest = 0;
  int lines = 0;
  for (auto _ : state) {
    // The line is appended before the clock starts, so only the refresh and its repaint are
    // measured, and each refresh sees the log grown by one line.
    platform::AppendTextLine(
        log, "2026-01-01 10:00:01: Sent Stock.csv with checksum " + std::to_string(++lines));
    const auto t = std::chrono::steady_clock::now();
    form->Timer1Timer();
    QApplication::processEvents();  // the memo's repaint counts too
    // The worst refresh is kept, not the mean.
    slowest = std::max(slowest, MsSince(t));
  }
  // The memo's last block must end with " N", where N is the last appended number, for example "
  // 50" after 50 iterations.
  const bool shown = form->eClientLog->document()->lastBlock().text().endsWith(
      QString::fromStdString(" " + std::to_string(lines)));
  if (!dialogs->errors.empty()) state.SkipWithError(dialogs->errors.front().c_str());
  if (!shown) state.SkipWithError("the last line is not shown");
  state.counters["slowest_ms"] = slowest;
  state.counters["first_load_ms"] = firstLoad;
  state.counters["log_MB"] = static_cast<double>(std::filesystem::file_size(log)) / (1 << 20);
  // The form is destroyed before the folder it reads is removed.
  form.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_RefreshGrowing100MBLog)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is constructed. A value already in the
  // environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
