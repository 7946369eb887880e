#!/usr/bin/env bash
# Builds the .deb and the .tar.gz with CPack from a configured build folder,
# checks what they declare and hold, and, as root, installs the .deb with
# apt-get (so its dependencies resolve), runs the installed program and its
# man page, and purges the package again.
#   scripts/package_test.sh BUILD_DIR
# The package is purged on every way out, also when a step fails or the run
# is interrupted, and a tavrin that dpkg does not own is never touched.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-package.XXXXXX")
installed_by_us=0
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ "$installed_by_us" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 tavrin >/dev/null 2>&1 ||
      dpkg --purge tavrin >/dev/null 2>&1 ||
      echo "package_test: could not purge tavrin; run: dpkg --purge tavrin" >&2
  fi
  rm -rf -- "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  echo "package_test: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
(cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$work/out/tavrin_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/out")"
tgz=$(ls "$work"/out/tavrin-"$version"-*.tar.gz 2>/dev/null | head -n 1)
[ -n "$tgz" ] || fail "no tavrin-$version-*.tar.gz among: $(ls "$work/out")"

# libcurl is loaded at run time, so only the declaration brings it in; the
# libraries the executable links come from dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
grep -qE '(^|, )libcurl4 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends lacks a versioned libcurl4: $depends"
grep -qE '(^|, )libc6 \(>= ' <<<"$depends" || fail "Depends lacks what the executable links: $depends"

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
expected="usr/bin/tavrin
usr/share/bash-completion/completions/tavrin
usr/share/fish/vendor_completions.d/tavrin.fish
usr/share/man/man1/tavrin.1.gz
usr/share/zsh/vendor-completions/_tavrin"
[ "$contents" = "$expected" ] || fail "the .deb holds:
$contents"
# Compressed as Debian does it, with -n: gzip's magic, no name and a zero
# time stamp inside, so the package is reproducible.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/tavrin.1.gz >"$work/tavrin.1.gz"
[ "$(head -c 8 "$work/tavrin.1.gz" | od -An -tx1 | tr -d ' \n')" = 1f8b080000000000 ] ||
  fail "the man page in the .deb is not gzip -n: $(head -c 8 "$work/tavrin.1.gz" | od -An -tx1)"
gzip -t "$work/tavrin.1.gz" || fail "the man page in the .deb does not decompress"
tar -tzf "$tgz" | grep -qE '^[^/]+/share/man/man1/tavrin\.1$' || fail "the archive lacks the man page"
tar -tzf "$tgz" | grep -qE '^[^/]+/share/zsh/site-functions/_tavrin$' || fail "the archive lacks the zsh site function"
tar -tzf "$tgz" | grep -qE '^[^/]+/bin/tavrin$' || fail "the archive lacks bin/tavrin"
echo "packages: $(basename "$deb") (Depends: $depends), $(basename "$tgz")"

if [ "$(id -u)" -ne 0 ]; then
  echo "package_test: not root, so the .deb is not installed here (CI runs this as root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -q 'install ok installed'; then
  fail "a tavrin package is installed already; it is left alone (dpkg --purge tavrin to run this test)"
fi
if [ -e /usr/bin/tavrin ]; then
  fail "/usr/bin/tavrin exists and belongs to no package; it is left alone"
fi

installed_by_us=1
DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get install of the .deb failed"
}
got=$(env -i PATH=/usr/bin:/bin HOME="$work" /usr/bin/tavrin version) || fail "the installed tavrin version failed"
[[ $got == tavrin\ * ]] || fail "the installed tavrin printed '$got'"
page=$(man -w tavrin 2>&1) || fail "man -w tavrin found no page: $page"
[[ $page == /usr/share/man/man1/tavrin.1* ]] || fail "man -w tavrin points to $page"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 tavrin >/dev/null
installed_by_us=0
[ ! -e /usr/bin/tavrin ] || fail "/usr/bin/tavrin is still there after the purge"
if dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -qv 'not-installed'; then
  fail "dpkg still knows tavrin after the purge: $(dpkg-query -W -f='${Status}' tavrin)"
fi
echo "package install: $got, $page, purged again"
