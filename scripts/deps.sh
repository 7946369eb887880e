#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config ca-certificates openssl
  libcurl4-openssl-dev nlohmann-json3-dev libutf8proc-dev libgmp-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev)
# The end-to-end tests install the real agent tools with npm.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [ "${TAVRIN_FUZZ:-0}" = 1 ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi
# The install tests: the man page renderer, the three shells' completion, and
# what CPack needs for the .deb (dpkg-shlibdeps, and file to find executables).
if [ "${TAVRIN_INSTALL_CHECK:-0}" = 1 ]; then
  packages+=(groff-base man-db bash-completion zsh fish dpkg-dev file)
fi
# The Windows build: the cross compiler, Wine to run what it builds, and
# what building Debian's source packages of the libraries takes.
if [ "${TAVRIN_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64 wine wine64 make m4 dpkg-dev xz-utils googletest)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
