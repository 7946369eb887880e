#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix, quietly and
# time-bound; the CMake toolchain uses it to run the test executables.
#   scripts/wine.sh PROGRAM.exe [ARGS...]
# TAVRIN_WINE_DIR holds the prefix (default build/windows-wine), and
# TAVRIN_WINE_TIMEOUT bounds the run in seconds (default 300).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TAVRIN_WINE_DIR:-$root/build/windows-wine}
export WINEPREFIX=$dir/prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer, and no winebrowser handing URLs to the host.
export WINEDLLOVERRIDES='mscoree,mshtml=;winebrowser.exe=d'
# Wine links the prefix's Desktop, Documents and the like to folders of
# $HOME: a home of its own keeps the user's real one out of every run.
export HOME=$dir/home
mkdir -p "$HOME"
exec timeout -k 10 "${TAVRIN_WINE_TIMEOUT:-300}" wine "$@"
