#!/usr/bin/env bash
# Fuzzing campaigns: tools/fuzz.sh [SECONDS] [TARGET...]
#
# Runs each fuzz target (all of build/fuzz/fuzz/fuzz_* when none is named;
# "uri" and "fuzz_uri" both name one) for SECONDS (default 600), one after
# the other, each in one process. The corpus of a target grows in
# ${WIREBENCH_FUZZ_CORPUS:-$HOME/.cache/wirebench-fuzz}/<target>, seeded from
# fuzz/corpus/<target>, so a later campaign starts where this one stopped.
#
# Any finding (a crash, a broken invariant, a leak, a time-out, running out
# of memory) is kept in build/fuzz/findings/, printed in hex with the command
# that replays it, and makes the script fail once every target has run. At
# the end it prints the executions and coverage of each target.
#
# One input may take WIREBENCH_FUZZ_TIMEOUT seconds (default 10) before it
# counts as a hang; on a machine busy with other work, where the fuzzer
# waits for a core, give it more.
#
# Builds the targets first unless WIREBENCH_FUZZ_NO_BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[[ $# -gt 0 ]] && shift
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
corpus_root=${WIREBENCH_FUZZ_CORPUS:-$HOME/.cache/wirebench-fuzz}
unit_timeout=${WIREBENCH_FUZZ_TIMEOUT:-10}
build=build/fuzz
findings=$build/findings

if [[ -z ${WIREBENCH_FUZZ_NO_BUILD:-} ]]; then
  CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWIREBENCH_WERROR=ON -DWIREBENCH_FUZZ=ON -DWIREBENCH_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi

targets=()
if [[ $# -eq 0 ]]; then
  shopt -s nullglob
  for program in "$build"/fuzz/fuzz_*; do
    [[ -x $program && -f $program ]] && targets+=("$(basename "$program")")
  done
else
  for name in "$@"; do targets+=("fuzz_${name#fuzz_}"); done
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
summary=()

# Prints each finding of a run in hex with its replay command; true when
# there was none.
report_findings() {
  local target=$1 program=$2 found=0 file
  for file in "$work/$target".artifacts/*; do
    [[ -f $file ]] || continue
    found=1
    cp "$file" "$findings/"
    echo "!! $target: $(basename "$file") ($(stat -c %s "$file") bytes), in hex:"
    xxd -p "$file"
    echo "!! replay: $program $findings/$(basename "$file")"
  done
  return $found
}

for target in "${targets[@]}"; do
  program=$build/fuzz/$target
  if [[ ! -x $program ]]; then
    echo "!! $target: no such program $program" >&2
    failed+=("$target")
    continue
  fi
  corpus=$corpus_root/${target#fuzz_}
  mkdir -p "$corpus" "$work/$target.artifacts"
  seeds=fuzz/corpus/${target#fuzz_}
  [[ -d $seeds ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "-- $target: ${seconds}s, corpus $corpus"
  log=$work/$target.log
  status=0
  "$program" -max_total_time="$seconds" -timeout="$unit_timeout" \
    -report_slow_units="$unit_timeout" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target.artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  summary+=("$(printf '%-22s %12s runs  %s  corpus %s' "$target" "${runs:-?}" \
    "${coverage:-cov: ?}" "$(find "$corpus" -type f | wc -l)")")
  if ! report_findings "$target" "$program" || [[ $status -ne 0 ]]; then
    [[ $status -ne 0 ]] && { echo "!! $target exited with $status; the end of its log:"; tail -n 30 "$log"; }
    failed+=("$target")
  fi
done

echo "== fuzzing summary (${seconds}s each) =="
printf '%s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "!! findings in: ${failed[*]}" >&2
  exit 1
fi
