#!/usr/bin/env bash
# The stage runner fails a stage at its first failing command, even when the
# stage's last command passes, and names the stages that did not run.
set -uo pipefail
runner=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(
  bash -c '
    set -euo pipefail
    source "$1"
    first_fails() { false; echo "after the failing step"; true; }
    passes() { echo "stage two ran"; }
    stage "first fails, last passes" first_fails
    stage "never reached" passes
    run_stages
    echo "runner went on"
  ' _ "$runner" 2>&1
)
status=$?
((status != 0)) || fail "a stage whose first step fails passed: $out"
[[ $out != *"after the failing step"* ]] || fail "the stage went on after its failing step"
[[ $out != *"stage two ran"* && $out != *"runner went on"* ]] || fail "later stages ran"
[[ $out == *"stage failed"*"first fails, last passes"* ]] || fail "no failure named: $out"
[[ $out == *"not run"*"never reached"* ]] || fail "the stage not run is not named: $out"

out=$(bash -c 'set -euo pipefail; source "$1"; ok() { true; }; stage "ok" ok; run_stages; echo done' _ "$runner" 2>&1) ||
  fail "passing stages failed: $out"
[[ $out == *done ]] || fail "the runner did not return after passing stages: $out"
echo "stage runner: ok"
