#!/usr/bin/env bash
# How well `tavrin status` overlaps its slow parts: four stand-in tools that
# each take 300 ms to print their version and a local gateway whose model
# list answers after 300 ms. Done one after another that would be about
# 1.5 s; run side by side, the command should take little more than its
# slowest child. Prints the wall times and the ratio (target: <= 1.1).
# Everything happens in a throw-away home folder on 127.0.0.1.
#   scripts/bench_status.sh [build-dir] [runs]   (default build/default, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/default}
runs=${2:-5}
delay=0.3

command -v python3 >/dev/null || { echo "bench_status.sh: needs python3 for the stand-in gateway" >&2; exit 1; }

echo "==> building tavrin in $dir" >&2
cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target tavrin >/dev/null
tavrin_exe=$dir/tavrin

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The gateway stand-in: GET /v1/models answers 200 after the delay.
cat >"$tmp/gateway.py" <<EOF
import http.server, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep($delay)
        body = b'{"data":[]}'
        self.send_response(200 if self.path.startswith("/v1/models") else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
with open(sys.argv[1], "w") as f:
    f.write(str(srv.server_address[1]))
srv.serve_forever()
EOF
python3 "$tmp/gateway.py" "$tmp/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
[ -s "$tmp/port" ] || { echo "bench_status.sh: the stand-in gateway did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$tmp/port")/v1"

export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config
unset TAVRINHQ_API_KEY TAVRIN_BASE_URL TAVRIN_CONSOLE_URL TAVRIN_DOCS_URL
mkdir -p "$XDG_CONFIG_HOME/tavrin"
chmod 700 "$XDG_CONFIG_HOME/tavrin"
printf '{"api_key":"tvk_live_bench0123456789abcdef","base_url":"%s"}' "$base" >"$XDG_CONFIG_HOME/tavrin/credentials.json"
chmod 600 "$XDG_CONFIG_HOME/tavrin/credentials.json"

mkdir -p "$tmp/bin"
for tool in claude copilot opencode pi; do
  printf '#!/bin/sh\nsleep %s\necho "%s 1.0.0"\n' "$delay" "$tool" >"$tmp/bin/$tool"
  chmod 755 "$tmp/bin/$tool"
done
export PATH="$tmp/bin:/usr/bin:/bin"
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

now_ms() { date +%s%3N; }
# Best of $runs wall times of a command, in milliseconds.
best_ms() {
  local best= start took
  for _ in $(seq "$runs"); do
    start=$(now_ms)
    "$@" >/dev/null 2>&1
    took=$(( $(now_ms) - start ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

slowest=0
for tool in claude copilot opencode pi; do
  t=$(best_ms "$tmp/bin/$tool" --version)
  echo "child $tool --version: ${t} ms"
  [ "$t" -gt "$slowest" ] && slowest=$t
done
if command -v curl >/dev/null; then
  t=$(best_ms curl -s --noproxy '*' "$base/models")
  echo "child gateway probe (curl): ${t} ms"
else
  t=$(awk -v d="$delay" 'BEGIN { printf "%d", d * 1000 }')
  echo "child gateway probe (the gateway's delay; no curl to time it): ${t} ms"
fi
[ "$t" -gt "$slowest" ] && slowest=$t

"$tavrin_exe" status >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; echo "bench_status.sh: status failed" >&2; exit 1; }
if ! grep -q '^probe: ok$' "$tmp/out" || [ "$(grep -c ' 1\.0\.0 ' "$tmp/out")" -ne 4 ]; then
  cat "$tmp/out" >&2
  echo "bench_status.sh: status did not see the gateway and all four tools" >&2
  exit 1
fi
total=$(best_ms "$tavrin_exe" status)
echo "tavrin status: ${total} ms"
awk -v a="$total" -v b="$slowest" 'BEGIN { printf "ratio (status / slowest child): %.2f (target <= 1.10)\n", a / b }'
