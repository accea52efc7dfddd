# Prints what zsh's completion offers at the end of a command line, one a line, and whatever else the terminal
# shows on standard error. An interactive zsh on a pseudo-terminal loads the completions from a folder, a Tab
# is typed after the line, and a compadd that passes everything on marks each candidate it is given.
#
# Usage: zsh -f offered.zsh <completions folder> <line>
zmodload zsh/zpty || exit 1

zpty shell zsh -f -i
zpty -w shell "PROMPT=; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D; bindkey '^I' complete-word"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} != *-(O|A|D)\ * ]]; then
    local -a hits
    builtin compadd -A hits "$@"
    print -rl -- ${hits/#/$'"'"'\1'"'"'}
  fi
  builtin compadd "$@"
}'
# Completion is over: mark the end, and leave.
zpty -w shell 'comppostfuncs=(finished); finished() { print -r -- $'"'"'\2'"'"'; exit }'
zpty -w shell "$2"$'\t'

local line
while zpty -r shell line; do
  line=${line//$'\r'}
  if [[ $line == *$'\1'* ]]; then
    print -r -- ${line##*$'\1'}
  else
    print -r -- $line >&2
  fi
  [[ $line == *$'\2'* ]] && break
done
zpty -d shell
