#!/usr/bin/env bash
# Load run against the release Stendar4 on 127.0.0.1, each part on a fresh
# server and data folder:
#   0. "ping" with 64 and with 1,000 keep-alive connections beside nginx
#      (started here on a free port with its own configuration) answering
#      the same 21 bytes to the same client, in alternating rounds (3, or
#      PING_ROUNDS);
#   1. "ping" with 64 and with 1,000 keep-alive connections, "checkin" with 64
#      over 1,000 registered terminals, first with a new device name in every
#      request (each writes its row), then with the same name (most write
#      nothing) (requests/s, median, p99 and worst latency, errors, the
#      server's peak memory);
#   2. "ping" with 64 connections beside 2,500 slow clients trickling request
#      heads (more than a thread per connection could serve);
#   3. 10,000 idle keep-alive connections and a new one beside them (the
#      server's memory before and at its peak);
#   4. one "ping" carrying an array of 10 million zeros (20 MB): the server's
#      peak memory before and after.
# Usage: bench/load_run.sh [seconds]; STENDAR=<program> runs another build of
# the server with the same client.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target Stendar4 stendar_load >/dev/null
program="${STENDAR:-build/release/bin/Stendar4}"
load=build/release/bench/stendar_load
# A descriptor per connection, on both sides.
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
pid=
source bench/nginx.sh
source bench/stendar.sh
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; stop_nginx; wait 2>/dev/null; rm -rf "$work"' EXIT

# Starts the server on a fresh data folder; sets pid and port.
start_server() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || { echo "the server had ended:"; tail -5 "$work/stderr.txt"; }
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work/Quillon"
  mkdir -p "$work/Quillon/Stendar"
  # Port 0: the server picks a free port and names it on standard error.
  printf '[Settings]\r\nPort=0\r\nAutoRegister=1\r\n' > "$work/Quillon/Stendar/Stendar4.ini"
  run_stendar "$program" "$work" "$work/stderr.txt"
}
memory() { grep "$1" /proc/$pid/status | awk '{printf "%.1f MB", $2 / 1024}'; }

start_server
start_nginx "$work" "location / { return 200 '{\"ok\":\"1\",\"error\":\"\"}'; }"
for round in $(seq "${PING_ROUNDS:-3}"); do
  for connections in 64 1000; do
    echo -n "server: "
    $load --port "$port" --cmd ping --connections "$connections" --seconds "$seconds" || true
    echo -n "nginx:  "
    $load --port "$nginx_port" --cmd ping --connections "$connections" --seconds "$seconds" || true
  done
done
stop_nginx

start_server
$load --port "$port" --cmd ping --connections 64 --seconds "$seconds" || true
$load --port "$port" --cmd ping --connections 1000 --seconds "$seconds" || true
$load --port "$port" --cmd checkin --connections 64 --seconds "$seconds" --terminals 1000 --writes 1 || true
$load --port "$port" --cmd checkin --connections 64 --seconds "$seconds" --terminals 1000 || true
echo "server peak memory: $(memory VmHWM)"

start_server
$load --port "$port" --cmd ping --connections 64 --seconds "$seconds" --trickle 2500 || true

start_server
echo "server memory before idle connections: $(memory VmRSS)"
$load --port "$port" --idle 10000 --hold 2 || true
echo "server peak memory with 10,000 idle connections: $(memory VmHWM)"

start_server
echo "server peak memory before the array: $(memory VmHWM)"
$load --port "$port" --array 10000000 || true
echo "server peak memory after the array: $(memory VmHWM)"
