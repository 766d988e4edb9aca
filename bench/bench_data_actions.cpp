// Apps made mostly of data actions (save, search, operation, compare, hold,
// time, sound, print, sub, image), generated with the app text generator's
// DataActionKinds: component text converted to terminal text (read +
// SaveToStrings), the same per class against the screen action, and
// renaming an action or a column across a large document (1,000 to 100,000
// actions for a column, table actions included).
//
// Run: cmake --preset release && cmake --build --preset release --target bench_data_actions
//      build/release/bench/bench_data_actions
#include <benchmark/benchmark.h>

#include <memory>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "tests/support/AppTextGenerator.h"

using testing_support::TAppTextGenerator;

namespace {

// Screens, each followed by one action of every data kind.
std::string DataApp(int screens) {
  TAppTextGenerator gen;
  gen.Screens = screens;
  gen.Triggers = screens;
  gen.ActionKinds = TAppTextGenerator::DataActionKinds();
  return gen.Text();
}

void Convert(benchmark::State& state, const std::string& text, int actions) {
  appfile::RegisterQuillonClasses();
  const std::vector<std::string> lines = rtl::SplitLines(text);
  for (auto _ : state) {
    appfile::TQuillonFile doc(nullptr);
    ds::StringsToComponent(&doc, lines, false);
    std::vector<std::string> out;
    doc.SaveToStrings(out, ".qlxxxx", false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * actions);
}

// 1,001 actions: 91 screens, each followed by the ten data actions.
void BM_ConvertDataActionsApp(benchmark::State& state) {
  static const std::string text = DataApp(91);
  Convert(state, text, 91 * 11);
}
BENCHMARK(BM_ConvertDataActionsApp)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 actions of one class: range 0 is 1,000 screens, range k one screen
// followed by 1,000 actions of data kind k. items/s is actions per second.
void BM_ConvertOneClass(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  TAppTextGenerator gen;
  gen.Triggers = 0;
  if (k == 0) {
    gen.Screens = 1000;
    state.SetLabel("TActionScreen");
  } else {
    gen.Screens = 1;
    auto kind = TAppTextGenerator::DataActionKinds()[static_cast<size_t>(k - 1)];
    auto next = std::make_shared<int>(0);
    for (int i = 0; i < 1000; ++i)
      gen.ActionKinds.push_back([kind, next](std::string& out, int) { kind(out, (*next)++); });
  }
  const std::string text = gen.Text();
  if (k != 0) {
    appfile::RegisterQuillonClasses();
    appfile::TQuillonFile doc(nullptr);
    ds::StringsToComponent(&doc, rtl::SplitLines(text), false);
    state.SetLabel(doc.GetAction(1)->ClassName());
  }
  Convert(state, text, 1000);
}
BENCHMARK(BM_ConvertOneClass)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A document of about n actions read from generated text: screens, each
// followed by the ten data actions and, withGrids, a table action showing
// the table its search looks in.
std::unique_ptr<appfile::TQuillonFile> RenameApp(int n, bool withGrids = false) {
  TAppTextGenerator gen;
  gen.Triggers = n / 11;
  gen.ActionKinds = TAppTextGenerator::DataActionKinds();
  if (withGrids)
    gen.ActionKinds.push_back([](std::string& out, int i) {
      const std::string k = std::to_string(i);
      out += "    object Grid" + k + ": TActionTable\n      ActionName = 'Grid" + k +
             "'\n      ActionId = 'FileView" + k + "'\n      TableName = 'table" +
             std::to_string(i / 10) +
             ".csv'\n      Columns = <\n        item\n          FieldName = 'Price'\n"
             "          Caption = 'Price'\n        end>\n    end\n";
    });
  gen.Screens = n / static_cast<int>(gen.ActionKinds.size() + 1);
  appfile::RegisterQuillonClasses();
  auto doc = std::make_unique<appfile::TQuillonFile>(nullptr);
  ds::StringsToComponent(doc.get(), rtl::SplitLines(gen.Text()), false);
  return doc;
}

void BM_RenameAction(benchmark::State& state) {
  auto doc = RenameApp(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    doc->RenameAction("Find5", "Lookup5");
    doc->RenameAction("Lookup5", "Find5");
  }
  state.SetComplexityN(doc->ActionsCount());
}
BENCHMARK(BM_RenameAction)->RangeMultiplier(2)->Range(1250, 10000)->Complexity(benchmark::oN);

// The table is searched by the same number of actions at every size; every
// table action looks its searches up by name. One iteration renames twice.
void BM_RenameColumn(benchmark::State& state) {
  auto doc = RenameApp(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    doc->RenameColumn("table0.csv", "Price", "Cost");
    doc->RenameColumn("table0.csv", "Cost", "Price");
  }
  state.SetComplexityN(doc->ActionsCount());
}
BENCHMARK(BM_RenameColumn)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
