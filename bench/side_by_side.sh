#!/usr/bin/env bash
# The performance figures of this tree beside an earlier commit's, one run,
# each with its yardstick:
#   - prepared expression evaluation beside muparser (bench_expr);
#   - component text read (bench_dfm) and app conversion (bench_appfile);
#   - "csv" of a table of TABLE_MIB MiB (default 256): one chunk and the whole
#     chunked transfer as ratios to one read + MD5 of the file (bench_transfer),
#     beside coreutils md5sum and cat of a table of the same shape;
#   - the load run ("ping", writing and non-writing "checkin").
# Usage: BEFORE=<commit> bench/side_by_side.sh [seconds per load part]
# Without BEFORE only this tree runs. Run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
mib="${TABLE_MIB:-256}"
reps="${REPS:-10}"
targets=(bench_expr bench_dfm bench_appfile bench_transfer Stendar4 stendar_load)

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target "${targets[@]}" >/dev/null
builds=("now=$PWD/build/release")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${BEFORE:-}" ]; then
  # A plain copy of the earlier tree, built beside this one.
  mkdir "$work/before"
  git archive "$BEFORE" | tar -x -C "$work/before"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  (cd "$work/before" && cmake --preset release "${launcher[@]}" >/dev/null
   for t in "${targets[@]}"; do
     cmake --build --preset release -j"$(nproc)" --target "$t" >/dev/null 2>&1 ||
       echo "($t is not in $BEFORE)"
   done)
  builds=("before=$work/before/build/release" "${builds[@]}")
fi

aggregates=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true)
# Runs one build's benchmark when that build has it.
bench() {
  local program="$1/bench/$2"
  shift 2
  if [ -x "$program" ]; then "$program" "$@" 2>/dev/null | grep -E "$filter" || true; fi
}

echo "== expressions (median of $reps)"
for b in "${builds[@]}"; do
  echo "-- ${b%%=*}"
  filter=_median bench "${b#*=}" bench_expr --benchmark_filter=Evaluate "${aggregates[@]}"
done

echo "== component text (median of $reps)"
for b in "${builds[@]}"; do
  echo "-- ${b%%=*}"
  filter=_median bench "${b#*=}" bench_dfm --benchmark_filter=Read "${aggregates[@]}"
  filter=_median bench "${b#*=}" bench_appfile --benchmark_filter=Convert "${aggregates[@]}"
done

echo "== csv, $mib MiB table"
# The same shape as the benchmark's table: lines of 100 bytes.
awk -v n=$((mib * 1048576 / 100)) 'BEGIN { x = sprintf("%89s", ""); gsub(/ /, "x", x);
  for (i = 0; i < n; i++) printf "%08d;%s\r\n", i, x }' > "$work/table.csv"
for tool in "cat" "md5sum"; do
  best=
  for _ in 1 2 3; do
    t0=$(date +%s%N); $tool "$work/table.csv" > /dev/null; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "coreutils $tool: $best ms (best of 3)"
done
rm -f "$work/table.csv"
for b in "${builds[@]}"; do
  echo "-- ${b%%=*}"
  STENDAR_BENCH_TABLE_MIB="$mib" filter='^BM_' bench "${b#*=}" bench_transfer \
    --benchmark_filter='ReadAndMd5|CsvOneChunk|CsvWholeTransfer'
done

echo "== load run, $seconds s each"
for b in "${builds[@]}"; do
  echo "-- ${b%%=*}"
  STENDAR="${b#*=}/bin/Stendar4" bench/load_run.sh "$seconds" 2>&1 | grep -E '^(ping: 64|checkin)'
done
