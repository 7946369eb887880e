#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 19, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for the given time on a
# working copy of its committed seed corpus, as many at once as there are
# cores. Fails when any target finds a crash, a leak or a broken property,
# and prints the path of each crashing input.
#   scripts/fuzz.sh [seconds-per-target]     (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
case $secs in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2; exit 2 ;; esac

TAVRIN_FUZZ=1 "$root/scripts/deps.sh"
build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DTAVRIN_FUZZ=ON -DTAVRIN_TESTS=OFF \
  -DTAVRIN_WERROR=OFF >/dev/null
cmake --build "$build" --target fuzz

# Crashing inputs are kept beside the build, where the paths printed below
# still lead after this script ends; the working corpora are thrown away so
# the committed seeds stay as they are.
crashes=$build/crashes
mkdir -p "$crashes"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

targets=()
for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done

run_target() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/corpus"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -R "$root/fuzz/corpus/$name/." "$dir/corpus/"; fi
  set +e
  "$build/fuzz/fuzz_$name" -max_total_time="$secs" -max_len=8192 -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$crashes/$name-" "$dir/corpus" >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

jobs=$(nproc 2>/dev/null || echo 2)
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

total=0
crashed=0
for name in "${targets[@]}"; do
  dir=$work/$name
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  # The final figure on a clean end, the last status line after a crash.
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$dir/log" | tail -1)
  if [ -z "$runs" ]; then runs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$dir/log" | tail -1); fi
  runs=${runs:-0}
  total=$((total + runs))
  if [ "$rc" -ne 0 ]; then
    crashed=$((crashed + 1))
    echo "fuzz_$name: FAILED after $runs inputs (exit $rc)" >&2
    grep -E 'property broken|about:|ERROR:|SUMMARY:' "$dir/log" | head -20 | sed 's/^/  /' >&2
    found=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$dir/log")
    if [ -n "$found" ]; then
      echo "  crashing input: $found" >&2
    else
      tail -20 "$dir/log" | sed 's/^/  /' >&2
    fi
  else
    echo "fuzz_$name: $runs inputs in ${secs}s"
  fi
done

echo "fuzz: ${#targets[@]} targets, $total inputs, $crashed crashes"
[ "$crashed" -eq 0 ]
