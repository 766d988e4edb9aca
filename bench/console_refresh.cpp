// The console's grid refresh (RefreshDevices, as the 10-second timer runs it)
// over 10,000 client rows, alone and while a second connection writes rows
// the way the service does. The real window runs on Qt's offscreen platform.
// Run: build/release/bench/bench_console_refresh (release preset).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTableView>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "console/ClientsModel.h"
#include "console/FMainConfigure.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/rtl/Rtl.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"

namespace {

// Builds a temporary data directory holding a clients database of 10,000 rows, opens the console
// window on it, and times the timer's grid refresh, once alone and once while another thread
// updates rows without pause. main creates the one Fixture after QApplication and shares it
// through gFixture, so both benchmarks use the same window and database. Error dialogs are
// collected rather than shown, and a benchmark is marked failed if any arrive or if rows or the
// selection are lost.
constexpr int kRows = 10000;

// Drops info messages but keeps error texts, so a benchmark can report failure when the refresh
// raises one.
class TQuietDialogs : public TConsoleDialogs {
 public:
  void Info(const std::string&) override {}
  void Error(const std::string& Text) override { errors.push_back(Text); }
  std::vector<std::string> errors;
};

struct Fixture {
  std::string root;
  std::string data;
  std::shared_ptr<TQuietDialogs> dialogs = std::make_shared<TQuietDialogs>();
  std::unique_ptr<TVarnekForm> form;

  Fixture() {
    // mkdtemp fills in the XXXXXX in place, so tmpl ends up as the created directory's path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl + "/";
    // Both variables point into the temp directory and are set before the database and window are
    // created.
    setenv("PROGRAMDATA", root.c_str(), 1);
    platform::ForceDirectories(root + "run");
    setenv("XDG_RUNTIME_DIR", (root + "run").c_str(), 1);
    data = root + "Quillon/Stendar/";
    platform::ForceDirectories(data + "Clients/T00000");
    const std::string file = data + "clients.abs";
    db::EnsureClientsDatabase(file);
    db::TDatabase database;
    database.Open(file);
    const char* types[] = {"android", "iOS", "WP", "win", "CE", "linux"};
    database.WriteTransaction([&] {
      for (int i = 0; i < kRows; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "T%05d", i);
        // Every 50th row (i = 49, 99, …) gets an empty ClientId and ClientName, which is 200 of
        // the 10,000 rows.
        const bool free = i % 50 == 49;
        database.Execute(
            "INSERT INTO clients (ClientId, ClientType, ClientName, ClientGroup, ClientVersion,"
            " LastContact, ClientMsg, AppPath, ToTerminalPath, FromTerminalPath, Status, Uploads)"
            " VALUES (?, ?, ?, ?, '4.2.5', ?, 'ready', 'Apps/Stock', '/to', '/from', ?, ?)",
            {free ? std::string() : std::string(id), std::string(types[i % 6]),
             free ? std::string() : "Terminal " + std::to_string(i * 7919 % kRows),
             "Group " + std::to_string(i % 17),
             rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", rtl::Now() - (i % 120)), int64_t{i % 4},
             std::string("[Stock.csv]\r\nChecksum=0123456789ABCDEF\r\n")});
      }
    });
    std::string log;
    // Gives terminal T00000 a 2000-line log file in its Clients folder.
    for (int i = 0; i < 2000; ++i) log += "2026-01-01 10:00:00: Sent table Stock.csv\r\n";
    platform::WriteFileBytes(data + "Clients/T00000/log.txt", log);
    TVarnekFormOptions options;
    options.Dialogs = dialogs;
    options.InstanceName = "VarnekBench";
    form = std::make_unique<TVarnekForm>(options);
    // Processing events after show lets the window finish its first layout before any timing
    // starts.
    form->show();
    QApplication::processEvents();
  }
  ~Fixture() {
    form.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Set by main for as long as the fixture lives; it is null before and after the run.
Fixture* gFixture = nullptr;

void BM_RefreshDevices(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  // Selects the middle row and records its id, so the check after the loop can tell whether the
  // refresh kept the selection.
  form.eClients->setCurrentIndex(form.Model()->index(kRows / 2, 0));
  const int64_t id = form.CurrentId();
  for (auto _ : state) {
    form.Timer1Timer();
    benchmark::DoNotOptimize(form.CurrentRow());
  }
  // A row count other than kRows, a changed selected id, or any collected error marks the run as
  // failed.
  if (form.Model()->rowCount() != kRows || form.CurrentId() != id ||
      !gFixture->dialogs->errors.empty())
    state.SkipWithError("refresh lost rows or the selection");
  state.counters["rows"] = form.Model()->rowCount();
}
BENCHMARK(BM_RefreshDevices)->Unit(benchmark::kMillisecond);

// A writer updates one row per transaction without pause, as terminals
// checking in make the service do; the refresh must not wait for it.
void BM_RefreshWhileServiceWrites(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> writes{0};
  // The writer opens its own connection. The Id cycles through 1..kRows: i = 0 updates Id 1, i =
  // 9999 updates Id 10000, and i = 10000 wraps back to Id 1.
  std::thread writer([&] {
    db::TDatabase database;
    database.Open(gFixture->data + "clients.abs");
    for (int64_t i = 0; !stop; ++i) {
      database.WriteTransaction([&] {
        database.Execute("UPDATE clients SET LastContact = ?, ClientMsg = ? WHERE Id = ?",
                         {rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", rtl::Now()),
                          "msg " + std::to_string(i), int64_t{1 + i % kRows}});
      });
      ++writes;
    }
  });
  // The worst single refresh is tracked separately because the benchmark's mean time would hide
  // one long wait.
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    form.Timer1Timer();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > slowest) slowest = ms;
  }
  // Stopping and joining the writer comes before writes is read and before the errors are checked.
  stop = true;
  writer.join();
  if (!gFixture->dialogs->errors.empty())
    state.SkipWithError(gFixture->dialogs->errors.front().c_str());
  state.counters["slowest_ms"] = slowest;
  state.counters["writes_per_s"] =
      benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefreshWhileServiceWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Defaults to the offscreen platform unless the caller has already chosen one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Declared after app, so the window is created after QApplication exists and destroyed before
  // it.
  Fixture fixture;
  gFixture = &fixture;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gFixture = nullptr;
  return 0;
}
