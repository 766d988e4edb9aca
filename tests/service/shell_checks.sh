# What the shell tests report with: each check said as "ok: …" or
# "FAILED: …", the failures counted; skip ends a test as skipped (77).
# Sourced.
failures=0
skip() {
  echo "SKIPPED: $*"
  exit 77
}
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
not() { ! "$@"; }
