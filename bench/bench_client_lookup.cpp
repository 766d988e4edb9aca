// The terminal lookup every terminal request runs first, on a real
// clients.abs of 500 terminals through the connection pool: a request that
// changes nothing in its row (the common case: LastContact moves once a
// second), alone and while another connection writes a row between requests
// (so each lookup finds the database changed, as under load). The clock
// stands still: every lookup finds its row as it would leave it.
//
// Run: cmake --preset release && cmake --build --preset release --target bench_client_lookup
//      build/release/bench/bench_client_lookup
// Instructions per lookup: valgrind --tool=callgrind build/release/bench/bench_client_lookup
//      --benchmark_filter=iterations, and LookupClient's inclusive count over its calls.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/rtl/RtlFormatSettings.h"
#include "service/ClientLookup.h"
#include "service/ServerProc.h"

namespace {

constexpr int kTerminals = 500;
const rtl::TDateTime kNow = 46000.5;

struct TDataFolder {
  std::string root;
  std::string data;
  db::TConnectionPool* pool = nullptr;
  TServerSettings settings;

  TDataFolder() {
    char pattern[] = "/tmp/bench_lookup_XXXXXX";
    root = ::mkdtemp(pattern);
    data = root + "/";
    std::filesystem::create_directories(data + "Apps");
    for (int i = 0; i < kTerminals; ++i)
      std::filesystem::create_directories(data + "Clients/T" + std::to_string(i));
    db::EnsureClientsDatabase(data + "clients.abs");
    // The clock stands still, so a lookup changes nothing unless asked to.
    rtl::SetClock([] { return kNow; });
    db::TDatabase d;
    d.Open(data + "clients.abs");
    d.WriteTransaction([&] {
      for (int i = 0; i < kTerminals; ++i)
        d.Execute(
            "INSERT INTO clients (ClientId, ClientType, ClientVersion, LastContact) "
            "VALUES (?, ?, ?, ?)",
            {"T" + std::to_string(i), std::string("android"), std::string("4.2.5"),
             rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", kNow)});
    });
    settings.dataFolder = data;
    settings.iniFileName = data + "Stendar4.ini";
    settings.configFileName = data + "client_config.csv";
    pool = new db::TConnectionPool(data + "clients.abs", 4);
    settings.clientsPool = pool;
  }
  ~TDataFolder() {
    rtl::SetClock({});
    delete pool;
    std::filesystem::remove_all(root);
  }
};

void Lookup(benchmark::State& state, bool writer) {
  TDataFolder folder;
  db::TDatabase other;
  other.Open(folder.data + "clients.abs");
  int n = 0;
  for (auto _ : state) {
    const std::string appid = "T" + std::to_string(n++ % kTerminals);
    if (writer) {
      state.PauseTiming();
      other.Execute("UPDATE clients SET Status = ? WHERE Id = 1", {int64_t{n}});
      state.ResumeTiming();
    }
    TRequest r(folder.settings);
    r.request = *json::ParseJson("{\"cmd\":\"checkin\",\"appid\":\"" + appid +
                                 "\",\"client\":\"android\",\"ver\":\"4.2.5\"}");
    LookupClient(r);
    benchmark::DoNotOptimize(r.query.RecordCount());
  }
}

void BM_LookupQuiet(benchmark::State& state) { Lookup(state, false); }
void BM_LookupAfterAWrite(benchmark::State& state) { Lookup(state, true); }

}  // namespace

BENCHMARK(BM_LookupQuiet);
// A fixed count, for instruction counts under callgrind.
BENCHMARK(BM_LookupQuiet)->Iterations(2000);
BENCHMARK(BM_LookupAfterAWrite)->Iterations(2000);
BENCHMARK(BM_LookupAfterAWrite);
BENCHMARK_MAIN();
