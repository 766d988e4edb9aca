#!/usr/bin/env bash
# Load run against the release Stendar4 on 127.0.0.1: 64 keep-alive
# connections for 10 seconds each of "ping" and of "checkin" over 1,000
# registered terminals (first with a new device name in every request, so
# each one writes its row; then the same name, so most write nothing), then
# 256 idle keep-alive connections and a new one.
# Prints requests/s, median and p99 latency, errors and the server's peak
# memory. Usage: bench/load_run.sh [seconds]
# STENDAR_SERVER names another Stendar4 program to load (an older build, to
# compare with).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target Stendar4 stendar_load >/dev/null
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/Quillon/Stendar"
# Port 0: the server picks a free port and names it on standard error.
printf '[Settings]\r\nPort=0\r\nAutoRegister=1\r\n' > "$work/Quillon/Stendar/Stendar4.ini"
PROGRAMDATA="$work" "${STENDAR_SERVER:-build/release/service/Stendar4}" 2> "$work/stderr.txt" &
pid=$!
for _ in $(seq 100); do grep -q "Listening" "$work/stderr.txt" && break; sleep 0.1; done
port=$(sed -n 's/^Listening on port \([0-9]*\).*/\1/p' "$work/stderr.txt")
[ -n "$port" ] || { cat "$work/stderr.txt" >&2; exit 1; }
load=build/release/bench/stendar_load
$load --port "$port" --cmd ping --connections 64 --seconds "$seconds"
$load --port "$port" --cmd checkin --connections 64 --seconds "$seconds" --terminals 1000 --writes 1
$load --port "$port" --cmd checkin --connections 64 --seconds "$seconds" --terminals 1000
$load --port "$port" --idle 256
echo "server peak memory: $(grep VmHWM /proc/$pid/status | awk '{print $2, $3}')"
echo "rows in clients: $(ls "$work/Quillon/Stendar/Clients" | wc -l) terminal folders"
