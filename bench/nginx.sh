# Sourced by the load runs: nginx as their yardstick, started on a free port
# of 127.0.0.1 with its own configuration and prefix below $work (never the
# system's service). start_nginx ROOT [SERVER_LINES] sets nginx_port and
# nginx_pid; stop_nginx ends it.
command -v nginx >/dev/null || { echo "nginx is missing: scripts/install-deps.sh" >&2; exit 1; }
nginx_pid=

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start_nginx() {
  local prefix="$work/nginx"
  mkdir -p "$prefix/logs" "$prefix/temp"
  nginx_port=$(free_port)
  cat >"$prefix/nginx.conf" <<CONF
user $(id -un);
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 65;
  default_type "text/html; charset=utf-8";
  server {
    listen 127.0.0.1:$nginx_port backlog=1024;
    root $1;
    ${2:-}
  }
}
CONF
  nginx -p "$prefix" -e "$prefix/logs/error.log" -c "$prefix/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
    sleep 0.1
  done
}

stop_nginx() {
  [ -n "$nginx_pid" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}
