#!/usr/bin/env bash
# Runs the hardening suite (hostile gateway, crash-safe writes, secrets
# audit, file modes) and prints the figures each test ends with.
#   scripts/hardening.sh [build-dir]     default: build/test
# Exits non-zero when any test fails. Needs the openssl tool for the TLS test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/test}
if [ ! -x "$dir/hardening_tests" ]; then
  "$root/scripts/build.sh" "$dir" -DTAVRIN_WERROR=ON >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$dir/hardening_tests" --gtest_color=no >"$log" 2>&1 || status=$?
# The figure lines are the ones of the form "<area>: <figures>".
grep -E '^(hostile gateway|crash-safe writes|secrets audit|permissions): ' "$log" || true
grep -E '^\[  FAILED  \] ' "$log" | sort -u || true
tail -n 1 "$log"
exit "$status"
