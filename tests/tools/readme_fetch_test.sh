#!/usr/bin/env bash
# The README's fetch examples, run as written against the demo server (on
# an ephemeral port instead of 8080, which may be taken): every command
# does what its comment says, and none is refused as a usage error.
set -uo pipefail
readme=$1
bin_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/<!-- fetch examples/ { found = 1; next }
     found && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" > "$work/examples.sh"
[ -s "$work/examples.sh" ] || fail "no fetch examples found in $readme"
grep -q -- '--port 8080' "$work/examples.sh" || fail "the examples no longer start the demo server"
sed -i 's/--port 8080/--port 0/' "$work/examples.sh"
echo 'kill $! 2>/dev/null; wait' >> "$work/examples.sh"

out=$(cd "$work" && PATH="$bin_dir:$PATH" timeout 60 bash examples.sh 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the examples ended with status $status: $out"
for expected in '<title>ruma 論壇（示範站）</title>' \
  'HTTP/1.1 404 Not Found' '/missing: HTTP/1.1 404 Not Found' \
  '登入成功！歡迎，demo。' '200 ' 'Content-Type: text/html; charset=utf-8' \
  '=== charset (utf-8) ==='; do
  grep -qF -- "$expected" <<< "$out" || fail "missing \"$expected\" in: $out"
done
grep -q 'see wirebench-cli fetch --help' <<< "$out" && fail "a usage error: $out"
[ -s "$work/stock.html" ] || fail "stock.html was not written"
echo "README fetch examples ran"
