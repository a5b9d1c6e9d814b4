#!/usr/bin/env bash
# The man page lists the same options as the program's usage texts: for each
# OPTIONS section of the page, the option names of its .TP items against the
# option names that `wirebench-cli [COMMAND] --help` prints. A difference is
# named with its command and the side that lacks it. A page with an option
# taken out must then fail, naming that option.
# Then every option of the page is one that its command's parser takes, and
# a page with an option that no parser knows must fail, naming it.
#   man_page_test.sh WIREBENCH-CLI MAN-PAGE
set -uo pipefail
cli=$1
page=$2

# Option names in a text: a dash or two after a start, blank, comma, bracket,
# bar or parenthesis, then a letter or digit.
option_names() {
  grep -oE '(^|[][ ,(|])--?[A-Za-z0-9][A-Za-z0-9.-]*' | sed -E 's/^[][ ,(|]//; s/\.$//' | sort -u
}

# The option names of the .TP items of one section of the page.
page_options() {
  awk -v section=".SH $1" '
    $0 == section { inside = 1; next }
    /^\.SH / { inside = 0 }
    inside && item { print; item = 0 }
    inside && /^\.TP/ { item = 1 }' "$2" |
    sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/"//g; s/^\.[A-Z]+ / /' | option_names
}

# The option names of a usage text; a command's own --help is not listed in
# its usage, so it is left out there.
usage_options() {
  local names
  names=$("$cli" "$@" --help | option_names) || return 1
  if (($# > 0)); then grep -vxE -- '-h|--help' <<<"$names"; else echo "$names"; fi
}

compare() {
  local page=$1 status=0 section command help man
  for section in GENERAL FETCH BENCH DEMO-SERVER; do
    command=${section,,}
    [[ $section == GENERAL ]] && command=
    help=$(usage_options $command) || { echo "wirebench-cli $command --help failed"; return 1; }
    man=$(page_options "$section OPTIONS" "$page")
    if [[ -z $help || -z $man ]]; then
      echo "${command:-wirebench-cli}: no options found (usage: ${help:-none}; page: ${man:-none})"
      status=1
      continue
    fi
    while read -r name; do
      [[ -n $name ]] && echo "${command:-wirebench-cli}: $name is in --help but not in the man page" && status=1
    done < <(comm -23 <(echo "$help") <(echo "$man"))
    while read -r name; do
      [[ -n $name ]] && echo "${command:-wirebench-cli}: $name is in the man page but not in --help" && status=1
    done < <(comm -13 <(echo "$help") <(echo "$man"))
  done
  return $status
}

# Every option of the page, given before --help, is not refused as unknown
# (a value-taking option takes "--help" as its value).
accepted() {
  local page=$1 status=0 section command name out
  for section in GENERAL FETCH BENCH DEMO-SERVER; do
    command=${section,,}
    [[ $section == GENERAL ]] && command=
    while read -r name; do
      [[ -z $name ]] && continue
      out=$(timeout 10 "$cli" $command "$name" --help 2>&1 </dev/null)
      if grep -i unknown <<<"$out" | grep -qE -- "(^|[ '])${name//./\\.}(['\"]|$| )"; then
        echo "${command:-wirebench-cli}: $name is on the man page but refused: $out"
        status=1
      fi
    done < <(page_options "$section OPTIONS" "$page")
  done
  return $status
}

compare "$page" || { echo "FAIL: the man page and the usage texts differ" >&2; exit 1; }

# The comparison finds an option the page lacks.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
grep -v '^\.B \\-\\-no\\-cookies$' "$page" >"$scratch/page.1"
out=$(compare "$scratch/page.1")
[[ $? -ne 0 && $out == *"fetch: --no-cookies is in --help but not in the man page"* ]] ||
  { echo "FAIL: a page without --no-cookies passed: $out" >&2; exit 1; }
accepted "$page" || { echo "FAIL: the man page names options the program refuses" >&2; exit 1; }

# The check finds an option that no parser takes.
sed 's/^\.B \\-\\-no\\-cookies$/.B \\-\\-no\\-cookie/' "$page" >"$scratch/page.1"
out=$(accepted "$scratch/page.1")
[[ $? -ne 0 && $out == *"fetch: --no-cookie is on the man page but refused"* ]] ||
  { echo "FAIL: a page with --no-cookie passed: $out" >&2; exit 1; }
echo "man page: the same options as --help, all of them taken by the program"
