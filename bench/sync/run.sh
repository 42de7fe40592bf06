#!/usr/bin/env bash
# Called by scripts/bench.sh with the release build folder; more arguments go to sync_bench
# (figure names, rounds=N). Serves the generated packs with an nginx of our own on a free
# loopback port, with its config, logs and temporary files in the build folder, and stops it at
# the end. Works as root and as an ordinary user.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
data=$build/sync-bench
prefix=$data/nginx
mkdir -p "$prefix/logs" "$prefix/tmp" "$data/www"
conf=$prefix/nginx.conf

# Loopback needs no proxy; neither side may use one.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

nginx_cmd() { nginx -p "$prefix/" -c "$conf" -e "$prefix/logs/error.log" "$@"; }

stop_nginx() {
  [ -f "$prefix/nginx.pid" ] || return 0
  local pid
  pid=$(cat "$prefix/nginx.pid")
  nginx_cmd -s stop 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}

write_conf() {
  local user_line=""
  # As root the workers would otherwise drop to an unprivileged user that may not read the build folder.
  [ "$(id -u)" -ne 0 ] || user_line="user root root;"
  cat > "$conf" <<CONF
$user_line
worker_processes 4;
pid $prefix/nginx.pid;
lock_file $prefix/nginx.lock;
error_log $prefix/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  server {
    listen 127.0.0.1:$1;
    root $data/www;
  }
}
CONF
}

stop_nginx  # one left behind by an interrupted run
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  write_conf "$candidate"
  if nginx_cmd 2>>"$prefix/logs/start.log"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "nginx did not start; see $prefix/logs" >&2; exit 1; }
trap stop_nginx EXIT

echo "prepare runs (app::run_prepare) and the Java and profile steps beside curl, sha512sum and unzip on the same files, interleaved; nginx on 127.0.0.1:$port"
"$build/bench/sync/sync_bench" "$data" "$port" "$@"
