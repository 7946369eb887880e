# Types each command line into an interactive zsh under a pseudo terminal,
# presses Tab and prints what compsys offered, one per line, then "<end>".
# The real completion system runs; only compadd is wrapped to report the
# matches it was given.
#   zsh -f zsh_complete.zsh FPATH_DIR LINE...
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty shell zsh -f -i
zpty -w shell "PS1=''; RPS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() { local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- "<m>"${^m}; builtin compadd "$@" }'
zpty -w shell 'zle -C try-complete complete-word _main_complete; bindkey -e; bindkey "^I" try-complete'
# The markers are typed split, so that only the shell's answer matches.
zpty -w shell "print -r -- '<rea''dy>'"
zpty -r shell junk '*<ready>*' || exit 1
for line in "$@"; do
  zpty -wn shell "$line"$'\t'
  zpty -wn shell $'\C-u'
  zpty -w shell "print -r -- '<do''ne>'"
  zpty -r shell out '*<done>*' || exit 1
  print -r -- "${out//$'\r'/}" | grep -a -o '<m>[^[:cntrl:]]*' | sed 's/^<m>//; s|.*/||' | sort -u
  print -r -- '<end>'
done
zpty -d shell
