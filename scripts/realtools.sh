#!/usr/bin/env bash
# Installs what the real-tool and browser tests run: the agent tools and the
# browser driver from npm (exact versions pinned by
# tests/e2e/realtools/package.json), and Debian's chromium.
#   scripts/realtools.sh realtools CACHE_DIR  the npm packages into CACHE_DIR, once per pinned set
#   scripts/realtools.sh browser CACHE_DIR    the same, and chromium through apt-get when missing
# Quick and silent when everything is already there. Exits non-zero with a
# message saying what is missing when an install cannot be done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pins=$root/tests/e2e/realtools

die() {
  echo "realtools.sh: $*" >&2
  exit 1
}

install_tools() {
  local cache=$1
  command -v node >/dev/null && command -v npm >/dev/null ||
    die "node and npm are needed for the real-tool tests (Debian: apt-get install -y nodejs npm)"
  mkdir -p "$cache"
  cache=$(cd "$cache" && pwd)
  # One install at a time: the normal and the sanitizer build, or tests run
  # in parallel, may all ask for the same cache.
  exec 9>"$cache/.lock"
  flock 9
  local stamp
  stamp="$(node --version) $(sha256sum <"$pins/package.json" | cut -d' ' -f1)"
  if [ -f "$cache/.installed" ] && [ "$(cat "$cache/.installed")" = "$stamp" ]; then
    return 0
  fi
  rm -f "$cache/.installed"
  cp "$pins/package.json" "$cache/"
  echo "realtools.sh: installing the pinned agent tools and playwright-core into $cache" >&2
  # npm's own cache stays in the tools cache too, away from the user's home.
  if ! (cd "$cache" && npm_config_cache="$cache/.npm-cache" npm_config_update_notifier=false \
    npm install --no-audit --no-fund --no-save --loglevel=error >&2); then
    die "npm could not install the real agent tools (is the npm registry reachable?); see the messages above"
  fi
  for bin in claude copilot opencode pi; do
    [ -x "$cache/node_modules/.bin/$bin" ] || die "npm finished but $bin is missing from $cache/node_modules/.bin"
  done
  echo "$stamp" >"$cache/.installed"
}

install_browser() {
  if command -v chromium >/dev/null; then
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "realtools.sh: installing chromium for the browser test" >&2
  "${sudo[@]}" apt-get update -qq || die "apt-get update failed; chromium cannot be installed"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends chromium >/dev/null ||
    die "apt-get could not install chromium"
  command -v chromium >/dev/null || die "chromium was installed but is not on PATH"
}

case "${1:-}" in
  realtools)
    [ $# -eq 2 ] || die "usage: realtools.sh realtools CACHE_DIR"
    install_tools "$2"
    ;;
  browser)
    [ $# -eq 2 ] || die "usage: realtools.sh browser CACHE_DIR"
    install_browser
    install_tools "$2"
    ;;
  *)
    die "usage: realtools.sh realtools CACHE_DIR | realtools.sh browser CACHE_DIR"
    ;;
esac
