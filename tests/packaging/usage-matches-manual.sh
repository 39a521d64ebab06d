#!/usr/bin/env bash
# Checks that a program's --help and its manual page name the same options and commands,
# each way round, so that neither can change without the other.
#   usage-matches-manual.sh PROGRAM PAGE       runs PROGRAM --help
#   usage-matches-manual.sh --help-file FILE PAGE
# The manual's SYNOPSIS, COMMANDS and OPTIONS are compared; -h and --help may appear in the
# manual alone, since a parser can answer them without listing them.
set -euo pipefail

if [[ $1 == --help-file ]]; then
  help=$(cat "$2")
  page=$3
  name=$(basename "$page"); name=${name%%.1*}
else
  help=$("$1" --help)
  page=$2
  name=$(basename "$1")
fi

manual=$(MANWIDTH=1000 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null | col -bx |
  awk '/^[A-Z][A-Z ]*$/ { keep = ($0 == "SYNOPSIS" || $0 == "COMMANDS" || $0 == "OPTIONS"); next } keep')
[[ -n $manual ]] || { echo "$page: no SYNOPSIS, COMMANDS or OPTIONS to compare"; exit 1; }

# Options: words that begin with - or -- and a letter; -I: keeps its colon.
options() {
  grep -oE '(^|[^A-Za-z0-9_./-])--?[A-Za-z][A-Za-z0-9-]*:?' | sed -E 's/^[^-]*//' | sort -u
}

# Commands: the words after "PROGRAM [-I:FILE]" on the usage lines ("nick add|delete" is two
# commands); a list of sub-commands under a "Subcommands:" heading counts as well.
commands() {
  awk -v prog="$name" '
    /^[A-Za-z ]*[Ss][Uu][Bb][Cc][Oo][Mm][Mm][Aa][Nn][Dd][Ss]:/ { sub_ = 1; next }
    sub_ && /^[ \t]+[a-z][a-z-]*/ { print $1; next }
    sub_ && /^[^ \t]/ { sub_ = 0 }
    {
      line = $0
      p = index(line, prog " [-I:FILE] ")
      if (p == 0) next
      n = split(substr(line, p + length(prog) + 11), w, /[ \t]+/)
      words = ""
      for (i = 1; i <= n; i++) {
        if (w[i] !~ /^[a-z][a-z|-]*$/) break
        words = words (words == "" ? "" : " ") w[i]
      }
      if (words == "") next
      m = split(words, part, " ")
      head = ""
      for (i = 1; i < m; i++) head = head part[i] " "
      k = split(part[m], alt, "|")
      for (i = 1; i <= k; i++) print head alt[i]
    }' | sort -u
}

status=0
compare() {  # what, from help, from manual
  local missing extra
  missing=$(comm -23 <(echo "$2") <(echo "$3") | sed '/^$/d')
  extra=$(comm -13 <(echo "$2") <(echo "$3") | sed '/^$/d' | grep -vxE -- '-h|--help' || true)
  if [[ -n $missing ]]; then
    echo "$name: $1 in --help but not in the manual page:" $missing
    status=1
  fi
  if [[ -n $extra ]]; then
    echo "$name: $1 in the manual page but not in --help:" $extra
    status=1
  fi
}
help_options=$(options <<<"$help")
[[ -n $help_options ]] || { echo "$name: --help names no options"; exit 1; }
compare options "$help_options" "$(options <<<"$manual")"
compare commands "$(commands <<<"$help")" "$(commands <<<"$manual")"
[[ $status -eq 0 ]] && echo "$name: --help and $page name the same $(wc -l <<<"$help_options") options and $(commands <<<"$help" | sed '/^$/d' | wc -l) commands"
exit $status
