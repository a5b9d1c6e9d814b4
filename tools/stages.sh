# shellcheck shell=bash
# Stage runner for tools/test.sh and tools/bench.sh (sourced, not run).
#
#   stage "heading" command [args...]   adds a stage
#   run_stages                          runs them in order
#
# Each stage starts under its own heading and fails at its first failing
# command. When one fails, the script says which stage failed and which ones
# did not run, and exits with its status.

stage_names=()
stage_commands=()

stage() {
  local name=$1
  shift
  stage_names+=("$name")
  stage_commands+=("$(printf '%q ' "$@")")
}

run_stages() {
  local count=${#stage_names[@]} i status
  for ((i = 0; i < count; i++)); do
    echo
    echo "== [$((i + 1))/$count] ${stage_names[i]} =="
    # A subshell outside any `||` or `&&`: bash ignores `set -e` in every
    # command to the left of one, functions and subshells included, so that
    # form would let a stage pass on its last command alone.
    set +e
    (
      set -eo pipefail
      eval "${stage_commands[i]}"
    )
    status=$?
    set -e
    if ((status != 0)); then
      echo
      echo "!! stage failed (status $status): ${stage_names[i]}" >&2
      if ((i + 1 < count)); then
        echo "!! not run:" >&2
        local j
        for ((j = i + 1; j < count; j++)); do echo "!!   ${stage_names[j]}" >&2; done
      fi
      exit "$status"
    fi
  done
}
