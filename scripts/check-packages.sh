#!/usr/bin/env bash
# Checks that scripts/packages.txt installs everything a fresh machine needs:
# every system header the build compiled against (the build's own dependency
# records) and every program the build, the tests and the scripts start must
# come from a listed package, from a package a listed one pulls in, or from an
# essential package. Names each missing package and fails when one is missing.
#   scripts/check-packages.sh [build folder, default build/test] [package list]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
list=${2:-$root/scripts/packages.txt}

# The programs the build, tests, benchmarks and scripts start (beside the
# interpreters named by the project's own scripts' first lines).
programs=(
  cmake ninja c++ cpp git ccache clang++ pkg-config
  x86_64-w64-mingw32-windres x86_64-w64-mingw32-as x86_64-w64-mingw32-ld
  i686-w64-mingw32-windres i686-w64-mingw32-as i686-w64-mingw32-ld
  python3 sqlite3 curl Xvfb xvfb-run openbox xdotool awk
  systemd-nspawn systemctl nsenter useradd runuser mountpoint pgrep ldd
)

[ -f "$build/build.ninja" ] || { echo "No build in $build: build it first" >&2; exit 2; }
[ -f "$list" ] || { echo "No package list $list" >&2; exit 2; }

# Everything the list installs: its packages, what they pull in, and the
# packages every Debian system has.
have=$(
  grep -v '^\s*$' "$list" | xargs apt-cache depends --recurse --no-recommends --no-suggests \
    --no-conflicts --no-breaks --no-replaces --no-enhances 2>/dev/null | grep -v '^ \|<' || true
  grep -v '^\s*$' "$list"
  dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }'
)
have=$(printf '%s\n' "$have" | sed 's/:.*//' | sort -u)

# The files to account for: headers, then programs as a fresh machine finds them.
system_path=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin
files=$(ninja -C "$build" -t deps | sed -n 's/^ \+\(\/usr\/.*\)$/\1/p' | sort -u)
# add_program <program>: the file it runs joins the files, or it is said missing.
add_program() {
  local f
  if f=$(PATH=$system_path command -v "$1" 2>/dev/null); then
    files+=$'\n'$(readlink -f "$f")
  else
    echo "Program $1 is not installed: add its package to $list"
    fail=1
  fi
}
for p in "${programs[@]}"; do add_program "$p"; done
for s in $(cd "$root" && git ls-files scripts tests bench .ci); do
  first=$(head -c 200 "$root/$s" | head -n 1)
  case "$first" in
    '#!/usr/bin/env '*) add_program "${first#\#!/usr/bin/env }" ;;
    '#!/'*) f=${first#\#!} && add_program "${f%% *}" ;;
  esac
done

# Each file's owners ("a, b: /path"): one of them installed by the list will
# do. dpkg knows some files only by their place before /usr was merged.
owners() { xargs -r dpkg -S 2>/dev/null | grep -v '^diversion' || true; }
paths() { printf '%s\n' "$1" | sed 's/^.*: //' | sort -u; }
files=$(printf '%s\n' "$files" | grep -v '^$' | sort -u)
found=$(printf '%s\n' "$files" | owners)
left=$(comm -23 <(printf '%s\n' "$files") <(paths "$found"))
more=$(printf '%s\n' "$left" | sed 's#^/usr/#/#' | grep -v '^$' | owners)
known=$(paths "$more")
unowned=$(printf '%s\n' "$left" | grep -v '^$' | while read -r f; do
  grep -qxF "${f#/usr}" <<<"$known" || echo "$f"
done)
missing=$(printf '%s\n%s\n' "$found" "$more" | grep -v '^$' | awk -F': ' -v have="$have" '
  BEGIN { n = split(have, h, "\n"); for (i = 1; i <= n; i++) ok[h[i]] = 1 }
  { m = split($1, pk, ", "); hit = 0
    for (i = 1; i <= m; i++) { sub(/:.*/, "", pk[i]); if (pk[i] in ok) hit = 1 }
    if (!hit && !(pk[1] in said)) { said[pk[1]] = 1; print pk[1] " (" $2 ")" } }')

status=${fail:-0}
if [ -n "$missing" ]; then
  echo "Packages the build or the tests use that $list does not install:"
  printf '%s\n' "$missing" | sed 's/^/  /'
  status=1
fi
if [ -n "$unowned" ]; then
  echo "Files the build or the tests use that no Debian package installs:"
  printf '%s\n' "$unowned" | sed 's/^/  /'
  status=1
fi
[ "$status" -eq 0 ] && echo "Every header and program the build and the tests use comes from $list."
exit "$status"
