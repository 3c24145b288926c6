#!/usr/bin/env bash
# Prepares a machine and builds Kestrova. Safe to run again: it only installs
# what is missing and rebuilds what changed.
#
#   scripts/setup.sh [release|test|deps] [--bench]
#
#   release  (default) Release build of api and api-legacy in build/release
#   test     build of everything, tests included, in build/test
#            (build type KESTROVA_TEST_BUILD_TYPE, default Debug)
#   deps     packages and npm assets only, no build
#   --bench  also install the benchmark tools (wrk, nginx-light)
#
# Environment: KESTROVA_JOBS (parallel build jobs, default: all cores),
# KESTROVA_CCACHE=0 (build without ccache).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=release
bench=0
for arg in "$@"; do
  case $arg in
    release | test | deps) mode=$arg ;;
    --bench) bench=1 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "setup: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done

say() { echo "setup: $*" >&2; }

# --- Debian packages -------------------------------------------------------
packages=(
  build-essential g++ cmake ninja-build pkg-config ca-certificates
  libboost1.81-dev libboost-json1.81-dev libboost-context1.81-dev libpqxx-dev libpq-dev libssl-dev zlib1g-dev libcrypt-dev
  libcurl4-openssl-dev libgtest-dev libgmock-dev postgresql-15
  prometheus-cpp-dev prometheus pgbouncer haproxy
)
[[ "${KESTROVA_CCACHE:-1}" != 0 ]] && packages+=(ccache)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
((bench)) && packages+=(wrk nginx-light)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  sudo=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null 2>&1 || { say "not root and no sudo: install ${missing[*]} yourself"; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- npm assets (Swagger UI for /docs/) -----------------------------------
# Reinstalled when package-lock.json changed since the last install.
lock_sum=$(sha256sum "$ROOT/package-lock.json" | cut -d' ' -f1)
stamp="$ROOT/node_modules/.kestrova-lock-sha256"
if [[ ! -d "$ROOT/node_modules/swagger-ui-dist" || "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]]; then
  say "npm ci"
  (cd "$ROOT" && SCARF_ANALYTICS=false npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" >"$stamp"
fi

[[ $mode == deps ]] && exit 0

# --- build ----------------------------------------------------------------
jobs=${KESTROVA_JOBS:-$(nproc)}
if [[ $mode == release ]]; then
  dir="$ROOT/build/release"
  cmake_args=(-DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF)
  targets=(--target api api-legacy)
else
  dir="$ROOT/build/test"
  cmake_args=(-DCMAKE_BUILD_TYPE="${KESTROVA_TEST_BUILD_TYPE:-Debug}" -DKESTROVA_TESTS=ON)
  targets=()
fi

# ccache makes rebuilds cheap, also from another clone of the tree on the same
# machine (paths under the tree are hashed relative to it).
if [[ "${KESTROVA_CCACHE:-1}" != 0 ]] && command -v ccache >/dev/null 2>&1; then
  cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
else
  cmake_args+=(-UCMAKE_CXX_COMPILER_LAUNCHER)
fi

configure() { cmake -S "$ROOT" -B "$dir" -G Ninja "${cmake_args[@]}" >"$dir.configure.log" 2>&1; }
mkdir -p "$ROOT/build"
if ! configure; then
  # A folder configured with another generator or from another checkout: start afresh.
  say "reconfiguring $dir from scratch"
  rm -rf "$dir"
  configure || { cat "$dir.configure.log" >&2; exit 1; }
fi
say "building $dir ($jobs jobs)"
cmake --build "$dir" -j "$jobs" "${targets[@]}"
