#!/usr/bin/env bash
# The Windows build, from a bare Debian machine to a checked zip:
#   1. the Debian packages it needs (MinGW-w64, Wine, the build tools);
#   2. the libraries Debian has no MinGW package for, cross-built from
#      Debian's own source packages and kept in build/windows-deps/ under a
#      key of their versions, so a second run skips them;
#   3. build/windows/tavrin.exe and the test executables;
#   4. build/windows/tavrin-<version>-windows-x86_64.zip;
#   5. the unit tests under Wine, then a smoke run of the unzipped
#      tavrin.exe against the development gateway (built for Linux).
#   scripts/windows.sh
# Each step's output goes to build/windows-logs/; a failing step shows the
# end of its log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
host=x86_64-w64-mingw32
out=$root/build/windows
deps=$root/build/windows-deps
logs=$root/build/windows-logs
native=$root/build/windows-native
export TAVRIN_WINE_DIR=$root/build/windows-wine
wine=$root/scripts/wine.sh
# Bumped whenever the way the libraries are built changes, so a cache made
# the old way is not taken.
recipe=2

mkdir -p "$logs"
# step NAME COMMAND...: runs COMMAND with its output in NAME.log. In the
# background, so that `set -e` holds inside COMMAND: bash ignores it in any
# function called as a condition.
step() {
  local name=$1 start=$SECONDS status=0; shift
  "$@" >"$logs/$name.log" 2>&1 &
  wait $! || status=$?
  if [ "$status" != 0 ]; then
    echo "windows: $name failed ($((SECONDS - start)) s); end of $logs/$name.log:" >&2
    tail -n 40 "$logs/$name.log" >&2
    exit 1
  fi
  echo "windows: $name ($((SECONDS - start)) s)"
}

TAVRIN_WINDOWS=1 "$root/scripts/deps.sh"

# ---- the libraries ---------------------------------------------------------

# The Debian source package of each library and the version this machine
# has installed: the cross-built library is the same release as the Linux one.
src_version() { dpkg-query -W -f='${source:Version}' "$1"; }
declare -A versions=(
  [curl]=$(src_version libcurl4-openssl-dev)
  [gmp]=$(src_version libgmp-dev)
  [utf8proc]=$(src_version libutf8proc-dev)
  [cpp-httplib]=$(src_version libcpp-httplib-dev)
  [googletest]=$(src_version googletest)
  [nlohmann-json3]=$(src_version nlohmann-json3-dev)
  [mingw]=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
)
key_text=$(for k in $(printf '%s\n' "${!versions[@]}" | sort); do echo "$k ${versions[$k]}"; done; echo "recipe $recipe")
key=$(printf '%s\n' "$key_text" | sha256sum | cut -c1-16)
sysroot=$deps/$key
export TAVRIN_WINDOWS_SYSROOT=$sysroot
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# A private apt configuration whose deb-src entries are the machine's own
# deb entries; the system's apt sources stay as they are.
fetch_sources() {
  local a=$deps/apt f
  rm -rf "$deps/src" && mkdir -p "$a/lists/partial" "$a/cache/archives/partial" "$a/sources.list.d" "$deps/src"
  : >"$a/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >>"$a/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$a/sources.list.d/$(basename "$f")"
  done
  cat >"$a/apt.conf" <<EOF
Dir::Etc::SourceList "$a/sources.list";
Dir::Etc::SourceParts "$a/sources.list.d";
Dir::State::Lists "$a/lists";
Dir::Cache "$a/cache";
EOF
  export APT_CONFIG=$a/apt.conf
  apt-get update -q
  local pkg
  cd "$deps/src"
  for pkg in curl gmp utf8proc cpp-httplib; do
    # The installed release first; an archive that has moved on since
    # still gives the library's current source.
    apt-get source -q --download-only "$pkg=${versions[$pkg]}" || apt-get source -q --download-only "$pkg"
    dpkg-source --no-check -x "$pkg"_*.dsc >/dev/null
  done
}

