// Expression engine: compile and prepared evaluation of
//   IF(Qty > 10; Price * Qty * 0.9; Price * Qty)
// with three variables, and the same expression in muparser as a yardstick.
// Also counts heap allocations per evaluation (goal: none for numbers).
// Run: cmake --preset release && cmake --build --preset release --target bench_expr
//      build/release/bench/bench_expr

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "lib/dsExpr.h"
#include "lib/dsExprFunctions.h"

namespace {
// Counts every call to the replaced global operator new in the whole process; relaxed ordering is
// enough because only the total is read, after the timed loop.
std::atomic<long> g_allocations{0};
}

// Replacing global new counts each heap allocation in the process, muparser's and the benchmark
// library's included; a zero-byte request asks malloc for 1 byte so that a distinct pointer comes
// back, and a failed malloc throws bad_alloc.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms free with free, matching malloc in new; the sized form is the one a compiler
// calls when the size is known.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// With Qty 12 and Price 2.5, 12 > 10 takes the first branch: 2.5 * 12 * 0.9 = 27.
const char* kExpression = "IF(Qty > 10; Price * Qty * 0.9; Price * Qty)";

struct Prepared {
  // env is declared before expr, so it is built first and outlives expr, which holds a pointer to
  // it.
  TdsExprEnvironment env;
  TdsRPNExpr expr;
  Prepared() {
    RegisterExprFunctions(env, true);
    expr.SetEnvironment(&env);
    // Discount is added as a variable, but the expression never reads it.
    for (auto [name, value] : {std::pair{"Qty", 12.0}, {"Price", 2.5}, {"Discount", 0.9}}) {
      TRPNVariableItem& item = expr.Variables().Add();
      item.Name = name;
      item.Value = Variant::Double(value);
    }
    expr.SetExpression(kExpression);
    expr.Prepare();
  }
};

void BM_Compile(benchmark::State& state) {
  Prepared p;
  for (auto _ : state) {
    // Re-preparing the same expression each iteration times compilation alone.
    p.expr.Prepare();
    benchmark::DoNotOptimize(p.expr.RPNList().data());
  }
}
BENCHMARK(BM_Compile);

void BM_Evaluate(benchmark::State& state) {
  Prepared p;
  double qty = 0;
  // Allocations made before the loop are excluded; dividing the rest by the iteration count gives
  // allocations per evaluation, including any made by the loop itself.
  long before = g_allocations.load();
  for (auto _ : state) {
    // Item 0 is Qty, the first one added; Qty cycles 0, 1, ..., 20, 21, then back to 0, so both IF
    // branches run.
    p.expr.Variables().Items(0).Value = Variant::Double(qty);
    qty = qty > 20 ? 0 : qty + 1;
    Variant v = p.expr.GetValue();
    benchmark::DoNotOptimize(v.AsDoubleRaw());
  }
  state.counters["allocs_per_eval"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Evaluate);

void BM_MuParserCompile(benchmark::State& state) {
  double qty = 12, price = 2.5;
  for (auto _ : state) {
    // A new parser in each iteration times construction, variable definition, compilation and the
    // first evaluation together.
    mu::Parser parser;
    parser.DefineVar("Qty", &qty);
    parser.DefineVar("Price", &price);
    parser.SetExpr("Qty > 10 ? Price * Qty * 0.9 : Price * Qty");
    benchmark::DoNotOptimize(parser.Eval());  // muparser compiles on first Eval
  }
}
BENCHMARK(BM_MuParserCompile);

void BM_MuParserEvaluate(benchmark::State& state) {
  double qty = 0, price = 2.5;
  mu::Parser parser;
  parser.DefineVar("Qty", &qty);
  parser.DefineVar("Price", &price);
  parser.SetExpr("Qty > 10 ? Price * Qty * 0.9 : Price * Qty");
  // This first Eval compiles the expression before the loop, so only prepared evaluations are
  // timed.
  parser.Eval();
  for (auto _ : state) {
    qty = qty > 20 ? 0 : qty + 1;
    benchmark::DoNotOptimize(parser.Eval());
  }
}
BENCHMARK(BM_MuParserEvaluate);

}  // namespace

BENCHMARK_MAIN();
