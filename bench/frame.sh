#!/usr/bin/env bash
# The HTTP frame: "GET /health" against nginx serving the same two bytes on
# this machine in the same run (target ratio >= 1.0), resident memory after
# 100 000 requests, and with 10 000 idle keep-alive connections open.
#
#   bench/frame.sh            (SECONDS=10 per measurement by default)
source "$(dirname "$0")/lib.sh"

bench_pg_start
bench_api_start

# nginx with as many workers as the api has io threads, answering "ok".
NGINX_PORT=$(free_port)
mkdir -p "$BENCH_TMP/nginx"
cat >"$BENCH_TMP/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $BENCH_TMP/nginx/nginx.pid;
error_log $BENCH_TMP/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /health { default_type text/plain; return 200 "ok"; }
  }
}
CONF
nginx -c "$BENCH_TMP/nginx/nginx.conf" -g 'daemon off;' &
BENCH_PIDS+=($!)
sleep 0.5

say "warming up"
wrk -t2 -c64 -d2s "http://127.0.0.1:$BENCH_API_PORT/health" >/dev/null
wrk -t2 -c64 -d2s "http://127.0.0.1:$NGINX_PORT/health" >/dev/null

# Alternating rounds, medians: the machine's speed drifts between runs.
api_all=() nginx_all=()
for _ in $(seq 1 "$ROUNDS"); do
  api_all+=("$(wrk_rps "http://127.0.0.1:$BENCH_API_PORT/health" 64 "$SECS")")
  nginx_all+=("$(wrk_rps "http://127.0.0.1:$NGINX_PORT/health" 64 "$SECS")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
api_rps=$(median "${api_all[@]}")
nginx_rps=$(median "${nginx_all[@]}")
say "GET /health, 64 connections, $ROUNDS alternating rounds of ${SECS}s: api ${api_all[*]} req/s, nginx ${nginx_all[*]} req/s"
say "medians: api $api_rps req/s, nginx $nginx_rps req/s, ratio $(ratio "$api_rps" "$nginx_rps") (target >= 1.0)"

# Resident memory after 100 000 requests on a fresh process.
kill "$BENCH_API_PID"; wait "$BENCH_API_PID" 2>/dev/null || true
bench_api_start
python3 "$(dirname "$0")/requests.py" "$BENCH_API_PORT" 100000 /health
say "resident memory after 100 000 requests: $(rss_mib "$BENCH_API_PID") MiB (target <= 15)"

# 10 000 idle keep-alive connections, then one more request must still be answered.
python3 "$(dirname "$0")/idle_conns.py" "$BENCH_API_PORT" 10000 "$BENCH_API_PID"