source_dir() { ls -d "$deps/src/$1"-*/ | head -n 1; }

build_utf8proc() {
  local s; s=$(source_dir utf8proc)
  mkdir -p "$sysroot/include" "$sysroot/lib/pkgconfig"
  $host-gcc-posix -O2 -DUTF8PROC_STATIC -c "$s/utf8proc.c" -o "$deps/work/utf8proc.o"
  rm -f "$sysroot/lib/libutf8proc.a"
  $host-ar rcs "$sysroot/lib/libutf8proc.a" "$deps/work/utf8proc.o"
  cp "$s/utf8proc.h" "$sysroot/include/"
  cat >"$sysroot/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$sysroot
Name: libutf8proc
Description: utf8proc, static (MinGW-w64)
Version: ${versions[utf8proc]%-*}
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
Libs: -L\${prefix}/lib -lutf8proc
EOF
}

# GMP and gmpxx, static; the posix compilers, as gmpxx must share the
# program's C++ runtime.
build_gmp() {
  local s; s=$(source_dir gmp)
  rm -rf "$deps/work/gmp" && mkdir -p "$deps/work/gmp"
  # Debian's source drops doc/ and fixes only the autotools inputs (its
  # build reruns autoreconf): take doc/ out of the shipped outputs too.
  sed -i -e 's| doc/Makefile||g' -e 's|"doc/Makefile") .*;;||' "$s/configure"
  sed -i -e 's|^\(SUBDIRS = .*\) doc$|\1|' "$s/Makefile.in"
  cd "$deps/work/gmp"
  "$s/configure" --host=$host --prefix="$sysroot" --enable-cxx --enable-static --disable-shared \
    CC=$host-gcc-posix CXX=$host-g++-posix
  make -j"$jobs"
  make install
}

# libcurl as a DLL with Schannel, so Windows' own TLS and certificate store
# are used. Windows threads and a static libgcc: the DLL needs nothing
# beside it but system DLLs.
build_curl() {
  local s; s=$(source_dir curl)
  rm -rf "$deps/work/curl" && mkdir -p "$deps/work/curl"
  cd "$deps/work/curl"
  "$s/configure" --host=$host --prefix="$sysroot" --with-schannel --without-zlib --without-brotli \
    --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 --without-libssh2 --disable-ldap \
    --disable-ldaps --disable-manual --disable-docs --enable-shared --disable-static \
    --disable-pthreads --disable-dependency-tracking CC=$host-gcc-win32 LDFLAGS=-static-libgcc
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
}

build_gtest() {
  rm -rf "$deps/work/gtest"
  cmake -S /usr/src/googletest -B "$deps/work/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot"
  cmake --build "$deps/work/gtest" -j "$jobs"
  cmake --install "$deps/work/gtest"
}

# The tests' HTTP server is header-only here: the source package's whole
# header (Debian's Linux package splits it into a shared library).
build_httplib() {
  local s; s=$(source_dir cpp-httplib)
  mkdir -p "$sysroot/include/httplib" "$sysroot/lib/pkgconfig"
  cp "$s/httplib.h" "$sysroot/include/httplib/httplib.h"
  cat >"$sysroot/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$sysroot
Name: cpp-httplib
Description: cpp-httplib, header-only, without TLS or compression (MinGW-w64)
Version: ${versions[cpp-httplib]%%+*}
Cflags: -I\${prefix}/include/httplib
Libs: -lws2_32
EOF
}

# nlohmann/json is headers only: Debian's own, found through a small CMake
# package of the sysroot.
build_nlohmann() {
  local d=$sysroot/lib/cmake/nlohmann_json v=${versions[nlohmann-json3]%-*}
  mkdir -p "$d" "$sysroot/include"
  rm -rf "$sysroot/include/nlohmann" && cp -r /usr/include/nlohmann "$sysroot/include/"
  cat >"$d/nlohmann_jsonConfig.cmake" <<'EOF'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
  cat >"$d/nlohmann_jsonConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$v")
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
endif()
EOF
}

