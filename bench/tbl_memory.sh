#!/usr/bin/env bash
# Peak memory of the release Stendar4 around one "tbl" of 20 MB of empty
# lines (20,971,520 records, the body's LF characters raw inside "data"):
# the server's VmHWM before and after, and the client's time.
# Usage: bench/tbl_memory.sh; STENDAR=<program> runs another build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target Stendar4 >/dev/null
program="$(pwd)/${STENDAR:-build/release/bin/Stendar4}"
work=$(mktemp -d)
pid=
source bench/stendar.sh
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
data="$work/pd/Quillon/Stendar"
mkdir -p "$data/Apps/Stock/FromTerminal"
printf '[Settings]\r\nPort=0\r\nAutoRegister=1\r\n' >"$data/Stendar4.ini"
lines=$((20 * 1024 * 1024))
{
  printf '{"cmd":"tbl","appid":"T1","client":"android","ver":"1","app":"Stock",'
  printf '"filename":"E.csv","count":%d,"data":"' "$lines"
  head -c "$lines" /dev/zero | tr '\0' '\n'
  printf '"}'
} >"$work/body.json"
run_stendar "$program" "$work/pd" "$work/err.txt"
url="http://127.0.0.1:$port/"
curl -s -d '{"cmd":"checkin","appid":"T1","client":"android","ver":"1","app":"Stock"}' "$url" >/dev/null
echo "before: $(grep VmHWM /proc/$pid/status)"
start=$(date +%s.%N)
answer=$(curl -s -H 'Content-Type: application/json' --data-binary @"$work/body.json" "$url")
end=$(date +%s.%N)
echo "answer: $answer in $(awk "BEGIN{print $end - $start}") s"
echo "after:  $(grep VmHWM /proc/$pid/status)"
echo "target: $(stat -c %s "$data/Apps/Stock/FromTerminal/E.csv") bytes"
