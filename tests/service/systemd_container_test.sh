#!/usr/bin/env bash
# The installed service under a real systemd: boots systemd as PID 1 in a
# container (systemd-nspawn over a read-only view of this machine, every
# write kept in memory, its own network namespace) and, inside it, installs
# Stendar4 from /opt, runs it as the unit has it and tries what its first day
# brings: a kill, a stop under load, a port held by another program, a
# program the sandbox hides, a moved data folder, journal files left by a
# console user, clients.abs removed or moved aside while it runs, a port
# below 1024, "/install" without useradd, a data folder left by a root run in
# the foreground, and "/uninstall" of a running service.
#   tests/service/systemd_container_test.sh <Stendar4> [figures file]
# The test runs in PID and mount namespaces of its own: its mounts (memory
# file systems over /run and /tmp, a read-only bind of /) and every process
# of the container end with it, however it ends, SIGKILL included. INT, TERM
# and HUP end it after its clean-up, which no further signal cuts short. The
# one thing it makes outside its namespaces, a cgroup of its own named after
# the run, is removed by the run, or, when the run is killed, by a watcher
# outside it once every process of the run has ended (and by the next run
# where the watcher was killed too). systemd_container_killed_test.sh ends it
# at several points and checks that nothing of it is left on this machine.
# Exit 77 (skipped) where the container cannot boot; every wait is bounded.
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/shell_checks.sh"

# The cgroups of this process where nspawn makes its own (name=systemd and
# the unified hierarchy), one a line.
own_cgroups() {
  local kind own top
  while IFS=: read -r _ kind own; do
    case "$kind" in
      name=systemd) top=/sys/fs/cgroup/systemd ;;
      "") [ "$(stat -f -c %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ] &&
        top=/sys/fs/cgroup/unified || top=/sys/fs/cgroup ;;
      *) continue ;;
    esac
    [ -d "$top$own" ] && echo "${top}${own%/}"
  done </proc/self/cgroup
}
# remove_cgroups <name>: the test's cgroup of that name below this process's
# own, with what nspawn made in it (a cgroup holding a process stays); false
# when one is left.
remove_cgroups() {
  local g left=0
  for g in $(own_cgroups); do
    [ -d "$g/$1" ] || continue
    find "$g/$1" -depth -type d -exec rmdir {} + 2>/dev/null
    [ -d "$g/$1" ] && left=1
  done
  return $left
}
# start_of <pid>: the process's start time (clock ticks since boot), empty
# when there is no such process; with the PID it names a run for this boot.
start_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a stat <<<"${stat##*) }"
  echo "${stat[19]}"
}

# --remove-cgroups-after <name>: the watcher. Once no process holds the pipe
# on its standard input open (every process of the run has ended, however),
# removes the run's cgroups, waiting up to 10 s for the last ones to empty.
if [ "${1:-}" = --remove-cgroups-after ]; then
  cat >/dev/null
  held=
  for g in $(own_cgroups); do [ -d "$g/$2" ] && held+=" $g/$2"; done
  [ -z "$held" ] && exit 0
  echo "removing the cgroups a killed run left:$held"
  for _ in $(seq 100); do
    remove_cgroups "$2" && exit 0
    sleep 0.1
  done
  echo "FAILED: cgroup $2 is left, holding $(find $held -name cgroup.procs -exec cat {} + | wc -l) processes"
  exit 1
fi

