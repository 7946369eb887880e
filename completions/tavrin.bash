# bash completion for tavrin                                  -*- shell-script -*-
# Commands, each command's flags, the agents of `configure` and the topics of
# `docs`, file names after --key-file, and nothing after a launcher's "--"
# (those words belong to the tool).

_tavrin() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  local cword=$COMP_CWORD
  COMPREPLY=()
  # bash splits "--key-file=PATH" at the "=": look through it.
  if [[ $cur == = ]]; then
    cur=
    prev=${COMP_WORDS[cword - 1]}
  elif ((cword >= 2)) && [[ ${COMP_WORDS[cword - 1]} == = ]]; then
    prev=${COMP_WORDS[cword - 2]}
  elif ((cword >= 1)); then
    prev=${COMP_WORDS[cword - 1]}
  fi

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W 'login logout status whoami token usage agents configure claude copilot opencode docs version help' -- "$cur"))
    return 0
  fi

  # The agents `configure` can write, and the topics `docs` knows.
  local agents='opencode pi'
  local topics='opencode pi cursor continue cline zed windsurf aider codex-cli claude-code openai-compatible jetbrains codex code'
  local cmd=${COMP_WORDS[1]} flags= words= valued= i
  case $cmd in
    login) flags='--key --key-file --key-stdin --replace' valued='--key --key-file -key -key-file' ;;
    status) flags='--json' ;;
    token) flags='--json --show' ;;
    usage) flags='--json --verbose' ;;
    configure) flags='--remove' words=$agents ;;
    docs) flags='--open' words=$topics ;;
    claude)
      flags='--fable --opus --sonnet --haiku --subagent --remove'
      valued='--fable --opus --sonnet --haiku --subagent -fable -opus -sonnet -haiku -subagent'
      ;;
    copilot) flags='--model --remove' valued='--model -model' ;;
    opencode) flags='--model --setup --remove' valued='--model -model' ;;
    *) return 0 ;;
  esac

  case $cmd in
    claude | copilot | opencode)
      for ((i = 2; i < cword; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && return 0
      done
      ;;
  esac

  if [[ " $valued " == *" $prev "* ]]; then
    if [[ $prev == --key-file || $prev == -key-file ]]; then
      if declare -F _filedir >/dev/null; then
        _filedir
      else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
    fi
    return 0
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
    return 0
  fi
  # One topic or agent, before or after the flags; once it is there (or
  # where the command takes none), the flags.
  if [[ -n $words ]]; then
    for ((i = 2; i < cword; i++)); do
      [[ ${COMP_WORDS[i]} != -* && ${COMP_WORDS[i]} != = ]] && words=
    done
  fi
  if [[ -n $words ]]; then
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
  elif [[ -z $cur ]]; then
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
  fi
  return 0
}
complete -F _tavrin tavrin
