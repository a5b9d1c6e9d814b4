#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need,
# skipping those already present, plus any package names given as
# arguments. Safe to run again.
#
# Several test peers (nginx, Apache httpd, Squid, Dante, tinyproxy) come in
# packages that carry a system service. They are installed with a
# policy-rc.d that refuses every start, as in Debian's container images: a
# peer only ever runs from the configuration its test generated, on loopback.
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
  nginx-light python3 libcurl4-openssl-dev curl
  zlib1g-dev libbrotli-dev libzstd-dev libpsl-dev publicsuffix
  libssl-dev ca-certificates openssl tinyproxy
  apache2 apache2-utils squid dante-server microsocks
  dpkg-dev file xxd locales pkgconf binutils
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
# Refuse service starts for the length of the install only; an existing
# policy-rc.d is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved_policy=""
if [[ -e $policy ]]; then
  saved_policy=$(mktemp)
  $sudo cp -p "$policy" "$saved_policy"
fi
restore_policy() {
  if [[ -n $saved_policy ]]; then
    $sudo mv "$saved_policy" "$policy"
  else
    $sudo rm -f "$policy"
  fi
}
trap restore_policy EXIT
printf '#!/bin/sh\n# Installed by tools/setup.sh for the length of an install.\nexit 101\n' |
  $sudo tee "$policy" >/dev/null
$sudo chmod 755 "$policy"

quietly $sudo apt-get update
quietly $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"
