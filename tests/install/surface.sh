# Sourced by the install tests: the commands and flags tavrin itself says it
# accepts, read from its usage text and each command's own help, so that the
# man page and the completions are checked against the program and not
# against a second list that could drift with it.
#   surface_init TAVRIN_EXE     (needs a scratch folder in $work)
#   surface_commands            one command per line, in usage order
#   surface_flags CMD           "--flag" per line, sorted

surface_init() {
  surface_exe=$1
  # No home, credential or gateway of the user's: the help texts only.
  mkdir -p "$work/surface-home"
  surface_env=(env -u TAVRINHQ_API_KEY -u XDG_CONFIG_HOME HOME="$work/surface-home"
    TAVRIN_BASE_URL=http://127.0.0.1:9/v1 TAVRIN_CONSOLE_URL=http://127.0.0.1:9)
  surface_usage=$("${surface_env[@]}" "$surface_exe" help </dev/null)
  [ -n "$surface_usage" ] || { echo "tavrin help printed nothing" >&2; return 1; }
}

surface_commands() {
  sed -n 's/^  tavrin \([a-z][a-z-]*\).*/\1/p' <<<"$surface_usage"
}

# The flags a help text defines, written with two dashes: each -x or --x that
# begins a line, or stands in brackets in a "Usage:" line ("[--json]",
# "[--setup | --remove]"). A flag merely named in a sentence does not count.
surface_dash_words() {
  local text
  text=$(cat)
  {
    grep -oE '^[[:space:]]*--?[a-z][a-z0-9-]*' <<<"$text"
    grep -E '^(Usage:|[[:space:]]*tavrin )' <<<"$text" | grep -oE '[[|] *--?[a-z][a-z0-9-]*'
  } | sed -E 's/^[][[:space:]|]*//; s/^-+/--/' || true
}

surface_flags() {
  local cmd=$1 line
  line=$(grep -E "^  tavrin $cmd( |\$)" <<<"$surface_usage")
  # A command whose usage line shows no flag is not asked for its help:
  # some of them ignore their arguments and would simply run.
  grep -q -- '\[-' <<<"$line" || return 0
  {
    surface_dash_words <<<"$line"
    # Some commands answer --help with status 2, the flag parser's way.
    { "${surface_env[@]}" "$surface_exe" "$cmd" --help </dev/null 2>&1 || true; } | surface_dash_words
  } | { grep -vxE -- '--(h|help)' || true; } | sort -u
}
