#!/bin/sh
# Builds the fuzz targets with clang as libFuzzer entries (AddressSanitizer
# and UndefinedBehaviorSanitizer, a build folder of their own) and runs each
# for a bounded time, one after the other.
#
# Usage: run_libfuzzer.sh <clang++> <source dir> <binary dir> <seconds> [name ...]
#   name: dfm, appfile, expr, terminal, request (default: all of them)
#
# Each target reads its seeds (the fixtures and tests/fuzz/corpus/<name>) and
# keeps what it finds in <binary dir>/libfuzzer/<name>/corpus; a fault leaves
# its input in <binary dir>/libfuzzer/<name>/. LIBFUZZER_JOBS (default 4) sets
# the build's parallel jobs.
set -eu
CXX=$1 SRC=$2 BIN=$3 SECS=$4
shift 4
NAMES=${*:-dfm appfile expr terminal request}
OUT=$BIN/libfuzzer
CC=$(echo "$CXX" | sed 's/clang++/clang/')

if [ ! -f "$OUT/build/build.ninja" ]; then
  cmake -S "$SRC" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" -DSTENDAR_SANITIZE=ON \
    -DSTENDAR_LIBFUZZER=ON -DSTENDAR_BUILD_CONSOLE=OFF -DSTENDAR_BUILD_TESTS=ON >/dev/null
fi
targets=$(for n in $NAMES; do printf '%s_fuzz ' "$n"; done)
# shellcheck disable=SC2086
cmake --build "$OUT/build" -j "${LIBFUZZER_JOBS:-4}" --target $targets

for n in $NAMES; do
  case $n in
    dfm) seeds="$SRC/tests/fixtures/dfm" ;;
    appfile) seeds="$SRC/tests/fixtures/app $SRC/tests/fixtures/appfile" ;;
    *) seeds="" ;;
  esac
  [ -d "$SRC/tests/fuzz/corpus/$n" ] && seeds="$seeds $SRC/tests/fuzz/corpus/$n"
  mkdir -p "$OUT/$n/corpus"
  echo "== ${n}_fuzz for $SECS s"
  # shellcheck disable=SC2086
  "$OUT/build/tests/${n}_fuzz" -artifact_prefix="$OUT/$n/" -max_total_time="$SECS" \
    -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 "$OUT/$n/corpus" $seeds
done
