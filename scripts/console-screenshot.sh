#!/bin/sh
# Takes docs/console.png: the console (release build) on sample data, under Xvfb.
#   scripts/console-screenshot.sh [path of Varnek4]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/console/Varnek4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/Quillon/Stendar
mkdir -p "$data/Clients/TRM-0007" "$work/run"
chmod 700 "$work/run"

day() { date -d "$1 days ago" '+%Y-%m-%d %H:%M:%S'; }
sqlite3 "$data/clients.abs" <<SQL
PRAGMA journal_mode=WAL;
CREATE TABLE clients (Id INTEGER PRIMARY KEY AUTOINCREMENT, ClientId TEXT, ClientType TEXT,
  ClientName TEXT, ClientGroup TEXT, ClientVersion TEXT, ClientQlx TEXT, LastContact TEXT,
  ClientMsg TEXT, AppPath TEXT, ToTerminalPath TEXT, FromTerminalPath TEXT, Status INTEGER,
  Uploads TEXT);
INSERT INTO clients (ClientId, ClientType, ClientName, ClientGroup, ClientVersion, LastContact,
  ClientMsg, AppPath, ToTerminalPath, FromTerminalPath, Status) VALUES
 ('TRM-0007', 'android', 'Assembly - scanner 1', 'Warehouse', '4.2.5', '$(day 0)', 'ready', 'Stock', '/sdcard/in/', '/sdcard/out/', 0),
 ('TRM-0011', 'android', 'Warehouse A - scanner 2', 'Warehouse', '4.2.5', '$(day 0)', 'ready', 'Stock', '/sdcard/in/', '/sdcard/out/', 1),
 ('TRM-0019', 'iOS', 'Sales - tablet 3', 'Sales', '4.2.1', '$(day 2)', '', 'Orders', '', '', 3),
 ('TRM-0023', 'win', 'Office PC', 'Office', '4.1.0', '$(day 5)', 'updated', 'Inventory', 'C:/Quillon/in/', 'C:/Quillon/out/', 2),
 ('TRM-0031', 'CE', 'Forklift 2', 'Warehouse', '3.9.8', '$(day 75)', 'battery low', 'Stock', '', '', 0),
 ('TRM-0032', 'WP', 'Delivery van 5', 'Delivery', '4.0.2', '$(day 14)', '', 'Delivery', '', '', 0),
 ('TRM-0040', 'android', 'Delivery van 7', 'Delivery', '4.2.5', '$(day 1)', 'ready', 'Delivery', '', '', 0),
 ('TRM-0044', 'android', '', '', '4.2.5', '$(day 0)', '', '', '', '', 0),
 (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
SQL
{
  for t in 09:12:04 09:12:05 09:40:31 10:02:17 10:02:18 10:15:44; do
    printf '%s %s: Checkin, client version 4.2.5\r\n' "$(date '+%Y-%m-%d')" "$t"
  done
  printf '%s 10:15:45: Sent table Stock.csv (1 824 lines)\r\n' "$(date '+%Y-%m-%d')"
  printf '%s 10:16:02: Received 12 records for Inventory.csv\r\n' "$(date '+%Y-%m-%d')"
} > "$data/Clients/TRM-0007/log.txt"

# The info bar shows the service's state: a systemctl stand-in reports it stopped.
printf '{"units":{"StendarSrv.service":{"ActiveState":"inactive","SubState":"dead","UnitFileState":"enabled","Description":"Quillon Stendar"}}}' > "$work/units.json"

c++ -std=c++20 -fPIC "$root/scripts/screengrab.cpp" $(pkg-config --cflags --libs Qt6Gui) \
  -o "$work/screengrab"
mkdir -p "$root/docs"
PROGRAMDATA=$work XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb \
  STENDAR_SYSTEMCTL=$root/tests/fixtures/systemctl/systemctl FAKE_SYSTEMCTL_STATE=$work/units.json \
  xvfb-run -a -s "-screen 0 1126x652x24" sh -c "
    '$bin' & pid=\$!
    sleep 4
    '$work/screengrab' '$root/docs/console.png'
    kill \$pid"
echo "docs/console.png written"
