#!/usr/bin/env bash
# Peak memory of the release Stendar4 while 16 clients (BODIES) each send a
# "ping" carrying 200 MiB (MIB) at once, with a "ping" every 100 ms
# alongside: the server's VmHWM before and after, and how each client was
# answered (the command's answer, or 503 when its body found no room in the
# service's body budget).
# Usage: bench/big_bodies.sh; STENDAR=<program> runs another build of the
# server with the same client (e.g. one built from an earlier commit).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target Stendar4 stendar_load >/dev/null
program="$(realpath "${STENDAR:-build/release/bin/Stendar4}")"
load=build/release/bench/stendar_load
work=$(mktemp -d)
pid=
source bench/stendar.sh
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
data="$work/pd/Quillon/Stendar"
mkdir -p "$data"
printf '[Settings]\r\nPort=0\r\n' >"$data/Stendar4.ini"
run_stendar "$program" "$work/pd" "$work/err.txt"
curl -s -d '{"cmd":"ping"}' "http://127.0.0.1:$port/" >/dev/null
echo "memory: $(awk '/MemTotal/{print $2 / 1048576 " GiB"}' /proc/meminfo)"
echo "before: $(grep VmHWM /proc/$pid/status)"
"$load" --port "$port" --bodies "${BODIES:-16}" --mib "${MIB:-200}" || true
echo "after:  $(grep VmHWM /proc/$pid/status)"
