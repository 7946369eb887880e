#!/usr/bin/env bash
# How fast tavrin starts, how little it adds to a request, and how well it
# overlaps its waits, each measured against a reference in this same run:
#
#   start-up   version, help, token, agents, docs   vs a plain C++ "hello"
#   whoami     vs curl fetching /v1/me
#   usage      usage --json vs one curl fetching /v1/usage and /v1/me
#   status     four tools taking 300 ms for --version and a 300 ms probe,
#              vs the slowest of those children run alone
#   opencode   launch with a 4 MiB model catalog vs curl fetching it, and
#              the same with a one-model catalog (the launch's own floor)
#   configure  CPU time of configure pi and opencode --setup on 1 MiB files
#              vs the copy floor: a small program that reads the same files
#              and writes their backups and new text with fsync, no JSON
#              (plus curl's CPU for the catalog request of opencode --setup);
#              parse and re-encode of the 4 MiB catalog vs its copy floor;
#              peak memory of configure pi on a 64 MiB settings file
#   memory     peak resident memory of the request commands vs curl's
#
# The machine may be busy with other work, so absolute times mean little:
# each pair runs in alternation, round after round, and the median of the
# per-round ratios is compared with its target. Nothing here is part of the
# tests' pass or fail. Everything runs in a throw-away home folder against
# servers on 127.0.0.1 (the development gateway and a small stand-in).
#
#   scripts/bench.sh [--runs N] [section...]
#     sections: startup whoami usage status opencode configure (default all)
#     --runs N  rounds per pair (default 40; status uses a third of them)
#
# Exit status 0 when every target is met, 1 when one is missed, 2 when the
# benchmark itself could not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/scripts/bench

runs=40
sections=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] || { echo "bench.sh: --runs needs a number" >&2; exit 2; }
            runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    startup|whoami|usage|status|opencode|configure) sections+=("$1"); shift ;;
    *) echo "bench.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
