// ReplaceAll as the service uses it (JSON escapes over a response text, the
// seven letter repairs over a request body), and DelimitedItemIndex.
// Run: build/release/bench/bench_string_routines
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/dsStringUtils.h"

namespace {

const std::vector<std::string> kJsonOld = {"\\", "\"", "/", "\b", "\f", "\n", "\r", "\t"};
const std::vector<std::string> kJsonNew = {"\\\\", "\\\"", "\\/", "\\b",
                                           "\\f",  "\\n",  "\\r", "\\t"};

// 1 MiB of table-like text; `escapeEvery` sets how often a character needs escaping.
std::string Text(size_t escapeEvery) {
  std::string s;
  for (size_t i = 0; s.size() < (1u << 20); ++i) s += (i % escapeEvery == 0) ? '"' : 'a' + i % 26;
  return s;
}

void BM_ReplaceAllJson(benchmark::State& state) {
  std::string s = Text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ds::ReplaceAll(s, kJsonOld, kJsonNew, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ReplaceAllJson)->Arg(1000)->Arg(10)->Arg(1);

void BM_ReplaceAllIgnoreCase(benchmark::State& state) {
  std::string s = Text(1000);
  std::vector<std::string> olds = {"\xC3\x8A", "\xC3\xA5", "\xC3\xB0", "\xC3\xA6",
                                   "\xC3\xBE", "\xC3\xA8", "\xC3\xB9"};
  std::vector<std::string> news = {"x", "y", "z", "u", "v", "w", "q"};
  for (auto _ : state) benchmark::DoNotOptimize(ds::ReplaceAll(s, olds, news, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ReplaceAllIgnoreCase);

void BM_DelimitedItemIndex(benchmark::State& state) {
  std::string list = "Name;Qty;Price;Stock;Barcode;Description;Location;Warehouse";
  for (auto _ : state) benchmark::DoNotOptimize(ds::DelimitedItemIndex(list, ';', "warehouse"));
}
BENCHMARK(BM_DelimitedItemIndex);

}  // namespace

BENCHMARK_MAIN();
