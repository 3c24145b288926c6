#!/usr/bin/env bash
# Whether the login's answer time tells which accounts exist: the median
# latency of POST /api/v1/auth/login for an unknown e-mail against that for
# an existing account with a wrong password (both answered 401), over one
# keep-alive connection, the two kinds alternating request by request.
# Every request names another identifier, so that the failed-login limit
# (10 per identifier and client address) never answers 429 here. The
# accounts carry a real cost-10 hash made by a registration.
#
#   bench/login_timing.sh
#
# Environment: BENCH_LOGIN_REQUESTS (per kind, default 300; also the number
# of accounts created).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
N=${BENCH_LOGIN_REQUESTS:-300}

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
for tool in curl python3; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup.sh deps --bench)"; exit 1; }
done

bench_pg_start
bench_api_start
BASE="http://127.0.0.1:$BENCH_API_PORT"

say "registering one account and copying its hash to $N accounts"
curl -fs -o /dev/null -X POST -H 'Content-Type: application/json' "$BASE/api/v1/auth/register/customer" \
  -d '{"name":"Bench","username":"timing-0","email":"timing-0@example.com","password":"bench-password",
       "company":{"cnpj":"timing-cnpj","corporate_name":"Bench Buyer"}}'
bench_psql -v n="$N" <<'SQL'
INSERT INTO users (id, company_id, role, name, username, email, password_hash, created_at, updated_at)
SELECT md5('timing' || i)::uuid, u.company_id, 'Customer', 'Bench', 'timing-' || i, 'timing-' || i || '@example.com',
       u.password_hash, now(), now()
FROM users u, generate_series(1, :n) AS i
WHERE u.username = 'timing-0';
SQL

say "measuring $N logins of each kind"
python3 - "$BENCH_API_PORT" "$N" <<'PY'
import http.client, json, statistics, sys, time

port, n = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port)

def login(email, password):
    body = json.dumps({"email": email, "password": password})
    start = time.perf_counter()
    conn.request("POST", "/api/v1/auth/login", body, {"Content-Type": "application/json"})
    resp = conn.getresponse()
    resp.read()
    took = time.perf_counter() - start
    if resp.status != 401:
        sys.exit(f"unexpected status {resp.status} for {email}")
    return took * 1000

# Warm-up: connections of the api's pool, prepared statements.
for i in range(10):
    login(f"warm-{i}@example.com", "x")

unknown, wrong = [], []
for i in range(1, n + 1):
    unknown.append(login(f"nobody-{i}@example.com", "bench-password"))
    wrong.append(login(f"timing-{i}@example.com", "wrong-password"))

def q(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]

mu, mw = statistics.median(unknown), statistics.median(wrong)
print(f"---- results ({n} logins of each kind, one connection)")
print(f"unknown e-mail   median {mu:7.2f} ms   p10 {q(unknown, .1):7.2f}   p90 {q(unknown, .9):7.2f}")
print(f"wrong password   median {mw:7.2f} ms   p10 {q(wrong, .1):7.2f}   p90 {q(wrong, .9):7.2f}")
print(f"difference of the medians {mu - mw:+.2f} ms, ratio unknown / wrong {mu / mw:.3f}")
PY
