// The console's service control and row actions at scale: a status check
// against a systemctl stand-in that lists 300 services, the longest pause of
// the window's event loop while a start is waited for (one that takes a
// second, one that hangs until the limit), during a status check whose
// systemctl takes 6 s, and "Unregister All" on 10,000 rows. The real window runs on Qt's offscreen
// platform. Run: build/release/bench/bench_console_service (release preset).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "console/ClientsModel.h"
#include "console/FMainConfigure.h"
#include "lib/gui/dsMsgBox.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/files/Paths.h"

namespace {

constexpr int kUnits = 300;
constexpr int kRows = 10000;

class TAllDialogs : public TConsoleDialogs {
 public:
  void Info(const std::string&) override {}
  void Error(const std::string& Text) override { errors.push_back(Text); }
  int YesNoAll(const std::string&) override { return ds::mrAll; }
  std::vector<std::string> errors;
};

struct Fixture {
  std::string root, data, state;
  std::shared_ptr<TAllDialogs> dialogs = std::make_shared<TAllDialogs>();
  std::unique_ptr<TVarnekForm> form;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl + "/";
    setenv("PROGRAMDATA", root.c_str(), 1);
    platform::ForceDirectories(root + "run");
    setenv("XDG_RUNTIME_DIR", (root + "run").c_str(), 1);
    data = root + "Quillon/Stendar/";
    platform::ForceDirectories(data);
    db::EnsureClientsDatabase(data + "clients.abs");
    state = root + "units.json";
    setenv("FAKE_SYSTEMCTL_STATE", state.c_str(), 1);
    nlohmann::json units = nlohmann::json::object();
    for (int i = 0; i < kUnits; ++i) {
      units["unit" + std::to_string(i) + ".service"] = {
          {"ActiveState", i % 3 ? "active" : "inactive"},
          {"SubState", "running"},
          {"UnitFileState", "enabled"},
          {"Description", "Unit " + std::to_string(i)}};
    }
    units["StendarSrv.service"] = {{"ActiveState", "active"},
                                   {"SubState", "running"},
                                   {"UnitFileState", "enabled"},
                                   {"Description", "Quillon Stendar"}};
    std::ofstream(state) << nlohmann::json{{"units", units}}.dump();
    TVarnekFormOptions options;
    options.Dialogs = dialogs;
    options.InstanceName = "VarnekServiceBench";
    options.SystemctlPath = STENDAR_FIXTURES_DIR "/systemctl/systemctl";
    form = std::make_unique<TVarnekForm>(options);
    form->show();
    QApplication::processEvents();
  }
  ~Fixture() {
    form.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void SetMode(const std::string& mode, const std::string& active) {
    nlohmann::json s = nlohmann::json::parse(std::ifstream(state));
    s["units"]["StendarSrv.service"]["Mode"] = mode;
    s["units"]["StendarSrv.service"]["ActiveState"] = active;
    s.erase("calls");
    std::ofstream(state) << s.dump();
  }
  // Every "list-units" answers only after Ms (0: at once).
  void SetListDelay(int Ms) {
    nlohmann::json s = nlohmann::json::parse(std::ifstream(state));
    s["Delays"] = nlohmann::json{{"list-units", Ms}};
    std::ofstream(state) << s.dump();
  }
};

Fixture* gFixture = nullptr;

// Runs Call while a 1 ms timer ticks: the longest pause between two ticks
// the window's event loop processed, and how long Call held its caller (the
// time a click waits when the call keeps user input out).
// Turns the event loop until the window's step on the service has ended.
void WaitIdle() {
  TServiceControl& service = gFixture->form->Service();
  if (!service.Busy()) return;
  QEventLoop loop;
  QObject::connect(&service, &TServiceControl::Changed, &loop, [&] {
    if (!service.Busy()) loop.quit();
  });
  loop.exec();
}

struct TGaps {
  double longest = 0;
  double blocked = 0;
};
TGaps MeasureGaps(const std::function<void()>& Call) {
  TGaps gaps;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    gaps.longest = std::max(gaps.longest, (now - last) / 1e6);
    last = now;
  });
  clock.start();
  tick.start(1);
  try {
    Call();
  } catch (const std::exception&) {
  }
  gaps.blocked = clock.nsecsElapsed() / 1e6;
  // The pause that ends when the caller gives the loop back counts too; then
  // the loop turns until the step on the service has ended.
  QApplication::processEvents();
  WaitIdle();
  tick.stop();
  return gaps;
}

