#!/usr/bin/env bash
# How well `tavrin status` overlaps its slow parts (four tools that take
# 300 ms to print their version and a 300 ms gateway probe), against the
# slowest of those children alone. Now one section of scripts/bench.sh.
#   scripts/bench_status.sh [runs]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/bench.sh" --runs "${1:-30}" status