[ $# -ge 1 ] || {
  echo "usage: $0 <Stendar4> [figures file]" >&2
  exit 2
}
program=$(readlink -f "$1")
figures=${2:-}
[ -x "$program" ] || {
  echo "no program $1" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is missing (package systemd-container)"
for tool in nsenter unshare findmnt setsid; do
  command -v $tool >/dev/null || skip "$tool is missing (package util-linux)"
done
for tool in pgrep ps; do
  command -v $tool >/dev/null || skip "$tool is missing (package procps)"
done

# Everything below runs in a PID namespace of its own (this script its first
# process: when it ends, however, the kernel ends every process left in it,
# the container's too) and a mount namespace of its own that nothing
# propagates out of (its mounts go with it), in a session of its own: INT,
# TERM and HUP reach it only as the TERM the script started here passes on
# to that session. Its death, SIGKILL included, kills unshare, and that the
# first process.
own_mnt=$(readlink /proc/self/ns/mnt)
if [ "${STENDAR_CONTAINER_TEST_NS:-}" = "" ]; then
  # The cgroups of runs killed with their watcher: those of a run whose
  # first process (PID and start time) is gone.
  for g in $(own_cgroups); do
    for old in "$g"/stendar-test-*; do
      [ -d "$old" ] || continue
      id=${old##*/stendar-test-}
      first=${id%%-*}
      since=$(start_of "$first")
      [ -n "$since" ] && { [ "$id" = "$first" ] || [ "$id" = "$first-$since" ]; } && continue
      remove_cgroups "${old##*/}" && echo "removed the cgroups of a killed run: ${old##*/}"
    done
  done
  unshare -m -p -f --mount-proc --propagation private true 2>/dev/null ||
    skip "cannot make private PID and mount namespaces here"
  run=stendar-test-$$-$(start_of $$)
  # The watcher, in a session of its own (a kill of this process group
  # misses it); every process of the run holds its pipe open.
  exec {running}> >(exec setsid bash "$0" --remove-cgroups-after "$run")
  STENDAR_CONTAINER_TEST_NS=$own_mnt STENDAR_CONTAINER_TEST_RUN=$run setpriv --pdeathsig KILL \
    setsid unshare -m -p --fork --kill-child --mount-proc --propagation private bash "$0" "$@" &
  inner=$!
  trap 'kill -TERM -- -"$inner" 2>/dev/null' INT TERM HUP
  while :; do
    wait "$inner"
    rc=$?
    kill -0 "$inner" 2>/dev/null || exit "$rc"
  done
fi
# The namespaces' first process, or the checks it started.
first=${STENDAR_CONTAINER_TEST_CHECKS:+$PPID}
if [ "$STENDAR_CONTAINER_TEST_NS" = "$own_mnt" ] || [ "${first:-$$}" -ne 1 ] ||
  [ "$(findmnt -n -o PROPAGATION /)" != private ]; then
  echo "not in private PID and mount namespaces: nothing is mounted" >&2
  exit 2
fi
machine=$STENDAR_CONTAINER_TEST_RUN
# The first process runs the checks as a process of their own and only
# waits: for them to end or for a signal. Then it shuts the container down,
# ends every other process and removes the run's cgroups, any further signal
# ignored. (bash may run a trap in the middle of reading a command
# substitution and lose its place; this process runs none while its trap is
# set.)
if [ -z "${STENDAR_CONTAINER_TEST_CHECKS:-}" ]; then
  stop=
  trap 'stop=1' INT TERM HUP
  STENDAR_CONTAINER_TEST_CHECKS=1 bash "$0" "$@" &
  checks=$!
  while :; do
    wait "$checks"
    rc=$?
    [ -n "$stop" ] && rc=1 && break
    kill -0 "$checks" 2>/dev/null || break
  done
  trap '' INT TERM HUP
  echo "cleaning up"
  # nspawn passes TERM on to the container's init as a shutdown; whatever
  # is left after 10 s is killed.
  pkill -TERM -x systemd-nspawn
  for _ in $(seq 100); do pgrep -x systemd-nspawn >/dev/null || break; sleep 0.1; done
  kill -KILL -1 2>/dev/null
  wait 2>/dev/null
  # The container's last processes may still be ending: up to 10 s.
  for i in $(seq 100); do
    remove_cgroups "$machine" && break
    [ "$i" -eq 100 ] && echo "FAILED: cgroup $machine is left, holding" \
      "$(for g in $(own_cgroups); do find "$g/$machine" -name cgroup.procs -exec cat {} +; done | tr '\n' ' ')" &&
      rc=1
    sleep 0.1
  done
  echo "clean-up done"
  [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || echo "the test ends with status $rc"
  exit "$rc"
fi
unset STENDAR_CONTAINER_TEST_NS STENDAR_CONTAINER_TEST_CHECKS

started=$(date +%s%N)
nspawn=
pid=
init_start=
ns_fds=()
own_pidns=$(readlink /proc/self/ns/pid)
own_mntns=$(readlink /proc/self/ns/mnt)
# What the container needs from this machine's /tmp, held open before a
# memory file system covers it here.
exec {program_fd}<"$program"
figures_fd=
[ -n "$figures" ] && exec {figures_fd}>>"$figures"
asan=$(ldd "$program" | grep -c libasan)
# The README, read later, opened now: a checkout below /tmp is hidden once
# the memory file system covers /tmp.
exec {readme_fd}<"$(dirname "$(readlink -f "$0")")/../../README.md"

# True while $pid is still the container's init: nspawn's child, started when
# it was found, in PID and mount namespaces other than this script's.
is_init() {
  [ -n "$pid" ] && [ -n "$nspawn" ] && [ -n "$init_start" ] || return 1
  local stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  read -r -a stat <<<"${stat##*) }"
  [ "${stat[1]}" = "$nspawn" ] && [ "${stat[19]}" = "$init_start" ] &&
    [ "$(readlink /proc/"$pid"/ns/pid)" != "$own_pidns" ] &&
    [ "$(readlink /proc/"$pid"/ns/mnt)" != "$own_mntns" ]
}
# Takes $pid as the container's init, holding its namespaces open: every
# command after goes there through them, never through a PID that may have
# been reused meanwhile.
take_init() {
  local stat kind fd
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  read -r -a stat <<<"${stat##*) }"
  init_start=${stat[19]}
  is_init || return 1
  for kind in mnt pid net uts ipc cgroup; do
    exec {fd}<"/proc/$pid/ns/$kind" || return 1
    ns_fds+=("$fd")
    [ "$(readlink /proc/self/fd/"$fd")" = "$(readlink /proc/"$pid"/ns/$kind)" ] || return 1
  done
  is_init
}
# ct_for <seconds> <command...>: runs the command in the container, once its
# init is confirmed.
ct_for() {
  local secs=$1
  shift
  if ! is_init; then
    echo "the container's init is gone: not run: $*" >&2
    return 125
  fi
  local f=("${ns_fds[@]}")
  timeout "$secs" nsenter --mount=/proc/self/fd/"${f[0]}" --pid=/proc/self/fd/"${f[1]}" \
    --net=/proc/self/fd/"${f[2]}" --uts=/proc/self/fd/"${f[3]}" --ipc=/proc/self/fd/"${f[4]}" \
    --cgroup=/proc/self/fd/"${f[5]}" "$@"
}
ct() { ct_for 60 "$@"; }

# The units this machine starts, masked in the container (asked before
# systemd's folder under /run is covered).
masks=()
for u in $(systemctl list-unit-files --state=enabled --no-legend 2>/dev/null | awk '{print $1}'); do
  case "$u" in
    *.service | *.timer | *.socket | *.path) masks+=("systemd.mask=$u") ;;
  esac
done
# nspawn refuses / itself; the same tree bound elsewhere, read-only, boots
# (--volatile=overlay gives the container a writable root in memory). The
# bind, nspawn's log and its locks live on memory file systems of this
# namespace only (they go with it). /run is covered first, without a record
# of it (-n), so nothing here (nspawn's folders, mount's records) writes the
# machine's own.
mount -n -t tmpfs -o mode=755,size=4m stendar-test /run || skip "cannot mount here"
mount -t tmpfs -o mode=1777,size=64m stendar-test /tmp || exit 1
root=/tmp/root
log=/tmp/nspawn.log
mkdir "$root"
mount --bind / "$root" && mount -o remount,bind,ro "$root" || skip "cannot bind / read-only here"
echo "container root: a read-only bind of / at $root in the test's own mount namespace"
# A cgroup of the test's own, named after the run, where nspawn makes the
# container's: two tests at once never share them.
cgroups=()
for g in $(own_cgroups); do
  mkdir "$g/$machine" || continue
  cgroups+=("$g")
  echo 0 >"$g/$machine/cgroup.procs" || echo "cannot move into cgroup $g/$machine"
done
echo "cgroups of the test: $(for g in "${cgroups[@]}"; do printf '%s ' "$g/$machine"; done)"
systemd-nspawn -D "$root" --volatile=overlay --private-network --register=no --keep-unit \
  -M "$machine" -b "${masks[@]}" systemd.mask=console-getty.service >"$log" 2>&1 </dev/null &
nspawn=$!

booted=
for _ in $(seq 300); do
  kill -0 "$nspawn" 2>/dev/null || break
  if [ -z "$init_start" ]; then
    pid=$(pgrep -P "$nspawn" -x systemd | head -n 1)
    [ -n "$pid" ] && { take_init || { echo "FAILED: $pid is not the container's init"; exit 1; }; }
  fi
  if [ -n "$init_start" ]; then
    state=$(ct_for 5 systemctl is-system-running 2>/dev/null)
    case "$state" in running | degraded) booted=$state && break ;; esac
  fi
  sleep 0.1
done
if [ -z "$booted" ]; then
  echo "--- nspawn said:"
  tail -n 20 "$log"
  skip "the container did not boot here"
fi
echo "container booted ($booted) in $((($(date +%s%N) - started) / 1000000)) ms"

figure() {
  echo "figure: $*"
  [ -n "$figures_fd" ] && echo "$*" >&"$figures_fd"
}
url=http://127.0.0.1:8060/
post() { ct curl -s -m 10 -H 'Content-Type: application/json' -d "$1" "$url"; }
# post_is <json> <text the answer holds>
post_is() {
  local a
  a=$(post "$1")
  case "$a" in *"$2"*) ok "$1 -> ${a:0:100}" ;; *) bad "$1 answered '${a:0:300}', not '$2'" ;; esac
}
checked_in='{"status":"ok","error":""}'
# checkin_ok <appid>: a terminal's check-in answers exactly that.
checkin_ok() {
  local a
  a=$(post "{\"cmd\":\"checkin\",\"appid\":\"$1\",\"client\":\"android\",\"ver\":\"4.2.5\"}")
  if [ "$a" = "$checked_in" ]; then ok "$1 checks in: $a"; else bad "$1 checks in: '${a:0:300}', not '$checked_in'"; fi
}
# ms_to_ping [port] [at most ms]: milliseconds until "ping" is answered on
# the port (8060), waiting at most 65 s; -1 when it never is.
ms_to_ping() {
  ct_for 80 sh -c 't0=$(date +%s%N); while :; do
      ms=$((($(date +%s%N) - t0) / 1000000))
      curl -s -m 1 -d "{\"cmd\":\"ping\"}" http://127.0.0.1:$0/ | grep -q "\"ok\":\"1\"" && echo $ms && exit 0
      [ $ms -gt $1 ] && echo -1 && exit 0; sleep 0.02; done' "${1:-8060}" "${2:-65000}" || echo -1
}
main_pid() { ct systemctl show -p MainPID --value StendarSrv; }
data=/var/lib/Quillon/Stendar
mode_of() { ct stat -c '%a %U:%G' "$1" 2>/dev/null; }
# mode_is <path> <mode owner:group>
mode_is() {
  local m
  m=$(mode_of "$1")
  if [ "$m" = "$2" ]; then ok "$1 is $m"; else bad "$1 is '$m', not '$2'"; fi
}
# tree_is_shared <folder>: every folder below is 2770 and every file 660,
# all stendar:stendar.
tree_is_shared() {
  local odd
  odd=$(ct find "$1" \( -type d ! -perm 2770 -o -type f ! -perm 660 -o ! -user stendar \
    -o ! -group stendar \) -printf '%m %u:%g %p\n')
  if [ -z "$odd" ]; then
    ok "every folder below $1 is 2770, every file 660, all stendar:stendar"
  else
    bad "below $1, not 2770 folders and 660 files of stendar:stendar: $(tr '\n' ';' <<<"$odd")"
  fi
}
# sql <database> <statement>: as the service's account reads it; never
# creates a database that is not there.
sql() { ct test -f "$1" && ct runuser -u stendar -- sqlite3 "$@"; }
terminals_in() { sql "$1" "SELECT group_concat(ClientId, ' ') FROM (SELECT ClientId FROM clients ORDER BY 1)"; }
# wait_for <path in the container>: at most 15 s.
wait_for() { ct_for 20 sh -c 'for i in $(seq 300); do [ -e "$0" ] && exit 0; sleep 0.05; done; exit 1' "$1"; }

