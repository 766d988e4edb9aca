// App files on disk: a ".qlxxxx" file read back into a document (the
// terminal text reader), and a save with its history copy, also beside
// 1,000 earlier copies.
//
// Run: cmake --preset release && cmake --build --preset release --target bench_app_files
//      build/release/bench/bench_app_files
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/files/TextFile.h"
#include "tests/support/AppTextGenerator.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TAppTextGenerator;

std::string TempFolder() {
  char tmpl[] = "/tmp/bench-app-files-XXXXXX";
  return std::string(::mkdtemp(tmpl)) + "/";
}

// An app of `screens` screens, each with one action of every data kind, and
// as many triggers of every kind, read from component text.
void ReadApp(appfile::TQuillonFile& doc, int screens) {
  appfile::RegisterQuillonClasses();
  TAppTextGenerator gen;
  gen.Screens = screens;
  gen.Triggers = screens;
  gen.ActionKinds = TAppTextGenerator::DataActionKinds();
  ds::StringsToComponent(&doc, rtl::SplitLines(gen.Text()), false);
}

void BM_LoadTerminalText(benchmark::State& state) {
  std::string dir = TempFolder();
  appfile::TQuillonFile src(nullptr);
  ReadApp(src, static_cast<int>(state.range(0)));
  src.FileName = dir + "app.qlxxxx";
  src.SaveToFile();
  const auto bytes = fs::file_size(src.FileName);
  int actions = 0;
  for (auto _ : state) {
    appfile::TQuillonFile doc(nullptr);
    doc.FileName = src.FileName;
    doc.LoadFromFile();
    actions = doc.ActionsCount();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["actions"] = actions;
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadTerminalText)->Arg(100)->Unit(benchmark::kMillisecond);

// Each save changes the app, so each writes a history copy.
void BM_SaveWithHistoryCopy(benchmark::State& state) {
  std::string dir = TempFolder();
  appfile::TQuillonFile doc(nullptr);
  ReadApp(doc, 100);
  doc.FileName = dir + "app.qlxxxx";
  const int earlier = static_cast<int>(state.range(0));
  if (earlier > 0) {
    fs::create_directory(dir + "history");
    for (int i = 1; i <= earlier; ++i) {
      char name[32];
      snprintf(name, sizeof name, "%04d_app.qlxx", i);
      platform::WriteFileBytes(dir + "history/" + name, "object App: TQuillonFile\r\nend\r\n");
    }
  }
  for (auto _ : state) {
    ++doc.Timeout;
    doc.SaveToFile();
  }
  state.counters["history_files"] = static_cast<double>(
      std::distance(fs::directory_iterator(dir + "history"), fs::directory_iterator()));
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveWithHistoryCopy)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
