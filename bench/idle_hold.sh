#!/usr/bin/env bash
# Idle keep-alive connections against the connection cap: holds COUNT
# (default 20 000) connections that each sent one request and then stay idle,
# and meanwhile measures GET /health and a database read (GET
# /api/v1/companies, 50 companies) on new connections, the api's resident
# memory and its open descriptors. The api runs with the hard open file limit
# of this machine (or BENCH_NOFILE); beyond its cap (that limit less 128) it
# closes the connections idle the longest.
#
#   bench/idle_hold.sh [COUNT]
source "$(dirname "$0")/lib.sh"

COUNT=${1:-20000}
bench_pg_start
if [[ -n ${BENCH_NOFILE:-} ]]; then
  BENCH_API_WRAPPER=(prlimit "--nofile=$BENCH_NOFILE:$BENCH_NOFILE" --)
fi
bench_api_start
bench_psql -c "INSERT INTO companies (id, cnpj, corporate_name, license_number, city, state, created_at, updated_at)
  SELECT md5('company' || i)::uuid, lpad(i::text, 14, '0'), 'Company ' || i, 'L' || i, 'Recife', 'PE', now(), now()
  FROM generate_series(1, 50) AS i"
say "api open file limit: $(awk '/Max open files/ {print $4 " (soft), " $5 " (hard)"}' "/proc/$BENCH_API_PID/limits")"
python3 "$(dirname "$0")/idle_hold.py" "$BENCH_API_PORT" "$COUNT" "$BENCH_API_PID"