# root_run <data folder> [PROGRAMDATA]: an administrator's first try, before
# any install: Stendar4 as root in the foreground (root's umask), terminals
# registering themselves, one check-in, stopped.
root_run() {
  local folder=$1 env=${2:+PROGRAMDATA=$2}
  ct sh -c "umask 022; mkdir -p $folder && printf '[Settings]\r\nAutoRegister=1\r\n' > $folder/Stendar4.ini"
  ct sh -c "cd /; umask 022; $env ASAN_OPTIONS=detect_leaks=0 setsid /opt/stendar/Stendar4 >/run/fg.log 2>&1 & echo \$! > /run/fg.pid"
  check "the foreground run answers ping" [ "$(ms_to_ping 8060 15000)" -ge 0 ]
  checkin_ok T1
  check "the foreground run stops" ct sh -c 'kill -TERM $(cat /run/fg.pid);
    for i in $(seq 100); do kill -0 $(cat /run/fg.pid) 2>/dev/null || exit 0; sleep 0.1; done; exit 1'
  mode_is "$folder" "755 root:root"
  mode_is "$folder/clients.abs" "644 root:root"
}
# install_after_root_run <data folder> [PROGRAMDATA]
install_after_root_run() {
  local folder=$1 env=${2:+PROGRAMDATA=$2}
  said=$(ct env $env /opt/stendar/Stendar4 /install 2>&1)
  echo "$said"
  check "installed" grep -q "Service installed successfully" <<<"$said"
  ct systemctl start StendarSrv
  check "it answers ping" [ "$(ms_to_ping 8060 15000)" -ge 0 ]
  checkin_ok T9
  check "the new terminal is in the database" [ "$(terminals_in "$folder/clients.abs")" = "T1 T9" ]
  mode_is "$folder/clients.abs" "660 stendar:stendar"
  for f in "" /Clients /Apps /Uploads /Clients/T1 /Clients/T9; do
    mode_is "$folder$f" "2770 stendar:stendar"
  done
  tree_is_shared "$folder"
  ct systemctl stop StendarSrv
  ct /opt/stendar/Stendar4 /uninstall /silent
}

