#!/usr/bin/env bash
# Shared pieces of the benchmarks: a Release build, a throwaway PostgreSQL
# cluster, the api on a free port, and small measuring helpers. Sourced.
set -euo pipefail

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$BENCH_ROOT/scripts/setup.sh" release --bench >&2
# shellcheck source=scripts/pg.sh
source "$BENCH_ROOT/scripts/pg.sh"
BENCH_API="$BENCH_ROOT/build/release/api"
BENCH_PIDS=()
BENCH_TMP=$(mktemp -d /tmp/kestrova-bench.XXXXXX)

bench_cleanup() {
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  kestrova_pg_test_stop || true
  rm -rf "$BENCH_TMP"
}
trap bench_cleanup EXIT
trap 'exit 130' INT

say() { echo "bench: $*" >&2; }

# A free TCP port on 127.0.0.1.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Starts the throwaway cluster; sets BENCH_PG_PORT and BENCH_DB_URL (database kestrova).
bench_pg_start() {
  kestrova_pg_test_start
  BENCH_PG_PORT=$KESTROVA_PG_RUNNING_PORT
  kestrova_pg_createdb "$BENCH_PG_PORT" kestrova
  BENCH_DB_URL=$(kestrova_pg_url "$BENCH_PG_PORT")
}

# bench_psql SQL...: runs SQL on the kestrova database.
bench_psql() {
  _kpg_psql "$BENCH_PG_PORT" -d kestrova -v ON_ERROR_STOP=1 -q "$@"
}

# Starts the api with extra environment (KEY=VALUE...); sets BENCH_API_PORT and BENCH_API_PID.
bench_api_start() {
  BENCH_API_PORT=$(free_port)
  (cd "$BENCH_TMP" && exec env -i PATH="$PATH" TZ="${TZ:-UTC}" DATABASE_URL="$BENCH_DB_URL" \
    JWT_SECRET=bench-secret BACKEND_PORT="$BENCH_API_PORT" "$@" "$BENCH_API" 2>"$BENCH_TMP/api.log") &
  BENCH_API_PID=$!
  BENCH_PIDS+=("$BENCH_API_PID")
  for _ in $(seq 1 200); do
    if grep -q "starting " "$BENCH_TMP/api.log" 2>/dev/null && curl -fs "http://127.0.0.1:$BENCH_API_PORT/health" >/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  say "api did not start:"; cat "$BENCH_TMP/api.log" >&2; return 1
}

# Resident memory of a process in MiB.
rss_mib() {
  awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$1/status"
}

# wrk_rps URL CONNECTIONS SECONDS [wrk args...]: prints requests per second.
wrk_rps() {
  local url=$1 conns=$2 secs=$3
  shift 3
  wrk -t2 -c"$conns" -d"${secs}s" --latency "$@" "$url" | tee -a "$BENCH_TMP/wrk.log" | awk '/Requests\/sec/ {print $2}'
}

ratio() { python3 -c "print(f'{float($1)/float($2):.2f}')"; }
