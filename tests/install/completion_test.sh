#!/usr/bin/env bash
# The installed completion of one shell, driven the way the shell itself
# drives it: bash through bash-completion's loader and the registered
# function (COMP_WORDS/COMP_CWORD), zsh through compsys under a pseudo
# terminal, fish through `complete -C`. The commands, flags and configurable
# agents expected are read from the program, not from the scripts.
#   completion_test.sh bash|zsh|fish BUILD_DIR
set -euo pipefail
shell=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)

case $shell in
  bash) needed=/usr/share/bash-completion/bash_completion ;;
  zsh | fish) needed=$(command -v "$shell" || true) ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac
if [ -z "$needed" ] || [ ! -e "$needed" ]; then
  echo "SKIP: $shell completion is not installed (scripts/deps.sh installs it for the tests)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-completion.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$work/home" "$work/files"
: >"$work/files/key.txt"
: >"$work/files/other.txt"

source "$here/surface.sh"
surface_init "$prefix/bin/tavrin"

# Cases: the command line typed so far, what the shell must offer, and how
# it is compared: "exact" (the same set), "has" (at least these) or "none".
lines=() wants=() modes=()
case_() { lines+=("$1"); modes+=("$2"); wants+=("${3:-}"); }

for cmd in $(surface_commands); do
  case_ "tavrin ${cmd:0:3}" has "$cmd"
  flags=$(surface_flags "$cmd" | tr '\n' ' ')
  if [ -n "$flags" ]; then case_ "tavrin $cmd --" exact "$flags"; fi
done
case_ "tavrin con" exact configure
agents=$("${surface_env[@]}" "$prefix/bin/tavrin" agents </dev/null | awk -F '\t' 'NR > 1 && $3 == "yes" { print $1 }')
recipes=$("${surface_env[@]}" "$prefix/bin/tavrin" agents </dev/null | awk -F '\t' 'NR > 1 { print $1 }')
case_ "tavrin configure " exact "$agents"
case_ "tavrin configure --remove " exact "$agents"
case_ "tavrin docs " has "$recipes cursor codex-cli code"
case_ "tavrin docs --open cl" exact "claude-code cline"
case_ "tavrin docs cursor c" none
case_ "tavrin login --key-file $work/files/k" has key.txt
case_ "tavrin login --key " none
case_ "tavrin claude -- " none
case_ "tavrin claude --sonnet m -- --" none
case_ "tavrin opencode --model m -- -" none
case_ "tavrin copilot -- " none
case_ "tavrin version " none

# Each driver prints, per line, the candidates one per line and then "<end>".
drive_bash() {
  XDG_DATA_DIRS=$prefix/share HOME=$work/home timeout 60 bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    # Loaded on demand from XDG_DATA_DIRS, as an interactive shell would.
    declare -F _comp_load >/dev/null && _comp_load tavrin || _completion_loader tavrin
    fn=$(complete -p tavrin 2>/dev/null | sed -n "s/.*-F \([^ ]*\).*/\1/p")
    [ -n "$fn" ] || { echo "no completion function registered for tavrin" >&2; exit 1; }
    for line in "$@"; do
      read -ra COMP_WORDS <<<"$line"
      [[ $line == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$line COMP_POINT=${#line}
      COMPREPLY=()
      "$fn" tavrin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]##*/}"
      echo "<end>"
    done' bash "$@"
}

drive_zsh() {
  HOME=$work/home timeout 60 zsh -f "$here/zsh_complete.zsh" "$prefix/share/zsh/site-functions" "$@"
}

drive_fish() {
  local line
  local script='for line in $argv; complete -C "$line" | string replace -r "\t.*" "" | string replace -r ".*/" ""; echo "<end>"; end'
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_DATA_DIRS=$prefix/share PATH=$prefix/bin:$PATH timeout 60 fish -c "$script" "$@"
}

out=$(cd "$work/files" && "drive_$shell" "${lines[@]}")
failures=0
i=0
got=
while IFS= read -r word; do
  if [ "$word" != "<end>" ]; then
    got+="$word"$'\n'
    continue
  fi
  have=$(LC_ALL=C sort -u <<<"$got" | sed '/^$/d')
  want=$(tr ' ' '\n' <<<"${wants[i]}" | sed '/^$/d' | LC_ALL=C sort -u)
  ok=1
  case ${modes[i]} in
    exact) [ "$have" = "$want" ] || ok=0 ;;
    none) [ -z "$have" ] || ok=0 ;;
    has) [ -z "$(LC_ALL=C comm -23 <(echo "$want") <(echo "$have"))" ] || ok=0 ;;
  esac
  if [ "$ok" = 0 ]; then
    echo "FAIL ($shell): '${lines[i]}' should offer (${modes[i]}) [$(echo $want)], offered [$(echo $have)]" >&2
    failures=$((failures + 1))
  fi
  got=
  i=$((i + 1))
done <<<"$out"
if [ "$i" -ne "${#lines[@]}" ]; then
  echo "FAIL ($shell): the driver answered $i of ${#lines[@]} lines" >&2
  exit 1
fi
[ "$failures" -eq 0 ] || exit 1
echo "$shell completion: ok (${#lines[@]} command lines)"
