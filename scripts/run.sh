#!/usr/bin/env bash
# Builds Kestrova and runs the api in the foreground, from the work tree root.
# `scripts/run.sh legacy` runs the earlier build, api-legacy, instead: it
# reads no .env file and, on the development cluster, uses its own database
# kestrova_legacy.
#
# Without DATABASE_URL (in the environment or in ./.env) a private PostgreSQL
# cluster in .data/ is started for it and stopped again when the api ends; its
# data stays for the next run. Without JWT_SECRET a development secret is made
# once and kept in .data/jwt_secret. Ctrl-C (or SIGTERM to this script) stops
# the api gracefully, then the cluster.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/scripts/setup.sh" release
cd "$ROOT"
program=api
[[ ${1:-} == legacy ]] && program=api-legacy
API="$ROOT/build/release/$program"

# Succeeds when ./.env gives KEY a non-empty value (api-legacy reads no .env).
dotenv_sets() {
  [[ $program == api && -f .env ]] && grep -Eq "^[[:space:]]*(export[[:space:]]+)?$1[[:space:]]*=[[:space:]]*[^[:space:]#]" .env
}

if [[ -z "${JWT_SECRET:-}" ]] && ! dotenv_sets JWT_SECRET; then
  secret_file="$ROOT/.data/jwt_secret"
  if [[ ! -s "$secret_file" ]]; then
    mkdir -p "$ROOT/.data"
    (umask 077 && head -c 48 /dev/urandom | base64 -w0 >"$secret_file")
    echo "run: made a development JWT secret in .data/jwt_secret" >&2
  fi
  chmod 600 "$secret_file"
  JWT_SECRET=$(cat "$secret_file")
  export JWT_SECRET
fi

if [[ -n "${DATABASE_URL:-}" ]] || dotenv_sets DATABASE_URL; then
  exec "$API"
fi

# shellcheck source=scripts/pg.sh
source "$ROOT/scripts/pg.sh"
pg_dir=$(kestrova_pg_dev_dir)
started_cluster=0
kestrova_pg_running "$pg_dir" || started_cluster=1
kestrova_pg_dev_start
if [[ $program == api-legacy ]]; then
  # The earlier build keeps its own, smaller schema.
  kestrova_pg_createdb "$KESTROVA_PG_RUNNING_PORT" kestrova_legacy
  DATABASE_URL=$(kestrova_pg_url "$KESTROVA_PG_RUNNING_PORT" kestrova_legacy)
fi
export DATABASE_URL
echo "run: PostgreSQL on port $KESTROVA_PG_RUNNING_PORT ($pg_dir)" >&2

stop_cluster() {
  if ((started_cluster)); then
    kestrova_pg_stop "$pg_dir" && echo "run: PostgreSQL stopped" >&2
  fi
}
trap stop_cluster EXIT

# The api runs in its own process group so that a Ctrl-C reaches it exactly
# once: from the trap below.
set -m
"$API" &
api_pid=$!
set +m
forward() { kill "-$1" "$api_pid" 2>/dev/null || true; }
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP
status=0
while :; do
  wait "$api_pid" && status=0 || status=$?
  kill -0 "$api_pid" 2>/dev/null || break
done
exit "$status"
