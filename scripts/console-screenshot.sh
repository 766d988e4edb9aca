#!/bin/sh
# Takes docs/console.png from a real run: the release Stendar4 on a fresh data
# folder, terminals checking in and exchanging tables through the protocol
# (curl), then the release Varnek4 on the same folder under Xvfb. Then, on a
# 1600 x 1000 Xvfb screen with the openbox window manager, the console's other
# states, driven with xdotool, into <build>/screenshots/: the info bar without
# systemd, a start under way, the settings dialog with an error, the about box
# with a new version and with a failed download.
#   scripts/console-screenshot.sh [build folder, default build/release]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
work=$(mktemp -d /tmp/demo.XXXX)
service= xvfb= wm= web= varnek=
stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$varnek"
  stop "$web"
  stop "$wm"
  stop "$xvfb"
  stop "$service"
  rm -rf "$work"
}
trap cleanup EXIT
data=$work/Quillon/Stendar
mkdir -p "$data" "$work/run"
chmod 700 "$work/run"

# The settings a saved settings dialog would leave: a free port, self-registration.
port=$((20000 + $$ % 20000))
printf '[Settings]\r\nPort=%s\r\nAutoRegister=1\r\n' "$port" > "$data/Stendar4.ini"

PROGRAMDATA=$work "$build/bin/Stendar4" > "$work/service.out" 2>&1 &
service=$!
url=http://127.0.0.1:$port/
send() { curl -s -H 'Content-Type: application/json' -d "$1" "$url"; echo; }
for i in $(seq 50); do
  send '{"cmd":"ping"}' 2>/dev/null | grep -q '"ok":"1"' && break
  sleep 0.2
done

# Publish an app with a table, as the designer would.
send '{"cmd":"new","folder":"Stock"}'
send '{"cmd":"putcsv","folder":"Stock","filename":"Stock.csv","data":"4006381333931;Pencil HB;120\r\n4006381333948;Eraser;64\r\n5901234123457;Notebook A5;38\r\n"}'
send '{"cmd":"new","folder":"Orders"}'

# Terminals check in (and register themselves), fetch the table, confirm it,
# send counted records and log out, each as its app does.
terminal() { # appid client version name app
  send "{\"cmd\":\"checkin\",\"appid\":\"$1\",\"client\":\"$2\",\"ver\":\"$3\",\"devicename\":\"$4\",\"app\":\"$5\",\"msg\":\"ready\"}"
}
session() { # appid client version
  base="\"appid\":\"$1\",\"client\":\"$2\",\"ver\":\"$3\""
  send "{\"cmd\":\"status\",$base}"
  sum=$(send "{\"cmd\":\"csv\",$base,\"filename\":\"Stock.csv\",\"offset\":\"0\"}" |
    sed -n 's/.*"filechecksum":"\([^"]*\)".*/\1/p')
  send "{\"cmd\":\"crc\",$base,\"filename\":\"Stock.csv\",\"filechecksum\":\"$sum\"}"
  send "{\"cmd\":\"tbl\",$base,\"filename\":\"Inventory.csv\",\"data\":\"4006381333931;118\r\n5901234123457;40\r\n\",\"count\":\"2\"}"
}
terminal TRM-0007 android 4.2.5 "Assembly - scanner 1" Stock
terminal TRM-0011 android 4.2.5 "Warehouse A - scanner 2" Stock
terminal TRM-0019 iOS 4.2.1 "Sales - tablet 3" Orders
terminal TRM-0023 win 4.1.0 "Office PC" Stock
terminal TRM-0031 CE 3.9.8 "Forklift 2" Stock
terminal TRM-0040 android 4.2.5 "Delivery van 7" Orders
session TRM-0011 android 4.2.5
send '{"cmd":"release","appid":"TRM-0011","client":"android","ver":"4.2.5"}'
session TRM-0007 android 4.2.5
sleep 1
session TRM-0007 android 4.2.5
send '{"cmd":"status","appid":"TRM-0019","client":"iOS","ver":"4.2.1"}'

c++ -std=c++20 -fPIC "$root/scripts/screengrab.cpp" $(pkg-config --cflags --libs Qt6Gui) \
  -o "$work/screengrab"
