#!/usr/bin/env bash
# systemd_container_test.sh ended from outside at several points, as ctest,
# kill or a Ctrl-C end it, and two runs at once: after each, nothing of it
# is left on this machine (no process, mount, cgroup or file under /run), an
# ended run finishes its clean-up whatever signals follow, and a run killed
# beside another never disturbs that one.
#   tests/service/systemd_container_killed_test.sh <Stendar4>
# Exit 77 (skipped) where the test itself is skipped; every wait is bounded.
# Each run is started with this script's death as its SIGKILL, so none
# outlives it.
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/shell_checks.sh"
[ $# -eq 1 ] || {
  echo "usage: $0 <Stendar4>" >&2
  exit 2
}
program=$(readlink -f "$1")
container_test=$(dirname "$(readlink -f "$0")")/systemd_container_test.sh
[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
for tool in pgrep ps; do
  command -v $tool >/dev/null || skip "$tool is missing (package procps)"
done

work=$(mktemp -d /tmp/stendar-killed.XXXXXX)
declare -A leader namespaces
trap 'for r in "${!leader[@]}"; do kill -KILL -- -"${leader[$r]}" 2>/dev/null; done; rm -rf "$work"' EXIT

# What on this machine a run could leave: mounts, the tests' cgroups and
# what is under /run (but mount's folder of records, which any mount on the
# machine may make meanwhile, other tests' too).
mounts() { findmnt -rn -o TARGET,SOURCE,FSTYPE | sort; }
test_cgroups() { find /sys/fs/cgroup -maxdepth 3 -type d -name 'stendar-test-*' 2>/dev/null | sort; }
run_tree() { find /run -xdev 2>/dev/null | grep -v '^/run/mount\(/\|$\)' | sort; }
mounts_before=$(mounts)
run_before=$(run_tree)
rootdev=$(findmnt -n -o SOURCE /)

# start <run>: the container test in a session of its own, INT at its
# default as in a terminal.
start() {
  setpriv --pdeathsig KILL setsid env --default-signal=INT bash "$container_test" "$program" \
    >"$work/$1" 2>&1 </dev/null &
  leader[$1]=$!
}
# await <run> <line pattern>: true once the run said such a line (at most
# 120 s), false when it ended first.
await() {
  for _ in $(seq 1200); do
    grep -q -- "$2" "$work/$1" && return 0
    [[ "$(ps -o stat= -p "${leader[$1]}")" == Z* ]] && break
    sleep 0.1
  done
  grep -q -- "$2" "$work/$1"
}
# not_started <run>: the run ended before it got where it was to be ended.
not_started() {
  kill -KILL -- -"${leader[$1]}" 2>/dev/null
  wait "${leader[$1]}"
  local rc=$?
  unset "leader[$1]"
  sed 's/^/  | /' "$work/$1"
  [ "$rc" -eq 77 ] && skip "the test itself was skipped"
  bad "$1: the run ended (status $rc) before it got there"
}
# note_namespaces <run>: the PID and mount namespaces of every process the
# run started (its own and the container's), found through parent links.
note_namespaces() {
  local top=${leader[$1]} tree own
  own="$(readlink /proc/self/ns/pid) $(readlink /proc/self/ns/mnt)"
  tree=$(ps -e -o pid=,ppid= | awk -v top="$top" '{ up[$1] = $2 } END {
      for (p in up) { q = p; while (q != top && q > 1 && q in up) q = up[q]; if (q == top) print p } }')
  namespaces[$1]=$(for p in $tree; do readlink /proc/"$p"/ns/pid /proc/"$p"/ns/mnt 2>/dev/null; done |
    sort -u | grep -vxF -e "${own% *}" -e "${own#* }")
  check "$1: the test runs in namespaces of its own ($(wc -w <<<"${namespaces[$1]}"))" [ -n "${namespaces[$1]}" ]
}
# ended <run> <status>: waits for the run, which must end with that status
# (a status of "killed" for SIGKILL).
ended() {
  wait "${leader[$1]}" 2>/dev/null
  local rc=$?
  unset "leader[$1]"
  case "$2" in
    killed) check "$1: ended by SIGKILL" [ "$rc" -eq 137 ] ;;
    *) check "$1: ends with status $2 (status $rc)" [ "$rc" -eq "$2" ] ;;
  esac
}
# left_by <run>: after the run, nothing of it is left, within 20 s: no
# process in its namespaces, no cgroup named after it; nor new mounts or
# new files under /run.
left_by() {
  local name cgroups left mounts_now new_run
  name=$(sed -n 's/^cgroups of the test: \([^ ]*\).*/\1/p' "$work/$1")
  name=${name##*/}
  check "$1: the run named its cgroups" [ -n "$name" ]
  local until=$((SECONDS + 20))
  while :; do
    left=$(find /proc/[0-9]*/ns/pid /proc/[0-9]*/ns/mnt -maxdepth 0 -printf '%l %h\n' 2>/dev/null |
      awk 'NR == FNR { ns[$0]; next } $1 in ns { split($2, p, "/"); print p[3] }' \
        <(echo "${namespaces[$1]:-none}") - | sort -u | tr '\n' ' ')
    cgroups=$(test_cgroups | grep -e "/${name:-none}$")
    [ -z "$left" ] && [ -z "$cgroups" ] || [ "$SECONDS" -ge "$until" ] && break
    sleep 0.1
  done
  [ -n "$left" ] && ps -o pid,ppid,comm -p "$(tr ' ' ',' <<<"${left% }")"
  check "$1: no process of the test or of its container is left" [ -z "$left" ]
  check "$1: no cgroup of the run is left ($(tr '\n' ' ' <<<"$cgroups"))" [ -z "$cgroups" ]
  # Where the watcher failed: removed here, so that nothing stays.
  [ -n "$cgroups" ] && bash "$container_test" --remove-cgroups-after "$name" </dev/null
  mounts_now=$(comm -13 <(echo "$mounts_before") <(mounts))
  check "$1: this machine's mounts are those it had before ($mounts_now)" [ -z "$mounts_now" ]
  check "$1: no bind of / under /tmp" \
    not grep -q . <(findmnt -rn -o TARGET,SOURCE | awk -v dev="$rootdev" '$1 ~ "^/tmp/" && $2 == dev')
  new_run=$(comm -13 <(echo "$run_before") <(run_tree))
  check "$1: nothing new under /run ($(tr '\n' ' ' <<<"$new_run"))" [ -z "$new_run" ]
}
# cleaned_up <run>: the run's own clean-up ran to its end, leaving nothing
# for the watcher.
cleaned_up() {
  check "$1: its clean-up ran to its end" grep -qx "clean-up done" "$work/$1"
  check "$1: it removed its cgroups itself" not grep -q "cgroups a killed run left" "$work/$1"
}
show() { sed 's/^/  | /' "$work/$1"; }

echo "--- SIGKILL to the process group while the container starts"
start kill-starting
if await kill-starting '^cgroups of the test:'; then
  note_namespaces kill-starting
  kill -KILL -- -"${leader[kill-starting]}"
  ended kill-starting killed
  left_by kill-starting
  show kill-starting
  check "the watcher removed the killed run's cgroups" grep -q "cgroups a killed run left" "$work/kill-starting"
else
  not_started kill-starting
fi

echo "--- SIGKILL to the process group once the service runs in the container"
start kill-running
if await kill-running '^--- requests'; then
  note_namespaces kill-running
  kill -KILL -- -"${leader[kill-running]}"
  ended kill-running killed
  left_by kill-running
  show kill-running
else
  not_started kill-running
fi

echo "--- SIGTERM to the test alone (as ctest or kill send it) while the container starts"
start term-starting
if await term-starting '^cgroups of the test:'; then
  note_namespaces term-starting
  kill -TERM "${leader[term-starting]}"
  ended term-starting 1
  left_by term-starting
  cleaned_up term-starting
  show term-starting
else
  not_started term-starting
fi

echo "--- Ctrl-C (SIGINT to the process group) once the service runs; SIGTERM and SIGINT to it and SIGTERM to the run's own session while it cleans up"
start interrupted
if await interrupted '^--- requests'; then
  note_namespaces interrupted
  # The run's own session: unshare, the test in its namespaces, what it runs.
  inner=$(pgrep -P "${leader[interrupted]}" -x unshare)
  kill -INT -- -"${leader[interrupted]}"
  await interrupted '^cleaning up' || bad "interrupted: no clean-up started"
  kill -TERM -- -"${leader[interrupted]}" 2>/dev/null
  kill -INT -- -"${leader[interrupted]}" 2>/dev/null
  [ -n "$inner" ] && kill -TERM -- -"$inner" 2>/dev/null
  ended interrupted 1
  left_by interrupted
  cleaned_up interrupted
  show interrupted
else
  not_started interrupted
fi

echo "--- two runs at once: the first killed, the second goes on undisturbed"
start first
start second
if await first '^--- requests' && await second '^cgroups of the test:'; then
  note_namespaces first
  note_namespaces second
  kill -KILL -- -"${leader[first]}"
  ended first killed
  left_by first
  # The second, meanwhile past the first's end and its watcher's work, is
  # ended at its next section.
  sections=$(grep -c '^--- ' "$work/second")
  for _ in $(seq 600); do
    [ "$(grep -c '^--- ' "$work/second")" -gt "$sections" ] && break
    [[ "$(ps -o stat= -p "${leader[second]}")" == Z* ]] && break
    sleep 0.1
  done
  kill -TERM "${leader[second]}" 2>/dev/null
  ended second 1
  left_by second
  cleaned_up second
  show second
  check "second: its checks passed until it was ended" \
    not grep -q '^FAILED' <(sed '/^cleaning up$/q' "$work/second")
  check "second: it got past the first run's end" \
    [ "$(grep -c '^--- ' "$work/second")" -gt "$sections" ]
else
  not_started first
  not_started second
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
