// Apps made mostly of visible actions (text, input, output, a table of 20
// columns, button, go-to per screen), generated with the app text
// generator's VisibleActionKinds: component text converted to terminal text
// (read + SaveToStrings), and the table action's line alone.
//
// Run: cmake --preset release && cmake --build --preset release --target bench_visible_actions
//      build/release/bench/bench_visible_actions
#include <benchmark/benchmark.h>

#include "appfile/QuillonFile.h"
#include "appfile/actions/Table.h"
#include "lib/dsDfmUtils.h"
#include "tests/support/AppTextGenerator.h"

using testing_support::TAppTextGenerator;

namespace {

void BM_ConvertVisibleApp(benchmark::State& state) {
  appfile::RegisterQuillonClasses();
  TAppTextGenerator gen;
  gen.Screens = static_cast<int>(state.range(0));
  gen.Triggers = static_cast<int>(state.range(0)) / 10;
  gen.ActionKinds = TAppTextGenerator::VisibleActionKinds(20);
  const std::string text = gen.Text();
  const std::vector<std::string> lines = rtl::SplitLines(text);
  size_t outLines = 0;
  for (auto _ : state) {
    appfile::TQuillonFile doc(nullptr);
    ds::StringsToComponent(&doc, lines, false);
    std::vector<std::string> out;
    doc.SaveToStrings(out, ".qlxxxx", false);
    outLines = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["text_KiB"] = static_cast<double>(text.size()) / 1024;
  state.counters["terminal_lines"] = static_cast<double>(outLines);
}
BENCHMARK(BM_ConvertVisibleApp)->Arg(1000)->Unit(benchmark::kMillisecond);

// One table action of 20 columns written as its terminal line.
void BM_TableLine(benchmark::State& state) {
  appfile::TActionTable t(nullptr);
  t.SetActionName("Grid");
  t.SetActionId("FileView1");
  t.InitNew();
  for (int c = 0; c < 20; ++c) {
    appfile::TTableColumn* col = t.Columns.Add();
    col->FieldName = "Field" + std::to_string(c);
    col->Caption = "Column " + std::to_string(c);
    col->LocalName = "f" + std::to_string(c);
    col->Width = 60;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string line = t.Write();
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TableLine);

}  // namespace

BENCHMARK_MAIN();