case $runs in ''|*[!0-9]*|0) echo "bench.sh: --runs needs a positive number, not \"$runs\"" >&2; exit 2 ;; esac
[ ${#sections[@]} -gt 0 ] || sections=(startup whoami usage status opencode configure)
wants() { local s; for s in "${sections[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }

# --- tools -----------------------------------------------------------------
"$root/scripts/deps.sh"
missing=()
command -v curl >/dev/null || missing+=(curl)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=$root/build/bench
echo "==> release build in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF >/dev/null
cmake --build "$build" --target tavrin tavrin-devgateway tavrin-jsonbench >/dev/null
tavrin=$build/tavrin
devgateway=$build/devgateway/tavrin-devgateway

helpers=$build/bench-tools
mkdir -p "$helpers"
for prog in runner hello copyfloor; do
  if [ ! -x "$helpers/$prog" ] || [ "$here/$prog.cpp" -nt "$helpers/$prog" ]; then
    g++ -std=c++17 -O2 -o "$helpers/$prog" "$here/$prog.cpp"
  fi
done
runner=$helpers/runner
hello=$helpers/hello
copyfloor=$helpers/copyfloor
jsonbench=$build/tavrin-jsonbench

# --- a throw-away world ------------------------------------------------------
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config
unset TAVRINHQ_API_KEY TAVRIN_BASE_URL TAVRIN_CONSOLE_URL TAVRIN_DOCS_URL OPENCODE_CONFIG_CONTENT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
mkdir -p "$XDG_CONFIG_HOME/tavrin"
chmod 700 "$XDG_CONFIG_HOME/tavrin"
key=tvk_live_BenchmarkKey0123456789abcdef
base_path=/usr/bin:/bin

echo "==> fixtures (4 MiB catalog, 1 MiB configuration files)" >&2
python3 "$here/fixtures.py" "$tmp/fixtures"

# Stand-in tools: the slow ones take 300 ms to print their version, the fast
# "opencode" is the hello binary, so a launch measures tavrin and not the tool.
mkdir -p "$tmp/slow-bin" "$tmp/fast-bin"
for tool in claude copilot opencode pi; do
  printf '#!/bin/sh\nsleep 0.3\necho "%s 1.0.0"\n' "$tool" >"$tmp/slow-bin/$tool"
  chmod 755 "$tmp/slow-bin/$tool"
done
cp "$hello" "$tmp/fast-bin/opencode"

# Waits for a server's first line or port file; prints its content.
await_file() {
  local file=$1 what=$2
  for _ in $(seq 200); do
    [ -s "$file" ] && { head -n 1 "$file"; return 0; }
    sleep 0.05
  done
  echo "bench.sh: $what did not start" >&2
  exit 2
}

"$devgateway" --port 0 >"$tmp/devgateway.out" 2>"$tmp/devgateway.log" &
pids+=($!)
line=$(await_file "$tmp/devgateway.out" "the development gateway")
case $line in
  "listening on http://127.0.0.1:"*) gw=${line#listening on } ;;
  *) echo "bench.sh: unexpected first line from the development gateway: $line" >&2; exit 2 ;;
esac
python3 "$here/server.py" "$tmp/port" "$tmp/fixtures/catalog.json" &
pids+=($!)
stand_in=http://127.0.0.1:$(await_file "$tmp/port" "the stand-in gateway")
slow_base=$stand_in/slow/v1
big_base=$stand_in/big/v1
one_base=$stand_in/one/v1

# Stores an API-key login for the gateway at $1.
login_at() {
  printf '{"api_key":"%s","base_url":"%s"}\n' "$key" "$1" >"$XDG_CONFIG_HOME/tavrin/credentials.json"
  chmod 600 "$XDG_CONFIG_HOME/tavrin/credentials.json"
}

# Runs a command once as a check before timing it; shows its output when it
# fails, since timing a failure says nothing.
check() {
  if ! "$@" >"$tmp/check.out" 2>"$tmp/check.err"; then
    cat "$tmp/check.out" "$tmp/check.err" >&2
    echo "bench.sh: $* failed" >&2
    exit 2
  fi
}

# measure ROUNDS [runner args...]: sets a_ms a_cpu_ms a_rss_kb b_ms b_cpu_ms
# b_rss_kb ratio cpu_ratio from the runner's one line of key=value pairs.
measure() {
  local out kv
  a_ms= a_cpu_ms= a_rss_kb= b_ms= b_cpu_ms= b_rss_kb= ratio= cpu_ratio=
  out=$("$runner" "$@") || exit 2
  for kv in $out; do
    case ${kv%%=*} in
      a_ms|a_cpu_ms|a_rss_kb|b_ms|b_cpu_ms|b_rss_kb|ratio|cpu_ratio) printf -v "${kv%%=*}" '%s' "${kv#*=}" ;;
    esac
  done
}

missed=0
# row LABEL TAVRIN REFERENCE VALUE LIMIT UNIT: one line of the table; VALUE
# (a ratio, or milliseconds of CPU) passes when it is at most LIMIT; a LIMIT
# of - shows the figure without a verdict.
row() {
  local label=$1 mine=$2 ref=$3 value=$4 limit=$5 unit=$6 verdict shown target
  if [ "$limit" = - ]; then
    # A figure shown for what it tells, with no target to meet.
    printf '%-46s %11s %11s %7.2f  %-9s %s\n' "$label" "$mine" "$ref" "$value" - shown
    return
  fi
  if awk -v v="$value" -v l="$limit" 'BEGIN { exit !(v <= l) }'; then verdict=PASS; else verdict=MISS; missed=$((missed + 1)); fi
  if [ "$unit" = ms ]; then
    shown=-
    target="<= $limit ms"
  else
    shown=$(printf '%.2f' "$value")
    target="<= $limit"
  fi
  printf '%-46s %11s %11s %7s  %-9s %s\n' "$label" "$mine" "$ref" "$shown" "$target" "$verdict"
}
ms() { printf '%.2f ms' "$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
memrow() {
  row "$1" "$(mib "$a_rss_kb")" "$(mib "$b_rss_kb")" "$(awk -v a="$a_rss_kb" -v b="$b_rss_kb" 'BEGIN { printf "%.3f", a / b }')" 1.20 x
}

echo
echo "tavrin $("$tavrin" version | sed 's/^tavrin //'): $runs rounds per pair, medians, both sides of a pair run in alternation"
printf '%-46s %11s %11s %7s  %-9s %s\n' pair tavrin reference ratio target result

if wants startup; then
  login_at "$gw/v1"
  export PATH=$base_path
  for cmd in version help token agents docs; do
    check "$tavrin" "$cmd"
    measure "$runs" -- "$tavrin" "$cmd" --- "$hello"
    row "tavrin $cmd vs hello" "$(ms "$a_ms")" "$(ms "$b_ms")" "$ratio" 1.50 x
  done
fi

if wants whoami; then
  login_at "$gw/v1"
  export PATH=$base_path
  check "$tavrin" whoami
  measure "$runs" -- "$tavrin" whoami --- curl -s -H "Authorization: Bearer $key" "$gw/v1/me"
  row "tavrin whoami vs curl /v1/me" "$(ms "$a_ms")" "$(ms "$b_ms")" "$ratio" 1.10 x
  memrow "peak memory: whoami vs curl"
fi

if wants usage; then
  login_at "$gw/v1"
  export PATH=$base_path
  check "$tavrin" usage --json
  measure "$runs" -- "$tavrin" usage --json --- curl -s -H "Authorization: Bearer $key" "$gw/v1/usage" "$gw/v1/me"
  row "tavrin usage --json vs curl /v1/usage+/v1/me" "$(ms "$a_ms")" "$(ms "$b_ms")" "$ratio" 1.10 x
  memrow "peak memory: usage --json vs curl"
fi

if wants status; then
  login_at "$slow_base"
  export PATH=$tmp/slow-bin:$base_path
  check "$tavrin" status
  if ! grep -q '^probe: ok$' "$tmp/check.out" || [ "$(grep -c ' 1\.0\.0' "$tmp/check.out")" -ne 4 ]; then
    cat "$tmp/check.out" >&2
    echo "bench.sh: status did not see the stand-in gateway and all four tools" >&2
    exit 2
  fi
  status_runs=$(( runs / 3 > 10 ? runs / 3 : 10 ))
  measure "$status_runs" -- "$tavrin" status \
    --- claude --version --- copilot --version --- opencode --version --- pi --version \
    --- curl -s -H "Authorization: Bearer $key" "$slow_base/models"
  row "tavrin status vs its slowest child" "$(ms "$a_ms")" "$(ms "$b_ms")" "$ratio" 1.10 x
  memrow "peak memory: status vs curl (probe)"
fi

if wants opencode; then
  login_at "$big_base"
  export PATH=$tmp/fast-bin:$base_path
  check "$tavrin" opencode
  if grep -q 'catalog unavailable' "$tmp/check.err"; then
    cat "$tmp/check.err" >&2
    echo "bench.sh: opencode did not load the 4 MiB catalog" >&2
    exit 2
  fi
  measure "$runs" -- "$tavrin" opencode --- curl -s -H "Authorization: Bearer $key" "$big_base/models"
  row "tavrin opencode (4 MiB catalog) vs curl" "$(ms "$a_ms")" "$(ms "$b_ms")" "$ratio" 1.20 x
  memrow "peak memory: opencode vs curl (catalog)"
  # The same launch with a catalog of one model: what starting the tool as
  # a second process costs over curl's one, with next to nothing to decode.
  login_at "$one_base"
  check "$tavrin" opencode
  measure "$runs" -- "$tavrin" opencode --- curl -s -H "Authorization: Bearer $key" "$one_base/models"
  row "  floor: the same with a one-model catalog" "$(ms "$a_ms")" "$(ms "$b_ms")" "$ratio" - x
fi

if wants configure; then
  login_at "$gw/v1"
  export PATH=$base_path
  pi_dir=$HOME/.pi/agent
  oc_dir=$XDG_CONFIG_HOME/opencode
  mkdir -p "$pi_dir" "$oc_dir"
  # Every run starts from the user's own files again, without the backups
  # of the previous run.
  restore_pi="rm -f $(printf %q "$pi_dir")/*.bak.*; cp $(printf %q "$tmp/fixtures/pi")/*.json $(printf %q "$pi_dir")/"
  restore_oc="rm -f $(printf %q "$oc_dir")/*.bak.*; cp $(printf %q "$tmp/fixtures/opencode.json") $(printf %q "$oc_dir")/"
  sh -c "$restore_pi"
  check "$tavrin" configure pi
  pi_files=("$pi_dir/models.json" "$pi_dir/auth.json" "$pi_dir/settings.json")
  measure "$runs" --before "$restore_pi" -- "$tavrin" configure pi --- "$copyfloor" "${pi_files[@]}"
  row "configure pi (3 x 1 MiB) vs copy floor, CPU" "$(ms "$a_cpu_ms")" "$(ms "$b_cpu_ms")" "$cpu_ratio" 2.50 x
  sh -c "$restore_oc"
  check "$tavrin" opencode --setup
  measure "$runs" --before "$restore_oc" --sum -- "$tavrin" opencode --setup \
    --- "$copyfloor" "$oc_dir/opencode.json" --- curl -s -H "Authorization: Bearer $key" "$gw/v1/models"
  row "opencode --setup (1 MiB) vs floor+curl, CPU" "$(ms "$a_cpu_ms")" "$(ms "$b_cpu_ms")" "$cpu_ratio" 2.50 x

  # The JSON work alone, against the plain copy of the same bytes: the
  # distance between the parser and writer and what the disk allows.
  rt_dir=$tmp/roundtrip
  mkdir -p "$rt_dir"
  restore_rt="rm -f $(printf %q "$rt_dir")/*.bak.*; cp $(printf %q "$tmp/fixtures/catalog.json") $(printf %q "$rt_dir")/"
  sh -c "$restore_rt"
  measure "$runs" --before "$restore_rt" -- "$jsonbench" "$rt_dir/catalog.json" --- "$copyfloor" "$rt_dir/catalog.json"
  row "parse + re-encode 4 MiB vs copy floor, CPU" "$(ms "$a_cpu_ms")" "$(ms "$b_cpu_ms")" "$cpu_ratio" - x

  # A rewrite's memory for the largest file tavrin accepts: peak resident
  # memory over the size of the text, shown against the copy floor's.
  big=$tmp/fixtures/settings-64m.json
  python3 - "$big" <<'PY'
import json, sys
recent = [{"session": "s-%07d" % i, "model": "provider-%d/m-%05d" % (i % 8, i),
           "cwd": "/home/user/src/project-%d" % (i % 50)} for i in range(540000)]
text = json.dumps({"defaultProvider": "provider-0", "theme": "dark", "recent": recent}, indent=2) + "\n"
assert len(text) < 64 * 1024 * 1024
open(sys.argv[1], "w").write(text)
PY
  restore_big="rm -f $(printf %q "$pi_dir")/*.bak.*; cp $(printf %q "$tmp/fixtures/pi")/*.json $(printf %q "$pi_dir")/; cp $(printf %q "$big") $(printf %q "$pi_dir/settings.json")"
  big_mib=$(awk -v b="$(stat -c %s "$big")" 'BEGIN { printf "%.1f", b / 1048576 }')
  sh -c "$restore_big"
  check "$tavrin" configure pi
  big_runs=$(( runs / 4 > 3 ? runs / 4 : 3 ))
  measure "$big_runs" --before "$restore_big" -- "$tavrin" configure pi --- "$copyfloor" "${pi_files[@]}"
  row "configure pi, $big_mib MiB file: peak / text size" "$(mib "$a_rss_kb")" "$(mib "$b_rss_kb")" \
    "$(awk -v a="$a_rss_kb" -v b="$(stat -c %s "$big")" 'BEGIN { printf "%.3f", a * 1024 / b }')" - x
fi

echo
if [ "$missed" -eq 0 ]; then
  echo "every target met"
  exit 0
fi
echo "$missed target(s) missed"
exit 1