# The licence texts of what the zip bundles or tavrin.exe links in.
collect_licences() {
  local l=$sysroot/licences
  rm -rf "$l" && mkdir -p "$l"
  cp "$(source_dir curl)/COPYING" "$l/curl.txt"
  cat "$(source_dir gmp)"/COPYING.LESSERv3 "$(source_dir gmp)"/COPYINGv3 >"$l/gmp.txt"
  cp "$(source_dir utf8proc)/LICENSE.md" "$l/utf8proc.txt"
  cp /usr/share/doc/nlohmann-json3-dev/copyright "$l/nlohmann-json.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$l/gcc-runtime.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$l/mingw-w64-runtime.txt"
}

build_libraries() {
  rm -rf "$sysroot" "$deps/work" && mkdir -p "$sysroot" "$deps/work"
  build_utf8proc >"$logs/utf8proc.log" 2>&1
  build_httplib
  build_nlohmann
  # GMP and libcurl take the longest: side by side.
  build_gmp >"$logs/gmp.log" 2>&1 & local gmp=$!
  build_curl >"$logs/curl.log" 2>&1 & local curl=$!
  build_gtest >"$logs/gtest.log" 2>&1 & local gtest=$!
  local ok=1
  wait $gtest || { ok=0; echo "see $logs/gtest.log"; }
  wait $gmp || { ok=0; echo "see $logs/gmp.log"; }
  wait $curl || { ok=0; echo "see $logs/curl.log"; }
  [ $ok = 1 ]
  collect_licences
  printf '%s\n' "$key_text" >"$sysroot/versions.txt"
  # Caches of other versions are of no more use.
  find "$deps" -mindepth 1 -maxdepth 1 -type d ! -name "$key" ! -name src ! -name apt ! -name work \
    -exec rm -rf {} +
  printf '%s\n' "$sysroot" >"$sysroot/.location"
  touch "$sysroot/.complete"
}

# pkg-config, CMake and libtool files name the folder the libraries were
# built in: a cache moved with its checkout is pointed at its new place.
relocate_libraries() {
  local was
  # Caches from before .location was kept still say it in their own .pc.
  was=$(cat "$sysroot/.location" 2>/dev/null ||
    sed -n 's/^prefix=//p' "$sysroot/lib/pkgconfig/libutf8proc.pc" 2>/dev/null | head -n 1)
  [ -n "$was" ] && [ "$was" != "$sysroot" ] || return 0
  grep -rlIF -- "$was" "$sysroot" | while IFS= read -r f; do
    sed -i "s|$was|$sysroot|g" "$f"
  done
  printf '%s\n' "$sysroot" >"$sysroot/.location"
}

if [ ! -f "$sysroot/.complete" ]; then
  step sources fetch_sources
  step libraries build_libraries
else
  relocate_libraries
  echo "windows: libraries cached in ${sysroot#"$root"/}"
fi

# ---- tavrin.exe, the tests, the zip ------------------------------------------

build_tavrin() {
  # CMake keeps what pkg-config said: new libraries need a fresh cache.
  if [ "$(cat "$out/.libraries" 2>/dev/null)" != "$key" ]; then
    rm -rf "$out/CMakeCache.txt" "$out/CMakeFiles"
  fi
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTAVRIN_WINDOWS_SYSROOT="$sysroot" -DTAVRIN_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  cmake --build "$out" -j "$jobs" --target tavrin
  echo "$key" >"$out/.libraries"
}
step build build_tavrin

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
zip=$out/tavrin-$version-windows-x86_64.zip

