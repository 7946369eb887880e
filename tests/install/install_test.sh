#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: exactly the executable, the man
# page and the three completions land there, the installed program runs, and
# the man page renders without a warning and describes every command and
# flag the program itself accepts.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/tavrin
share/bash-completion/completions/tavrin
share/fish/vendor_completions.d/tavrin.fish
share/man/man1/tavrin.1
share/zsh/site-functions/_tavrin"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ from the expected layout:
$(diff <(echo "$expected") <(echo "$actual") || true)"

exe=$prefix/bin/tavrin
version=$("$exe" version) || fail "installed tavrin version exited $?"
[[ $version == tavrin\ * ]] || fail "installed tavrin version printed '$version'"

page=$prefix/share/man/man1/tavrin.1
if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed (scripts/deps.sh installs it for the tests)"
  exit 77
fi
warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff failed on the man page"
[ -z "$warnings" ] || fail "groff warns about the man page:
$warnings"
# Rendered as a reader sees it, without bold or underline.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
grep -qF "$version" <<<"$text" || fail "the man page does not carry the version '$version'"

# One section of the rendered page, by its heading.
section() {
  awk -v h="$1" '/^[A-Z]/ { on = ($0 == h); next } on' <<<"$text"
}
synopsis=$(section SYNOPSIS)
commands_text=$(section COMMANDS)
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -qx "$heading" <<<"$text" || fail "the man page has no $heading section"
done

source "$here/surface.sh"
surface_init "$exe"
commands=$(surface_commands)
[ "$(wc -l <<<"$commands")" -ge 10 ] || fail "could not read the commands from tavrin help"
for cmd in $commands; do
  # The command's synopsis entry, continuation lines joined.
  entry=$(awk -v c="$cmd" '
    /^ *tavrin / { on = ($2 == c) }
    /^$/ { on = 0 }
    on { printf "%s ", $0 }' <<<"$synopsis")
  [ -n "$entry" ] || { fail "no synopsis entry for 'tavrin $cmd'"; continue; }
  grep -qE "^       $cmd([ ,]|\$)|^       [a-z, -]*\\b$cmd\\b" <<<"$commands_text" ||
    fail "the COMMANDS section does not describe '$cmd'"
  for flag in $(surface_flags "$cmd"); do
    grep -qE -- "(^|[[ ])$flag([] =]|\$)" <<<"$entry" || fail "the synopsis of '$cmd' lacks $flag"
    grep -qE -- "^ +(\\(?[a-z, ]*\\)? *)?$flag\\b|, $flag\\b" <<<"$commands_text" ||
      fail "the COMMANDS section does not describe $flag of '$cmd'"
  done
done
# The variables the usage text names.
environment=$(section ENVIRONMENT)
for var in $(sed -n '/^Environment:/,/^$/s/^  \([A-Z_][A-Z_]*\) .*/\1/p' <<<"$surface_usage"); do
  grep -qE "^       ([A-Za-z_]+, )*$var\\b" <<<"$environment" || fail "ENVIRONMENT does not describe $var"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install layout and man page: ok ($(wc -w <<<"$commands") commands)"
