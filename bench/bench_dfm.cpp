// Component text conversion: a 10 MB text of harness classes (many small
// objects with mixed property kinds and collections) read into objects and
// written back. Run: build/release/bench/bench_dfm (release preset).
#include <benchmark/benchmark.h>

#include <memory>

#include "lib/dsDfmUtils.h"
#include "tests/support/DfmHarness.h"

namespace {

// Ten MiB, 10 * 1024 * 1024 = 10,485,760 bytes, is the size the harness generator is asked to
// reach.
constexpr size_t kTextBytes = 10 * 1024 * 1024;

const std::string& Text() {
  // The text is built once, on the first call, as a function-local static, and the harness classes
  // are registered inside that initializer, so whichever benchmark runs first also registers the
  // classes before any read.
  static const std::string text = [] {
    harness::RegisterHarness();
    return harness::MakeHarnessText(kTextBytes);
  }();
  return text;
}

// Each iteration reads the whole text into a fresh root through its own TFormReader.
void BM_ReadText(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto root = std::make_unique<harness::THarness>(nullptr);
    ds::TFormReader reader;
    ds::ReadComponentBytes(root.get(), text, reader);
    benchmark::DoNotOptimize(root->ComponentCount());
    // Destroying the tree that was read is paused, so freeing thousands of objects stays out of
    // the read's timing; otherwise the root would be freed inside the timed region at the end of
    // the iteration.
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadStrings(benchmark::State& state) {
  // The text is split into lines once, before the loop, so only the strings-to-component read is
  // timed.
  const std::vector<std::string> lines = rtl::SplitLines(Text());
  for (auto _ : state) {
    auto root = std::make_unique<harness::THarness>(nullptr);
    ds::StringsToComponent(root.get(), lines, false);
    benchmark::DoNotOptimize(root->ComponentCount());
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  // Bytes per second counts the text's size, not the sum of the line lengths, so the figure
  // compares with BM_ReadText.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_ReadStrings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteText(benchmark::State& state) {
  // The tree is read once, outside the loop, and each iteration writes that same tree.
  harness::THarness root(nullptr);
  ds::StringsToComponent(&root, rtl::SplitLines(Text()), false);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ds::ComponentToText(&root);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteStrings(benchmark::State& state) {
  harness::THarness root(nullptr);
  ds::StringsToComponent(&root, rtl::SplitLines(Text()), false);
  // The text form's size is measured once so that the strings variant reports bytes on the same
  // scale as BM_WriteText; lines is declared outside the loop and handed to every call.
  size_t bytes = ds::ComponentToText(&root).size();
  std::vector<std::string> lines;
  for (auto _ : state) {
    ds::ComponentToStrings(&root, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteStrings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
