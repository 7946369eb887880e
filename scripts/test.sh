#!/usr/bin/env bash
# Builds and runs every test twice: a normal -Werror build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh            both builds, the fuzz targets and the Windows build under Wine
#   scripts/test.sh quick      the normal build only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

run() {
  local dir=$1; shift
  "$root/scripts/build.sh" "$dir" -DTAVRIN_WERROR=ON "$@"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
  # The hardening tests end with the figures of what they tried and what held.
  grep -hE '^(hostile gateway|crash-safe writes|secrets audit|permissions)[^:]*: ' \
    "$dir/Testing/Temporary/LastTest.log" 2>/dev/null || true
}

# The install tests need the man page renderer and the three shells.
export TAVRIN_INSTALL_CHECK=1
run "$root/build/test"
# The .deb and the archive; as root also installed, run and purged.
"$root/scripts/package_test.sh" "$root/build/test"
if [ "${1:-}" != quick ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run "$root/build/sanitize" -DTAVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  # Every fuzz target briefly, then the Windows build: tavrin.exe and its
  # zip, the unit tests under Wine and a smoke run of the unzipped program.
  TAVRIN_FUZZ=1 "$root/scripts/deps.sh"
  "$root/scripts/fuzz.sh" 20
  "$root/scripts/windows.sh"
fi
