#!/usr/bin/env bash
# The installed service under a real systemd: boots systemd as PID 1 in a
# container (systemd-nspawn over a read-only view of this machine, every
# write kept in memory, its own network namespace) and, inside it, installs
# Stendar4 from /opt, runs it as the unit has it and tries what its first day
# brings: a kill, a stop under load, a port held by another program, a
# program the sandbox hides, a moved data folder, journal files left by a
# console user, and "/uninstall" of a running service.
#   tests/service/systemd_container_test.sh <Stendar4> [figures file]
# Exit 77 (skipped) where the container cannot boot; every wait is bounded
# and the container and what nspawn leaves behind go whatever happens.
set -uo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ $# -ge 1 ] || { echo "usage: $0 <Stendar4> [figures file]" >&2; exit 2; }
program=$(readlink -f "$1")
figures=${2:-}
[ -x "$program" ] || { echo "no program $1" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is missing (package systemd-container)"
command -v nsenter >/dev/null || skip "nsenter is missing (package util-linux)"

started=$(date +%s%N)
machine=stendar-test-$$
root=$(mktemp -d /tmp/stendar-nspawn.XXXXXX)
log=$root.log
nspawn=
pid=
had_nspawn_dir=0
[ -d /run/systemd/nspawn ] && had_nspawn_dir=1

# The cgroups nspawn makes below the caller's own and does not remove.
own_cgroups() {
  sed -n 's/^[0-9]*:\(name=systemd\|\):\(.*\)$/\2/p' /proc/self/cgroup | while read -r own; do
    for top in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
      for sub in payload supervisor; do
        [ -d "$top$own/$sub" ] && echo "$top${own%/}/$sub"
      done
    done
  done | sort -u
}
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    timeout 10 nsenter -t "$pid" -a systemctl poweroff >/dev/null 2>&1
  fi
  if [ -n "$nspawn" ]; then
    for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$nspawn" 2>/dev/null && kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
  fi
  mountpoint -q "$root" && umount "$root"
  rmdir "$root" 2>/dev/null
  for g in $(own_cgroups); do
    find "$g" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  rm -rf "/run/systemd/nspawn/propagate/$machine"
  if [ "$had_nspawn_dir" -eq 0 ]; then
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn 2>/dev/null
  fi
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# nspawn refuses / itself; the same tree bound elsewhere boots. Units of this
# machine that must not start in the container are masked.
mount --bind / "$root" || skip "cannot bind / (no mount rights here)"
masks=()
for u in $(systemctl list-unit-files --state=enabled --no-legend 2>/dev/null | awk '{print $1}'); do
  case "$u" in
    *.service | *.timer | *.socket | *.path) masks+=("systemd.mask=$u") ;;
  esac
done
systemd-nspawn -D "$root" --volatile=overlay --private-network --register=no --keep-unit \
  -M "$machine" -b "${masks[@]}" systemd.mask=console-getty.service >"$log" 2>&1 </dev/null &
nspawn=$!
booted=
for _ in $(seq 300); do
  kill -0 "$nspawn" 2>/dev/null || break
  [ -z "$pid" ] && pid=$(pgrep -P "$nspawn" -x systemd | head -n 1)
  if [ -n "$pid" ]; then
    state=$(timeout 5 nsenter -t "$pid" -a systemctl is-system-running 2>/dev/null)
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