mkdir -p "$root/docs"
# The info bar shows the service's state: the service runs here in the foreground,
# not under systemd, so a systemctl stand-in reports the unit running.
printf '{"units":{"StendarSrv.service":{"ActiveState":"active","SubState":"running","UnitFileState":"enabled","Description":"Quillon Stendar"}}}' > "$work/units.json"
# The window fills the screen, the log pane taller: as a closed console leaves them.
printf '[FormPlacement]\r\nVarnekForm=0|0|1399|719|0\r\n[Saved]\r\nLogHeight=250\r\n' > "$data/Varnek4.ini"
PROGRAMDATA=$work XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb \
  STENDAR_SYSTEMCTL=$root/tests/fixtures/systemctl/systemctl FAKE_SYSTEMCTL_STATE=$work/units.json \
  xvfb-run -a -s "-screen 0 1400x720x24" sh -c "
    '$build/bin/Varnek4' & pid=\$!
    sleep 4
    '$work/screengrab' '$root/docs/console.png'
    kill \$pid"
echo "docs/console.png written"

# --- the console's other states ---------------------------------------------------
shots=$build/screenshots
mkdir -p "$shots"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.out" &
xvfb=$!
for i in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox > "$work/openbox.out" 2>&1 &
wm=$!
sleep 1

# The maker's web site: a newer version is published, its archive is not there.
mkdir -p "$work/site/files"
printf '<p>Stendar (9.1.0) is out</p>' > "$work/site/files/stendar.htm"
python3 "$root/tests/fixtures/http/serve.py" "$work/site" > "$work/web.out" &
web=$!
for i in $(seq 50); do [ -s "$work/web.out" ] && break; sleep 0.1; done
# The window at its default size; the about box asks the local site.
printf '[Saved]\r\nLogHeight=250\r\nVersionServer=http://127.0.0.1:%s\r\n' \
  "$(head -1 "$work/web.out")" > "$data/Varnek4.ini"

# Starts the console with a systemctl stand-in in the given state and waits
# until its window is shown and the state checked.
console() {
  printf '%s' "$1" > "$work/units.json"
  PROGRAMDATA=$work XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb \
    STENDAR_SYSTEMCTL=$root/tests/fixtures/systemctl/systemctl \
    FAKE_SYSTEMCTL_STATE=$work/units.json "$build/bin/Varnek4" > "$work/varnek.out" 2>&1 &
  varnek=$!
  window=$(xdotool search --sync --onlyvisible --name '^Varnek 4$' | head -1)
  sleep 2
}
# Clicks at x y of a window (the console's by default), then waits.
click() { xdotool mousemove --window "${4:-$window}" "$1" "$2" click 1; sleep "${3:-1}"; }
grab() { "$work/screengrab" "$shots/$1"; echo "screenshots/$1"; }

# Without systemd: systemctl's two-line reason, whole.
console '{"Broken": "System has not been booted with systemd as init system (PID 1). Can'"'"'t operate.\nFailed to connect to bus: Host is down"}'
grab info-bar-no-systemd.png
stop "$varnek"

# A start that hangs: the bar says what is under way; the window stays usable.
console '{"units":{"StendarSrv.service":{"ActiveState":"inactive","SubState":"dead","UnitFileState":"enabled","Description":"Quillon Stendar","Mode":"hang"}}}'
click 200 54  # "Run the server"
click 300 139 1  # the third row of the grid, selected at once
grab start-under-way.png

# Settings with a port that is not a number: the dialog stays open, the field marked.
click 19 19  # Settings
xdotool key ctrl+a type 80a
xdotool key Return
sleep 1
grab settings-error.png
xdotool key Return
sleep 0.3
xdotool key Escape
sleep 0.5

# The about box: a newer version is published.
click 344 19 3  # Info
grab about-new-version.png
about=$(xdotool search --onlyvisible --name '^About Quillon$' | head -1)
click 160 68 1.5 "$about"  # the download link: the save dialog
xdotool type "$work/StendarSetup.zip"
xdotool key Return
sleep 3
grab about-download-failed.png
stop "$varnek"
