#!/usr/bin/env bash
# Large bodies against the release Stendar4, each run on a new server:
#   bodies (the default): 16 clients (BODIES) each send a "ping" carrying
#     200 MiB (MIB) at once, with a "ping" every 100 ms alongside: the
#     server's VmHWM before and after, and how each client was answered (the
#     command's answer, or 503 when its body found no room in the service's
#     body budget);
#   slow [seconds per run, 30]: SLOW (2000) connections each announce a
#     256 MiB "ping" and send it at RATE KiB/s (40), then, in a second run,
#     send only their head (each opened again when the server closes it);
#     meanwhile a "ping" carrying 100 KiB is sent once a second: how long
#     each took, how it was answered, and the server's peak memory (VmHWM).
#     Then the trickling run again with nginx in front of the service (its
#     defaults, bodies up to 256 MiB), when nginx is installed. VERBOSE=1
#     shows every upload.
# Usage: bench/big_bodies.sh [bodies | slow [seconds]]; STENDAR=<program>
# runs another build of the server with the same client (e.g. one built
# from an earlier commit).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target Stendar4 stendar_load >/dev/null
program="$(realpath "${STENDAR:-build/release/bin/Stendar4}")"
load=build/release/bench/stendar_load
mode="${1:-bodies}"
# Each slow sender is a socket on both sides, and a body's file in the server.
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
pid=
source bench/stendar.sh
have_nginx=
if [ "$mode" = slow ] && command -v nginx >/dev/null; then
  source bench/nginx.sh
  have_nginx=1
fi
stop_server() {
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
trap 'stop_server; [ -z "$have_nginx" ] || stop_nginx; rm -rf "$work"' EXIT
data="$work/pd/Quillon/Stendar"
mkdir -p "$data"
printf '[Settings]\r\nPort=0\r\n' >"$data/Stendar4.ini"
echo "memory: $(awk '/MemTotal/{print $2 / 1048576 " GiB"}' /proc/meminfo)"

if [ "$mode" = bodies ]; then
  run_stendar "$program" "$work/pd" "$work/err.txt"
  curl -s -d '{"cmd":"ping"}' "http://127.0.0.1:$port/" >/dev/null
  echo "before: $(grep VmHWM /proc/$pid/status)"
  "$load" --port "$port" --bodies "${BODIES:-16}" --mib "${MIB:-200}" || true
  echo "after:  $(grep VmHWM /proc/$pid/status)"
  exit 0
fi

seconds="${2:-30}"
slow="${SLOW:-2000}"
rate="${RATE:-40}"
# slow_run TITLE RATE [nginx]: one run against a new server, or nginx in front of it.
slow_run() {
  run_stendar "$program" "$work/pd" "$work/err.txt"
  local target="$port"
  if [ -n "${3:-}" ]; then
    start_nginx "$work" "client_max_body_size 256m; location / { proxy_pass http://127.0.0.1:$port; }"
    target="$nginx_port"
  fi
  echo "== $1"
  echo "server at start: $(grep VmRSS /proc/$pid/status)"
  "$load" --port "$target" --slow "$slow" --rate "$2" --seconds "$seconds" |
    if [ -n "${VERBOSE:-}" ]; then cat; else tail -n 1; fi || true
  echo "server peak:     $(grep VmHWM /proc/$pid/status)"
  [ -z "${3:-}" ] || stop_nginx
  stop_server
}
slow_run "$slow senders at $rate KiB/s" "$rate"
slow_run "$slow senders sending their head only" 0
[ -z "$have_nginx" ] || slow_run "$slow senders at $rate KiB/s, nginx in front" "$rate" nginx
