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

#include <functional>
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

// A table action on the table named by table(i).
TAppTextGenerator::TBlock Grid(std::function<std::string(int)> table) {
  return [table](std::string& out, int i) {
    const std::string k = std::to_string(i);
    out += "    object Grid" + k + ": TActionTable\n      ActionName = 'Grid" + k +
           "'\n      ActionId = 'FileView" + k + "'\n      TableName = '" + table(i) +
           "'\n      Columns = <\n        item\n          FieldName = 'Price'\n"
           "          Caption = 'Price'\n        end>\n    end\n";
  };
}

// A document of about n actions read from generated text: screens, each
// followed by the ten data actions, and more kinds when given.
std::unique_ptr<appfile::TQuillonFile> RenameApp(
    int n, const std::vector<TAppTextGenerator::TBlock>& more = {}) {
  TAppTextGenerator gen;
  gen.Triggers = n / 11;
  gen.ActionKinds = TAppTextGenerator::DataActionKinds();
  gen.ActionKinds.insert(gen.ActionKinds.end(), more.begin(), more.end());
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

void RenameColumnTwice(benchmark::State& state, appfile::TQuillonFile& doc, const char* table) {
  for (auto _ : state) {
    doc.RenameColumn(table, "Price", "Cost");
    doc.RenameColumn(table, "Cost", "Price");
  }
  state.SetComplexityN(doc.ActionsCount());
}

// The table is searched by the same number of actions at every size; a
// table action on every screen looks its searches up by name. One
// iteration renames twice.
void BM_RenameColumn(benchmark::State& state) {
  auto doc = RenameApp(static_cast<int>(state.range(0)),
                       {Grid([](int i) { return "table" + std::to_string(i / 10) + ".csv"; })});
  RenameColumnTwice(state, *doc, "table0.csv");
}
BENCHMARK(BM_RenameColumn)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One table searched on every screen, shown in a table action and referred
// to by a save there: the prefixes grow with the app.
void BM_RenameColumnOfATableSearchedEverywhere(benchmark::State& state) {
  auto stock = [](int) { return std::string("stock.csv"); };
  auto search = [](std::string& out, int i) {
    const std::string k = std::to_string(i);
    out += "    object Stock" + k + ": TActionSearch\n      ActionName = 'Stock" + k +
           "'\n      ActionId = 'Search Stock" + k + "'\n      TableName = 'stock.csv'\n    end\n" +
           "    object Keep" + k + ": TActionSave\n      ActionName = 'Keep" + k +
           "'\n      ActionId = 'Files Keep" + k + "'\n      ActionValue = 'Stock" + k +
           ".Price'\n    end\n";
  };
  auto doc = RenameApp(static_cast<int>(state.range(0)), {search, Grid(stock)});
  RenameColumnTwice(state, *doc, "stock.csv");
}
BENCHMARK(BM_RenameColumnOfATableSearchedEverywhere)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
