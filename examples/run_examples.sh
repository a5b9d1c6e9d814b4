#!/usr/bin/env bash
# Runs every example against the demo sites of wirebench-cli, over http and
# https, and checks what each prints. Two cases the demo sites do not serve
# come from a small python3 server: a gzip body, and a listener that never
# answers (for the time-out). Everything listens on 127.0.0.1 and stops by
# itself within a minute.
#   run_examples.sh WIREBENCH-CLI EXAMPLES-DIR
set -uo pipefail
cli=$1
dir=$2
scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until FILE has a line matching PATTERN (10 s at most).
wait_for_line() {
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$2' in $1: $(cat "$1")"
}

setting() { sed -n "s/^$2=//p" "$1"; }

"$cli" demo-server --seconds 60 >"$scratch/http.ini" 2>/dev/null &
pids+=($!)
"$cli" demo-server --seconds 60 --tls >"$scratch/https.ini" 2>/dev/null &
pids+=($!)
command -v python3 >/dev/null || fail "python3 is needed for the gzip and silent servers"
python3 - >"$scratch/python.txt" <<'PY' &
import gzip, http.server, socket, threading, time
body = gzip.compress(("wirebench decompressed " * 100 + "\n").encode())
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(8)
print("gzip", server.server_port, "silent", silent.getsockname()[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
time.sleep(60)
PY
pids+=($!)
wait_for_line "$scratch/http.ini" '^ForumPassword='
wait_for_line "$scratch/https.ini" '^# certificate authority: '
wait_for_line "$scratch/python.txt" '^gzip '

forum=http://$(setting "$scratch/http.ini" ForumHost)
user=$(setting "$scratch/http.ini" ForumUserName)
password=$(setting "$scratch/http.ini" ForumPassword)
tls_forum=$(setting "$scratch/https.ini" ForumHost)
ca=$(sed -n 's/^# certificate authority: //p' "$scratch/https.ini")
read -r _ gzip_port _ silent_port <"$scratch/python.txt"
[[ $tls_forum == https://* && -f $ca ]] || fail "no https demo site: $(cat "$scratch/https.ini")"

run() {
  local name=$1
  shift
  out=$("$dir/$name" "$@" 2>"$scratch/$name.err") ||
    fail "$name $* exited $?: $out $(cat "$scratch/$name.err")"
}
expect() { [[ $out == *"$1"* ]] || fail "$2: no '$1' in: $out"; }

run get_text "$forum/"
expect "status: 200" get_text
expect "declared charset: utf-8" get_text
expect "ruma 論壇" get_text

out=$(WIREBENCH_EXAMPLE_PASSWORD=$password "$dir/form_login" "$forum" "$user" 2>&1) ||
  fail "form_login exited $?: $out"
expect "login: 200, cookies kept: 1" form_login
expect "您好，$user！" form_login

env -u SSL_CERT_FILE "$dir/https_download" "$tls_forum/" "$scratch/page.html" "$ca" \
  >"$scratch/download.out" 2>"$scratch/download.err" ||
  fail "https_download exited $?: $(cat "$scratch/download.out" "$scratch/download.err")"
out=$(cat "$scratch/download.out" "$scratch/download.err")
size=$(stat -c %s "$scratch/page.html")
expect "status: 200, $size bytes written" https_download
expect "done" https_download
grep -q "ruma 論壇" "$scratch/page.html" || fail "https_download: the file lacks the page"

run decompressed_body "http://127.0.0.1:$gzip_port/"
expect "coding: gzip" decompressed_body
expect "2301 decoded" decompressed_body
expect "wirebench decompressed wirebench decompressed" decompressed_body

out=$(env -u SSL_CERT_FILE "$dir/errors" "$forum/no-such-page" "http://127.0.0.1:$silent_port/" \
  "$tls_forum/" 2>&1) || fail "errors exited $?: $out"
expect "status 404" errors
expect "ok: EIdHTTPProtocolException" errors
expect "ignored: 404" errors
expect "ok: EIdReadTimeout" errors
expect "ok: EIdOSSLCertificateError" errors
echo "examples: all passed"
