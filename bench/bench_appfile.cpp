// Converting an app from component text to terminal text, as "getapp" does
// for each app file: the text split into lines, read into a new document,
// written as terminal text. Reports MB/s of component text.
//
// Run: cmake --preset release && cmake --build --preset release --target bench_appfile
//      build/release/bench/bench_appfile
#include <benchmark/benchmark.h>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "tests/support/AppTextGenerator.h"

namespace {

void BM_ConvertApp(benchmark::State& state) {
  appfile::RegisterQuillonClasses();
  testing_support::TAppTextGenerator gen;
  gen.Screens = static_cast<int>(state.range(0));
  gen.Triggers = static_cast<int>(state.range(0));
  const std::string text = gen.Text();
  size_t lines = 0;
  for (auto _ : state) {
    appfile::TQuillonFile doc(nullptr);
    ds::StringsToComponent(&doc, rtl::SplitLines(text), false);
    std::vector<std::string> sl;
    doc.SaveToStrings(sl, ".qlxxxx", false);
    lines = sl.size();
    benchmark::DoNotOptimize(sl.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["text_KiB"] = static_cast<double>(text.size()) / 1024;
  state.counters["terminal_lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ConvertApp)->Arg(1000)->Unit(benchmark::kMillisecond);

// The terminal text writer alone, on a document already read.
void BM_WriteTerminalText(benchmark::State& state) {
  appfile::RegisterQuillonClasses();
  testing_support::TAppTextGenerator gen;
  const std::string text = gen.Text();
  appfile::TQuillonFile doc(nullptr);
  ds::StringsToComponent(&doc, rtl::SplitLines(text), false);
  for (auto _ : state) {
    std::vector<std::string> sl;
    doc.SaveToStrings(sl, ".qlxxxx", false);
    benchmark::DoNotOptimize(sl.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteTerminalText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