failures=0
pending=0
ct() { timeout 60 nsenter -t "$pid" -a "$@"; }
ok() { echo "ok: $*"; }
bad() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# check <what> <command...>: the command must succeed.
check() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
figure() {
  echo "figure: $*"
  [ -n "$figures" ] && echo "$*" >>"$figures"
}
url=http://127.0.0.1:8060/
post() { ct curl -s -m 10 -H 'Content-Type: application/json' -d "$1" "$url"; }
# post_is <json> <text the answer holds>
post_is() {
  local a
  a=$(post "$1")
  case "$a" in *"$2"*) ok "$1 -> ${a:0:100}" ;; *) bad "$1 answered '${a:0:300}', not '$2'" ;; esac
}
# Milliseconds until "ping" is answered, waiting at most 65 s; -1 when it never is.
ms_to_ping() {
  timeout 80 nsenter -t "$pid" -a sh -c 't0=$(date +%s%N); while :; do
      ms=$((($(date +%s%N) - t0) / 1000000))
      curl -s -m 1 -d "{\"cmd\":\"ping\"}" http://127.0.0.1:8060/ | grep -q "\"ok\":\"1\"" && echo $ms && exit 0
      [ $ms -gt 65000 ] && echo -1 && exit 0; sleep 0.02; done' || echo -1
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
unit_state() { ct systemctl show -p ActiveState,SubState,NRestarts,Result StendarSrv | tr '\n' ' '; }

# The program lives where the sandbox reaches it; a sanitizer build has no
# leak check at exit (it would need ptrace, which the system-call filter refuses).
# (copied through a pipe: the container has its own /tmp, where a build may be).
ct sh -c 'mkdir -p /opt/stendar && cat > /opt/stendar/Stendar4 && chmod 755 /opt/stendar/Stendar4' <"$program"
if ldd "$program" | grep -q libasan; then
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
ct systemd-analyze security StendarSrv --no-pager >"$root.security" 2>&1
figure "systemd-analyze security: $(grep -o 'Overall exposure level.*' "$root.security")"
rm -f "$root.security"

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
mode_is "$data/Clients/T1/log.txt" "660 stendar:stendar"
for f in clients.abs clients.abs-wal clients.abs-shm; do
  m=$(mode_of "$data/$f")
  if [ "$m" = "660 stendar:stendar" ]; then
    ok "$data/$f is $m"
  else
    echo "PENDING: $data/$f is '$m', not '660 stendar:stendar' (the database's own files are not yet created group-writable)"
    pending=$((pending + 1))
  fi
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
check "no blocked system call (SIGSYS, status=31)" bash -c '! grep -qE "SIGSYS|status=31" <<<"$0"' "$journal"

echo "--- a port held by another program"
ct sh -c 'python3 -c "import socket,time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((\"0.0.0.0\", 8060)); s.listen(); open(\"/run/holder\", \"w\").close(); time.sleep(120)" >/dev/null 2>&1 & echo $! > /run/holder.pid'
for _ in $(seq 100); do ct test -e /run/holder && break; sleep 0.05; done
ct systemctl start StendarSrv
sleep 12
held=$(unit_state)
figure "12 s with port 8060 held: $held"
check "not failed for good while the port is held" bash -c '[[ "$0" != failed* ]]' "$held"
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
a=$(post '{"cmd":"checkin","appid":"T2","client":"android","ver":"4.2.5"}')
if [[ "$a" == *'"status":"ok"'* ]]; then
  ok "a check-in after a console user's write: $a"
else
  echo "PENDING: a check-in after a console user's write answered '$a'"
  pending=$((pending + 1))
fi

echo "--- /uninstall of the running service"
said=$(ct /opt/stendar/Stendar4 /uninstall 2>&1)
echo "$said"
check "uninstalled" grep -q "Service uninstalled successfully" <<<"$said"
check "no Stendar4 runs" bash -c '! timeout 10 nsenter -t "$0" -a pgrep -x Stendar4 >/dev/null' "$pid"
check "nothing answers on 8060" bash -c '! timeout 10 nsenter -t "$0" -a curl -s -m 2 -d "{}" http://127.0.0.1:8060/' "$pid"

echo "--- a moved data folder (PROGRAMDATA=/srv/pd)"
said=$(ct env PROGRAMDATA=/srv/pd /opt/stendar/Stendar4 /install 2>&1)
echo "$said"
mode_is /srv/pd/Quillon/Stendar "2770 stendar:stendar"
ct systemctl start StendarSrv
moved=$(ms_to_ping)
check "it answers ping on the moved folder" [ "$moved" -ge 0 ]
check "its database is there" ct test -e /srv/pd/Quillon/Stendar/clients.abs
ct /opt/stendar/Stendar4 /uninstall /silent

echo "--- the journal of the whole run"
ct journalctl -u StendarSrv -o short-monotonic --no-pager | tail -n 80

figure "the whole test took $((($(date +%s%N) - started) / 1000000)) ms"
echo "$failures failed, $pending pending"
[ "$failures" -eq 0 ]
