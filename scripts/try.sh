#!/usr/bin/env bash
# Builds tavrin, starts the bundled development gateway on a free port and
# walks through tavrin's main job against it, in a throw-away home folder:
# no account, no network, and nothing of your own configuration is touched.
#   scripts/try.sh [build-dir]      (default build/default)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/default}

echo "==> building tavrin and the development gateway in $dir"
# Only the two programs this walk runs; the tests are for scripts/test.sh.
if ! "$root/scripts/deps.sh" || ! cmake -S "$root" -B "$dir" -G Ninja >/dev/null ||
  ! cmake --build "$dir" --target tavrin tavrin-devgateway; then
  echo "try.sh: the build failed; see the messages above" >&2
  exit 1
fi
tavrin_exe=$dir/tavrin
gateway_exe=$dir/devgateway/tavrin-devgateway
for exe in "$tavrin_exe" "$gateway_exe"; do
  if [ ! -x "$exe" ]; then
    echo "try.sh: $exe was not built" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-try.XXXXXX")
gateway_pid=
cleanup() {
  if [ -n "$gateway_pid" ]; then
    kill "$gateway_pid" 2>/dev/null
    wait "$gateway_pid" 2>/dev/null
  fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh home and configuration folder: tavrin's credentials file and the
# agent tools' configuration land here and vanish at the end.
export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config
mkdir -p "$XDG_CONFIG_HOME"
unset TAVRINHQ_API_KEY TAVRIN_CONSOLE_URL TAVRIN_DOCS_URL

"$gateway_exe" --port 0 --auto-approve >"$tmp/gateway.out" 2>"$tmp/gateway.log" &
gateway_pid=$!
origin=
for _ in $(seq 1 100); do
  origin=$(sed -n 's/^listening on //p' "$tmp/gateway.out" 2>/dev/null | head -n 1)
  [ -n "$origin" ] && break
  if ! kill -0 "$gateway_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$origin" ]; then
  echo "try.sh: the development gateway did not start:" >&2
  cat "$tmp/gateway.log" >&2
  exit 1
fi
export TAVRIN_BASE_URL=$origin/v1
demo_key=$(sed -n 's/^hint: .* tavrin login --key //p' "$tmp/gateway.log" | head -n 1)
demo_key=${demo_key:-tvk_live_DevGatewayDemoKey000000}

echo "==> development gateway at $origin (TAVRIN_BASE_URL=$TAVRIN_BASE_URL)"
echo "==> throw-away home: $HOME"

failures=0
step() {
  local what=$1
  shift
  printf '\n# %s\n$ tavrin %s\n' "$what" "$*"
  # stdin is closed so that no step can stop at a prompt.
  timeout 60 "$tavrin_exe" "$@" </dev/null
  local status=$?
  if [ "$status" -ne 0 ]; then
    printf '(exit status %d)\n' "$status"
    failures=$((failures + 1))
  fi
}

step "the program and its version" version
step "store the demo API key after testing it against the gateway" login --key "$demo_key"
step "the credential in effect, a gateway probe and the installed agent tools" status
step "the account behind the credential (GET /v1/me)" whoami
step "what the credential may still spend (GET /v1/usage)" usage
step "the same as one JSON object, with the profile merged in" usage --json
echo
step "the credential itself, for scripts" token --show
step "a description of it without the secret" token --json
step "write the gateway provider into Pi's configuration (in the throw-away home)" configure pi
step "write the gateway provider into OpenCode's configuration (models from GET /v1/models)" opencode --setup
step "forget the stored key" logout

printf '\n==> what the gateway saw (credentials redacted as tavrin redacts them):\n'
grep -v -e '^hint: ' -e '^note: ' -e '^tavrin-devgateway: ' "$tmp/gateway.log" | sed 's/^/    /'
if [ "$failures" -gt 0 ]; then
  printf '\n==> %d step(s) failed; see the exit statuses above\n' "$failures"
else
  printf '\n==> every step succeeded\n'
fi
