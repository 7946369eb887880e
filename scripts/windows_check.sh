#!/usr/bin/env bash
# Compiles the Windows forms of the platform code with the MinGW-w64 cross
# compiler, so they cannot rot on a team that builds on Linux: every
# src/*/*_windows.cpp, and every portable source file beside them, to object
# files (nothing is linked). Portable files that need a library only the
# Linux build has (utf8proc, libcurl, GMP) are skipped and counted; a
# *_windows.cpp file must never need one.
#   scripts/windows_check.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TAVRIN_WINDOWS=1 "$root/scripts/deps.sh"

# The posix thread model: GCC 12's win32 model has no std::mutex or
# std::thread, which the code uses as any C++ toolchain for Windows offers.
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "windows check: $cxx not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-wincheck.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Header-only, platform-neutral libraries are taken from the system through
# their own folder only, never the whole of /usr/include.
mkdir -p "$work/include/recipes" "$work/obj" "$work/log"
ln -s /usr/include/nlohmann "$work/include/nlohmann"
# The embedded recipe catalog header, generated as the CMake build does.
bytes=$(od -An -v -tx1 "$root/src/recipes/recipes.json" | tr -s ' \n' ' ' | sed -e 's/^ //' -e 's/ $//' -e 's/\([0-9a-f][0-9a-f]\)/0x\1,/g' -e 's/ //g')
sed "s|@TAVRIN_RECIPES_BYTES@|$bytes|" "$root/src/recipes/recipes_embedded.hpp.in" >"$work/include/recipes/recipes_embedded.hpp"

flags=(-std=c++23 -Wall -Wextra -Wpedantic -Wshadow -Werror
  -I"$root/src" -isystem "$work/include")
linux_only='fatal error: (utf8proc\.h|curl/[a-z]+\.h|gmpxx\.h|gmp\.h): No such file'

cd "$root"
mapfile -t windows < <(ls src/*/*_windows.cpp 2>/dev/null)
mapfile -t portable < <(ls src/main.cpp src/*/*.cpp 2>/dev/null | grep -v -e '_windows\.cpp$' -e '_posix\.cpp$')

# A portable file is skipped when the only thing stopping it is a missing
# Linux-only header; anything else that stops the preprocessor is an error
# the compile below reports.
todo=("${windows[@]}")
skipped=()
for f in "${portable[@]}"; do
  if ! "$cxx" "${flags[@]}" -E "$f" -o /dev/null 2>"$work/pre.err" &&
    grep -Eq "$linux_only" "$work/pre.err"; then
    skipped+=("$f")
  else
    todo+=("$f")
  fi
done

# One compile per file, in parallel; a file's log is kept only when it fails.
{
  echo 'f=$1; name=$(echo "$f" | tr / _)'
  printf '%q ' "$cxx" "${flags[@]}"
  printf -- '-c "$f" -o %q/obj/"$name".o >%q/log/"$name".log 2>&1 && rm -f %q/log/"$name".log\n' "$work" "$work" "$work"
  echo 'exit 0'
} >"$work/compile.sh"
printf '%s\0' "${todo[@]}" | xargs -0 -n1 -P "$(nproc 2>/dev/null || echo 2)" bash "$work/compile.sh"

errors=0
for f in "${todo[@]}"; do
  log="$work/log/$(echo "$f" | tr '/' '_').log"
  if [ -f "$log" ]; then
    errors=$((errors + 1))
    echo "FAILED: $f" >&2
    sed 's/^/  /' "$log" >&2
  fi
done
for f in "${skipped[@]}"; do echo "skipped (needs a Linux-only library): $f"; done

echo "windows check: ${#todo[@]} files compiled (${#windows[@]} Windows-only), ${#skipped[@]} skipped, $errors errors"
[ "$errors" -eq 0 ]