void BM_StatusCheck300Units(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  for (auto _ : state) {
    form.UpdateServerStatus();
    WaitIdle();
  }
  if (form.Service().Status() != TMyServiceStatus::ssRunning) {
    state.SkipWithError("service not found");
  }
  state.counters["services"] = kUnits + 1;
}
BENCHMARK(BM_StatusCheck300Units)->Unit(benchmark::kMillisecond)->UseRealTime();

// A start that takes one second; a 1 ms timer measures the longest pause
// between two events the window processed meanwhile.
void BM_StartWaitLongestEventGap(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gFixture->SetMode("slow:1000", "inactive");
    form.UpdateServerStatus();
    WaitIdle();
    QElapsedTimer clock;
    qint64 last = -1;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last >= 0) longest = std::max(longest, (now - last) / 1e6);
      last = now;
    });
    state.ResumeTiming();
    clock.start();
    tick.start(1);
    form.RunServer();
    WaitIdle();
    tick.stop();
  }
  if (form.Service().Status() != TMyServiceStatus::ssRunning || !gFixture->dialogs->errors.empty())
    state.SkipWithError("the start failed");
  state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_StartWaitLongestEventGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A start that hangs until the overall limit (5 s here, 120 s in the window).
void BM_HungStartLongestEventGap(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  TGaps worst;
  for (auto _ : state) {
    gFixture->SetMode("hang", "inactive");
    form.UpdateServerStatus();
    WaitIdle();
    form.Service().WaitLimitMs = 5000;
    const TGaps gaps = MeasureGaps([&] { form.RunServer(); });
    worst.longest = std::max(worst.longest, gaps.longest);
    worst.blocked = std::max(worst.blocked, gaps.blocked);
  }
  form.Service().WaitLimitMs = 120000;
  gFixture->SetMode("", "active");
  gFixture->dialogs->errors.clear();
  state.counters["longest_gap_ms"] = worst.longest;
  state.counters["caller_held_ms"] = worst.blocked;
}
BENCHMARK(BM_HungStartLongestEventGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A status check whose systemctl takes 6 s to list the units.
void BM_SlowStatusCheckLongestEventGap(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  TGaps worst;
  for (auto _ : state) {
    gFixture->SetListDelay(6000);
    const TGaps gaps = MeasureGaps([&] { form.UpdateServerStatus(); });
    worst.longest = std::max(worst.longest, gaps.longest);
    worst.blocked = std::max(worst.blocked, gaps.blocked);
  }
  gFixture->SetListDelay(0);
  state.counters["longest_gap_ms"] = worst.longest;
  state.counters["caller_held_ms"] = worst.blocked;
}
BENCHMARK(BM_SlowStatusCheckLongestEventGap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_UnregisterAll10000(benchmark::State& state) {
  TVarnekForm& form = *gFixture->form;
  db::TDatabase database;
  database.Open(gFixture->data + "clients.abs");
  for (auto _ : state) {
    state.PauseTiming();
    database.WriteTransaction([&] {
      database.Execute("DELETE FROM clients");
      for (int i = 0; i < kRows; ++i) {
        database.Execute(
            "INSERT INTO clients (ClientId, ClientName, Status, Uploads) VALUES (?, ?, 1, 'x')",
            {"T" + std::to_string(i), "Terminal " + std::to_string(i)});
      }
    });
    form.RefreshDevices();
    form.eClients->setCurrentIndex(form.Model()->index(0, 0));
    state.ResumeTiming();
    form.acUnregisterClientExecute();
  }
  db::TQuery q(database);
  q.Open("SELECT COUNT(*) FROM clients WHERE ClientId IS NOT NULL");
  if (q.Fields(0).AsInteger() != 0 || !gFixture->dialogs->errors.empty())
    state.SkipWithError("rows left registered");
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_UnregisterAll10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  gFixture = &fixture;
  WaitIdle();  // the check the window starts when shown
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gFixture = nullptr;
  return 0;
}