# Programs the checks run in the container: one holding port 8060, and one
# holding the database open in WAL mode.
holder_py='import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 8060))
s.listen()
open("/run/holder", "w").close()
time.sleep(120)'
held_py=$(
  cat <<'EOT'
import os, sqlite3, sys, time

def wait_for(path):
    for _ in range(400):
        if os.path.exists(path):
            return
        time.sleep(0.05)
    sys.exit("no " + path)

db = sqlite3.connect("file:" + sys.argv[1] + "?mode=rw", uri=True, isolation_level=None)
mode = db.execute("PRAGMA journal_mode").fetchone()[0]
print("journal mode", mode, flush=True)
if mode != "wal":
    sys.exit("not in WAL mode")
db.execute("PRAGMA wal_autocheckpoint=0")
db.execute("CREATE TABLE IF NOT EXISTS held(n)")
db.execute("INSERT INTO held VALUES (1)")
open("/run/held/1", "w").close()
wait_for("/run/held/go")
db.execute("INSERT INTO held VALUES (2)")
print("it sees", db.execute("SELECT group_concat(n) FROM held").fetchone()[0], flush=True)
print("integrity", db.execute("PRAGMA integrity_check").fetchone()[0], flush=True)
db.close()
open("/run/held/2", "w").close()
EOT
)

