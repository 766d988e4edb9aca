# Sourced by the load scripts.
# run_stendar <program> <PROGRAMDATA> <stderr file>: starts the server in the
# background (the caller writes its Stendar4.ini, with Port=0 so it picks a
# free port and names it on standard error), waits until it listens and
# sets pid and port.
run_stendar() {
  PROGRAMDATA="$2" "$1" 2>"$3" &
  pid=$!
  for _ in $(seq 100); do grep -q "Listening on port" "$3" && break; sleep 0.1; done
  port=$(sed -n 's/^Listening on port \([0-9]*\).*/\1/p' "$3")
  [ -n "$port" ] || { cat "$3" >&2; exit 1; }
}
