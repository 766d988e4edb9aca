#!/bin/sh
# Builds the component text fuzz target with clang and libFuzzer, then runs
# it for a bounded time over the seed folder. The sources are the fuzz entry
# and every project .cpp reachable through its "platform/", "lib/" and
# "tests/support/" includes.
# Usage: run_libfuzzer.sh <clang++> <source dir> <binary dir> <seconds>
set -eu
CXX=$1 SRC=$2 BIN=$3 SECS=$4
OUT=$BIN/dfm_libfuzzer
mkdir -p "$OUT/obj" "$OUT/corpus"

todo="tests/fuzz/dfm_fuzz.cpp"
done_list=""
while [ -n "$todo" ]; do
  set -- $todo
  f=$1; shift; todo="$*"
  case " $done_list " in *" $f "*) continue ;; esac
  done_list="$done_list $f"
  for h in $(sed -n 's/^#include "\(\(platform\|lib\|tests\/support\)\/[^"]*\.h\)"/\1/p' "$SRC/$f"); do
    for n in "$h" "${h%.h}.cpp"; do
      if [ -f "$SRC/$n" ]; then todo="$todo $n"; fi
    done
  done
done
sources=$(for f in $done_list; do case $f in *.cpp) echo "$SRC/$f" ;; esac; done)

FLAGS="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -DSTENDAR_LIBFUZZER -I$SRC -I$BIN/generated"
export CXX FLAGS OUT
echo "$sources" | xargs -P 4 -I{} sh -c \
  '$CXX $FLAGS -c {} -o "$OUT/obj/$(basename {} .cpp).o"'
objs=$(for s in $sources; do echo "$OUT/obj/$(basename "$s" .cpp).o"; done)
"$CXX" -fsanitize=fuzzer,address,undefined $objs -o "$OUT/dfm_libfuzzer"
exec "$OUT/dfm_libfuzzer" -artifact_prefix="$OUT/" -max_total_time="$SECS" -max_len=65536 -rss_limit_mb=1024 \
  "$OUT/corpus" "$SRC/tests/fixtures/dfm"
