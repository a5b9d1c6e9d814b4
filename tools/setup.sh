#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need,
# skipping those already present, plus any package names given as
# arguments. Safe to run again.
#
# The package manager's output goes to a log file (WIREBENCH_SETUP_LOG,
# default build/setup.log); the terminal gets one line saying what is being
# installed and where that log is, and the log's end when something fails.
# The package lists are updated at most once per run, and only when
# something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  nginx-light python3 libcurl4-openssl-dev
  zlib1g-dev libbrotli-dev libzstd-dev
  libssl-dev ca-certificates openssl tinyproxy
  locales
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: every package needed is installed"
  exit 0
fi

log=${WIREBENCH_SETUP_LOG:-build/setup.log}
mkdir -p "$(dirname "$log")"
: >"$log"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]} (full log: $log)"

quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: failed: $* — the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}
quietly $sudo apt-get update
quietly $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"