# DLLs an executable imports that Windows itself does not provide.
foreign_dlls() {
  $host-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -v -x -E '(kernel32|user32|advapi32|ws2_32|shell32|ole32|oleaut32|crypt32|bcrypt|secur32|wldap32|normaliz|iphlpapi|msvcrt|ntdll|shlwapi|userenv|api-ms-win-[a-z0-9-]+)\.dll' ||
    true
}

pack() {
  local stage=$out/zip/tavrin-$version-windows-x86_64
  rm -rf "$out/zip" "$zip" && mkdir -p "$stage/licences"
  cp "$out/tavrin.exe" "$sysroot/bin/libcurl-4.dll" "$stage/"
  $host-strip "$stage/tavrin.exe"
  cp "$sysroot"/licences/*.txt "$stage/licences/"
  cp "$root/scripts/windows-readme.txt" "$stage/README.txt"
  sed -i "s/@VERSION@/$version/" "$stage/README.txt"
  # Unzipped, it must run with nothing else installed: whatever the two
  # need beyond Windows itself has to be in the zip.
  local missing
  missing=$( (foreign_dlls "$stage/tavrin.exe"; foreign_dlls "$stage/libcurl-4.dll") | sort -u |
    while read -r d; do [ -f "$stage/$d" ] || [ -f "$stage/${d%.dll}.DLL" ] || echo "$d"; done)
  if [ -n "$missing" ]; then
    echo "needed but not in the zip: $missing"
    return 1
  fi
  (cd "$out/zip" && cmake -E tar cf "$zip" --format=zip "tavrin-$version-windows-x86_64")
}
step zip pack
echo "windows: ${zip#"$root"/}"

build_tests() {
  cmake --build "$out" -j "$jobs"
  # The tests run from the build folder: libcurl beside them, as in the zip.
  cp "$sysroot/bin/libcurl-4.dll" "$out/"
}
step build-tests build_tests

# ---- under Wine --------------------------------------------------------------

prefix=$TAVRIN_WINE_DIR/prefix
wine_version=$(wine --version 2>/dev/null || echo unknown)
make_prefix() {
  if [ -f "$prefix/.tavrin-ready" ] && [ "$(cat "$prefix/.tavrin-ready")" = "$wine_version" ]; then
    return 0
  fi
  rm -rf "$TAVRIN_WINE_DIR"
  mkdir -p "$TAVRIN_WINE_DIR"
  TAVRIN_WINE_TIMEOUT=180 "$wine" wineboot -i
  echo "$wine_version" >"$prefix/.tavrin-ready"
}

# One Wine server for the whole run: each program then starts in a fraction
# of a second instead of bringing up a server of its own.
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    WINEPREFIX=$prefix timeout 20 wineserver -k >/dev/null 2>&1 || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  if [ -n "${gateway_pid:-}" ]; then kill "$gateway_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
step prefix make_prefix
WINEPREFIX=$prefix WINEDEBUG=-all timeout 3600 wineserver -f -p >/dev/null 2>&1 &
server_pid=$!
# The first program waits for the server; the tests start on a warm one.
warm_up() { TAVRIN_WINE_TIMEOUT=120 "$wine" cmd.exe /c exit 0; }
step wine-server warm_up

# A test is run a second time when it fails: under load Wine now and then
# loses a program at its start (no output at all). The Linux run of the same
# tests, without a second chance, is what holds them to being reliable.
unit_tests() {
  cd "$out"
  ctest -j "$jobs" --timeout 300 --output-on-failure --repeat until-pass:2
}
step unit-tests unit_tests
grep -E 'tests passed' "$logs/unit-tests.log" | sed 's/^/windows: /'

# ---- the smoke run -------------------------------------------------------------

build_gateway() {
  cmake -S "$root" -B "$native" -G Ninja -DTAVRIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
  cmake --build "$native" -j "$jobs" --target tavrin-devgateway
}
step devgateway build_gateway

# The zip unpacked into a folder of its own, as a user would.
smoke=$TAVRIN_WINE_DIR/smoke
rm -rf "$smoke" && mkdir -p "$smoke/app" "$smoke/bin"
(cd "$smoke/app" && cmake -E tar xf "$zip")
exe=$smoke/app/tavrin-$version-windows-x86_64/tavrin.exe

"$native/devgateway/tavrin-devgateway" --port 0 --auto-approve >"$smoke/gateway.out" 2>"$smoke/gateway.err" &
gateway_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$smoke/gateway.out" 2>/dev/null && break; sleep 0.1; done
origin=$(sed -n 's/^listening on //p' "$smoke/gateway.out")
[ -n "$origin" ] || { echo "windows: the development gateway did not start" >&2; cat "$smoke/gateway.err" >&2; exit 1; }

# Windows paths of the smoke folders (Z: is Wine's drive for /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
demo_key=tvk_live_DevGatewayDemoKey000000
export TAVRIN_BASE_URL=$origin/v1 TAVRIN_CONSOLE_URL=$origin
# Wine sets USERPROFILE and APPDATA to the prefix's own user folder (inside
# build/, never the real home): start that one empty of tavrin's files.
home=$prefix/drive_c/users/$(id -un)
rm -rf "$home/AppData/Roaming/tavrin" "$home/.pi" "$home/.config/opencode"
# A coding agent as npm installs it on Windows: a .cmd shim on PATH. It
# shows its arguments, the credential it was given, and exits with 7.
printf '%s\r\n' '@echo off' 'echo args=%*' 'echo token=[%ANTHROPIC_AUTH_TOKEN%]' \
  'echo base=[%ANTHROPIC_BASE_URL%]' 'exit /b 7' >"$smoke/bin/claude.cmd"
export WINEPATH=$(winpath "$smoke/bin")

passed=0 failed=0
# check NAME WANT_STATUS PATTERN ARGS...: tavrin ARGS exits with WANT_STATUS
# and its output (stdout and stderr) matches the extended regex PATTERN.
check() {
  local name=$1 want=$2 pattern=$3 status=0; shift 3
  TAVRIN_WINE_TIMEOUT=60 "$wine" "$exe" "$@" </dev/null >"$smoke/out.txt" 2>&1 || status=$?
  tr -d '\r' <"$smoke/out.txt" >"$smoke/out.log"
  if [ "$status" = "$want" ] && grep -Eq -- "$pattern" "$smoke/out.log"; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name (exit status $status, expected $want):"
    sed 's/^/      /' "$smoke/out.log"
  fi
}
# file_check NAME FILE PATTERN: FILE exists and matches PATTERN.
file_check() {
  if [ -f "$2" ] && grep -Eq -- "$3" "$2"; then
    passed=$((passed + 1))
    echo "ok    $1"
  else
    failed=$((failed + 1))
    echo "FAIL  $1: $2 does not match $3"
  fi
}

{
  check version 0 "^tavrin $version" version
  check "login --key" 0 . login --key "$demo_key"
  file_check "credentials stored" "$home/AppData/Roaming/tavrin/credentials.json" "$demo_key"
  check status 0 "127\.0\.0\.1" status
  check whoami 0 . whoami
  check usage 0 . usage
  check "token --json" 0 '"kind":"key"' token --json
  check "configure pi" 0 . configure pi
  file_check "pi's models.json names the gateway" "$home/.pi/agent/models.json" "$origin/v1"
  check "opencode --setup" 0 . opencode --setup
  file_check "opencode.json names the gateway" "$home/.config/opencode/opencode.json" "$origin/v1"
  check "claude through claude.cmd" 7 'args="two words" "a&b"' claude -- "two words" "a&b"
  file_check "credential in the tool's environment" "$smoke/out.log" "token=\[$demo_key\]"
  check logout 0 . logout
  check "token after logout" 1 . token
} | tee "$logs/smoke.log"
passed=$(grep -c '^ok ' "$logs/smoke.log" || true)
failed=$(grep -c '^FAIL ' "$logs/smoke.log" || true)
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