checks() {
  check "the bind of / is read-only" [ "$(findmnt -n -o VFS-OPTIONS "$root" | cut -d, -f1)" = ro ]
  check "the container's root is writable (an overlay in memory)" ct sh -c 'touch /etc/stendar-test-written'
  check "writes in the container stay out of this machine" test ! -e /etc/stendar-test-written

  # The program lives where the sandbox reaches it; a sanitizer build has no
  # leak check at exit (it would need ptrace, which the system-call filter refuses).
  # (copied through a pipe: the container has its own /tmp, where a build may be).
  ct sh -c 'mkdir -p /opt/stendar && cat > /opt/stendar/Stendar4 && chmod 755 /opt/stendar/Stendar4' <&"$program_fd"
  if [ "$asan" -gt 0 ]; then
    ct sh -c 'mkdir -p /etc/systemd/system/StendarSrv.service.d &&
      printf "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n" > /etc/systemd/system/StendarSrv.service.d/asan.conf'
  fi

  echo "--- a program the sandbox hides is refused"
  ct install -D -m 755 /opt/stendar/Stendar4 /root/bin/Stendar4
  said=$(ct /root/bin/Stendar4 /install 2>&1)
  rc=$?
  echo "$said"
  check "/install from /root ends with status 1" [ "$rc" -eq 1 ]
  check "it says why and what to do" grep -q "Not installed: the program /root/bin/Stendar4 is in a folder the service's sandbox hides (ProtectHome=)" <<<"$said"
  check "no unit written" ct test ! -e /etc/systemd/system/StendarSrv.service

  echo "--- install and start"
  said=$(ct /opt/stendar/Stendar4 /install 2>&1)
  echo "$said"
  check "installed" grep -q "Service installed successfully" <<<"$said"
  check "the account stendar exists" ct id stendar
  ms=$(ct sh -c 't0=$(date +%s%N); systemctl start StendarSrv && echo $((($(date +%s%N) - t0) / 1000000))')
  first=$(ms_to_ping)
  figure "systemctl start returned in ${ms} ms; the first ping was answered ${first} ms after that"
  check "it answers ping" [ "$first" -ge 0 ]
  mp=$(main_pid)
  check "it runs as stendar" [ "$(ct ps -o user= -p "$mp")" = stendar ]
  status=$(ct cat /proc/"$mp"/status)
  check "no capabilities" grep -q "^CapEff:\s*0000000000000000" <<<"$status"
  check "no new privileges" grep -q "^NoNewPrivs:\s*1" <<<"$status"
  check "system-call filter on" grep -q "^Seccomp:\s*2" <<<"$status"
  check "it cannot see /home" [ -z "$(ct nsenter -t "$mp" -m ls -A /home)" ]
  ct touch /tmp/stendar-test-marker
  check "its /tmp is its own" ct nsenter -t "$mp" -m test ! -e /tmp/stendar-test-marker
  limits=$(ct grep "open files" /proc/"$mp"/limits)
  figure "open-file limit of the service: $(awk '{print "soft " $4 ", hard " $5}' <<<"$limits") (the unit asks 65536)"
  figure "systemd-analyze security: $(ct systemd-analyze security StendarSrv --no-pager 2>&1 | grep -o 'Overall exposure level.*')"

  echo "--- requests"
  ct sh -c "printf '[Settings]\r\nAutoRegister=1\r\n' > $data/Stendar4.ini && chown stendar:stendar $data/Stendar4.ini && chmod 660 $data/Stendar4.ini"
  post_is '{"cmd":"ping"}' '{"ok":"1","error":""}'
  post_is '{"cmd":"new","folder":"Stock"}' '"error":""'
  ct runuser -u stendar -- sh -c "printf 'app begin\r\nAppVersion=1.0.0\r\napp end\r\n' > $data/Apps/Stock/APP.qlxxxx"
  post_is '{"cmd":"putcsv","folder":"Stock","filename":"Stock.csv","data":"4006381333931;Pencil HB;120\r\n"}' '"error":""'
  base='"appid":"T1","client":"android","ver":"4.2.5"'
  post_is "{\"cmd\":\"checkin\",$base,\"devicename\":\"Scanner 1\",\"app\":\"Stock\"}" '"status":"ok"'
  post_is "{\"cmd\":\"getapp\",$base}" '"forms":['
  post_is "{\"cmd\":\"csv\",$base,\"filename\":\"Stock.csv\",\"offset\":\"0\"}" '"filechecksum":"'
  post_is "{\"cmd\":\"tbl\",$base,\"filename\":\"Inventory.csv\",\"data\":\"4006381333931;118\r\n\",\"count\":\"1\"}" '"error":""'

  echo "--- a backup while it runs"
  ct sqlite3 "$data/clients.abs" ".backup /root/clients-backup.abs"
  check "the backup holds the terminal" [ "$(ct sqlite3 /root/clients-backup.abs "SELECT count(*) FROM clients WHERE ClientId = 'T1'")" = 1 ]
  post_is '{"cmd":"ping"}' '{"ok":"1","error":""}'

  echo "--- owners and modes"
  mode_is "$data" "2770 stendar:stendar"
  for f in Clients Apps Uploads Clients/T1; do mode_is "$data/$f" "2770 stendar:stendar"; done
  for f in Clients/T1/log.txt clients.abs clients.abs-wal clients.abs-shm; do
    mode_is "$data/$f" "660 stendar:stendar"
  done

  echo "--- SIGKILL: systemd starts it again"
  ct kill -KILL "$mp"
  back=$(ms_to_ping)
  figure "after SIGKILL the service answered ping again in ${back} ms"
  check "restarted" [ "$back" -ge 0 ]
  check "by a new process" [ "$(main_pid)" != "$mp" ]

  echo "--- systemctl stop under load"
  ct sh -c 'for j in $(seq 16); do
      (while [ ! -e /run/stop-load ]; do curl -s -o /dev/null -m 5 -d "{\"cmd\":\"checkin\",\"appid\":\"L$j\",\"client\":\"android\",\"ver\":\"1\"}" http://127.0.0.1:8060/; done) &
    done
    sleep 3; t0=$(date +%s%N); systemctl stop StendarSrv
    echo $((($(date +%s%N) - t0) / 1000000)) > /run/stop-ms; touch /run/stop-load; wait' >/dev/null 2>&1
  stop_ms=$(ct cat /run/stop-ms)
  figure "systemctl stop under load (16 terminals checking in) took ${stop_ms} ms"
  check "stopped within 5 s" [ "${stop_ms:-99999}" -lt 5000 ]
  journal=$(ct journalctl -u StendarSrv -o cat --no-pager)
  check "journal has the start line" grep -q "Listening on port 8060" <<<"$journal"
  check "journal has the stop line" grep -q "^Stopping$" <<<"$journal"
  check "no blocked system call (SIGSYS, status=31)" not grep -qE "SIGSYS|status=31" <<<"$journal"

  echo "--- a port held by another program"
  ct sh -c 'python3 -c "$0" >/dev/null 2>&1 & echo $! > /run/holder.pid' "$holder_py"
  wait_for /run/holder
  ct systemctl start StendarSrv
  # What "Run the server" reads of the unit: its states over 8 s, each change
  # with the milliseconds since the start returned.
  states=$(ct_for 20 sh -c 't0=$(date +%s%N); last=; while :; do
      ms=$((($(date +%s%N) - t0) / 1000000)); [ $ms -gt 8000 ] && break
      s=$(systemctl show -p ActiveState,SubState,Result,ExecMainStatus,NRestarts StendarSrv | sort | tr "\n" " ")
      [ "$s" != "$last" ] && echo "$ms ms: $s"; last=$s; sleep 0.1; done')
  echo "$states"
  told=$(awk '/ActiveState=activating/ && /SubState=auto-restart/ && (/NRestarts=[1-9]/ || /Result=exit-code/)' <<<"$states" | head -n 1)
  figure "port 8060 held: the unit first read as a failed start ${told%%:*} after the start returned"
  check "within 8 s the unit reads activating/auto-restart with NRestarts >= 1 or Result=exit-code" [ -n "$told" ]
  check "never failed for good while the port is held" not grep -q "ActiveState=failed" <<<"$states"
  # The console shows the failed try's own lines, found by its invocation id.
  inv=$(ct systemctl show -p InvocationID --value StendarSrv)
  why=$(ct journalctl --no-pager --quiet --output=cat --lines=5 "_SYSTEMD_INVOCATION_ID=$inv")
  echo "$why"
  check "the journal holds the try's reason under its invocation id" grep -q "Cannot listen on port 8060" <<<"$why"
  ct sh -c 'kill $(cat /run/holder.pid)'
  freed=$(ms_to_ping)
  figure "the port freed, the service answered ping ${freed} ms later (no reset-failed)"
  check "answers within a minute of the port being freed" [ "$freed" -ge 0 -a "$freed" -lt 60000 ]

  echo "--- journal files left by a console user"
  ct useradd -m -G stendar alice
  ct systemctl stop StendarSrv
  ct runuser -u alice -- sh -c "umask 0007; sqlite3 $data/clients.abs 'UPDATE clients SET ClientName = ClientName'" 2>&1
  ct sh -c "ls -l $data | grep clients.abs"
  ct systemctl start StendarSrv
  ms_to_ping >/dev/null
  checkin_ok T2

  # missing_until_restart <appid>: with clients.abs gone (and no program
  # holding its journal any more) a check-in gets the database's error and
  # the old journal is gone; after a restart the terminal checks in.
  missing_until_restart() {
    local a
    a=$(post "{\"cmd\":\"checkin\",\"appid\":\"$1\",\"client\":\"android\",\"ver\":\"4.2.5\"}")
    check "$1: a check-in without the database says so, nothing mixed" \
      grep -q '"error":"unable to open database file' <<<"$a"
    check "$1: the old database's journal is gone" \
      ct test ! -e "$data/clients.abs-wal" -a ! -e "$data/clients.abs-shm"
    ct systemctl restart StendarSrv
    ms_to_ping >/dev/null
    checkin_ok "$1"
  }

  echo "--- clients.abs removed while the service runs (ProcSubset=pid hides /proc/locks)"
  ct rm "$data/clients.abs"
  # A missing database is the answer's error until a start makes a new one.
  missing_until_restart T3
  check "a fresh clients.abs holds the new terminal alone" [ "$(terminals_in "$data/clients.abs")" = T3 ]
  mode_is "$data/clients.abs" "660 stendar:stendar"

  echo "--- clients.abs moved aside while another program holds it open in WAL mode"
  # The other program (a console user's): commits, waits while the file is
  # moved and the service is asked, commits again and ends.
  ct sh -c 'mkdir -m 1777 /run/held && cat > /run/held.py' <<<"$held_py"
  checkin_ok T5
  ct sh -c "runuser -u alice -- sh -c 'umask 0007; exec python3 /run/held.py $data/clients.abs' >/run/held.log 2>&1 &"
  check "the other program committed in WAL mode" wait_for /run/held/1
  ct mv "$data/clients.abs" "$data/clients.old"
  a=$(post '{"cmd":"checkin","appid":"T4","client":"android","ver":"4.2.5"}')
  figure "clients.abs moved aside while another program holds it: a check-in answered ${a:0:200}"
  check "meanwhile the service waits for that program, naming why" \
    grep -q "was replaced or removed while another program still has its journal open" <<<"$a"
  ct touch /run/held/go
  check "the other program committed again and ended" wait_for /run/held/2
  ct cat /run/held.log
  missing_until_restart T4
  check "the other program saw both its commits" ct grep -qx "it sees 1,2" /run/held.log
  check "the old file holds both commits of the other program" [ "$(sql "$data/clients.old" "SELECT group_concat(n) FROM held")" = 1,2 ]
  old=$(terminals_in "$data/clients.old")
  check "the old file holds the terminal checked in before the move, not the one after" \
    [ "${old#T3 }" = T5 ]
  check "the new clients.abs holds the new terminal alone" [ "$(terminals_in "$data/clients.abs")" = T4 ]
  check "the new clients.abs holds nothing of the other program" \
    [ "$(sql "$data/clients.abs" "SELECT count(*) FROM sqlite_master WHERE name = 'held'")" = 0 ]

  echo "--- /uninstall of the running service"
  said=$(ct /opt/stendar/Stendar4 /uninstall 2>&1)
  echo "$said"
  check "uninstalled" grep -q "Service uninstalled successfully" <<<"$said"
  check "no Stendar4 runs" not ct pgrep -x Stendar4
  check "nothing answers on 8060" not ct curl -s -m 2 -d "{}" "$url"
  check "the account stendar is kept" ct id stendar
  check "the data folder is kept" ct test -f "$data/Stendar4.ini" -a -f "$data/Clients/T1/log.txt"

  echo "--- a moved data folder (PROGRAMDATA=/srv/pd)"
  said=$(ct env PROGRAMDATA=/srv/pd /opt/stendar/Stendar4 /install 2>&1)
  echo "$said"
  mode_is /srv/pd/Quillon/Stendar "2770 stendar:stendar"
  ct systemctl start StendarSrv
  moved=$(ms_to_ping)
  check "it answers ping on the moved folder" [ "$moved" -ge 0 ]
  check "its database is there" ct test -e /srv/pd/Quillon/Stendar/clients.abs

  echo "--- a port below 1024 with the README's drop-in"
  lowport=/etc/systemd/system/StendarSrv.service.d/lowport.conf
  dropin=$(awk '/a `Port` below 1024/ { found = 1 } found && /^      \[Service\]$/ { block = 1 }
    block && /^$/ { exit } block { sub(/^      /, ""); print }' <&"$readme_fd")
  echo "$dropin"
  check "the README gives a drop-in for it" grep -q . <<<"$dropin"
  ct sh -c "mkdir -p ${lowport%/*} && cat > $lowport" <<<"$dropin"
  ct runuser -u stendar -- sh -c "printf '[Settings]\r\nPort=80\r\n' > /srv/pd/Quillon/Stendar/Stendar4.ini"
  ct systemctl daemon-reload
  ct systemctl restart StendarSrv
  low=$(ms_to_ping 80 15000)
  figure "with the low-port drop-in, ping on port 80 answered ${low} ms after the restart"
  check "it listens on port 80" [ "$low" -ge 0 ]
  ct rm -f "$lowport" /srv/pd/Quillon/Stendar/Stendar4.ini
  ct systemctl stop StendarSrv
  ct /opt/stendar/Stendar4 /uninstall /silent

  echo "--- /install where useradd is missing"
  ct rm -rf /var/lib/Quillon
  ct userdel -r alice 2>/dev/null
  ct userdel stendar
  ct groupdel stendar 2>/dev/null
  ct mv /usr/sbin/useradd /usr/sbin/useradd.hidden
  for args in "/install" "/install /silent"; do
    ct sh -c "/opt/stendar/Stendar4 $args >/run/out 2>/run/err; echo \$? > /run/rc"
    echo "$args: status $(ct cat /run/rc), standard error: $(ct cat /run/err)"
    check "$args refuses with a non-zero status" [ "$(ct cat /run/rc)" != 0 ]
    check "$args names useradd on standard error" ct grep -q useradd /run/err
    check "$args writes no unit" ct test ! -e /etc/systemd/system/StendarSrv.service
    ct /opt/stendar/Stendar4 /uninstall /silent 2>/dev/null
  done
  ct mv /usr/sbin/useradd.hidden /usr/sbin/useradd

  echo "--- a data folder left by a root run in the foreground, then /install"
  ct rm -rf /var/lib/Quillon
  check "no account stendar yet" not ct id stendar
  root_run "$data"
  install_after_root_run "$data"

  echo "--- the same with PROGRAMDATA=/srv/pd2"
  root_run /srv/pd2/Quillon/Stendar /srv/pd2
  install_after_root_run /srv/pd2/Quillon/Stendar /srv/pd2

  echo "--- the journal of the whole run"
  ct journalctl -u StendarSrv -o short-monotonic --no-pager | tail -n 80

  figure "the whole test took $((($(date +%s%N) - started) / 1000000)) ms"
  echo "$failures failed"
  [ "$failures" -eq 0 ]
}
checks
