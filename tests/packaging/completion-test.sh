#!/usr/bin/env bash
# lorkctl's bash completion: what it offers at each point of a command line, and that it
# offers exactly the commands and options that lorkctl --help lists.
#   completion-test.sh COMPLETION-FILE LORKCTL
set -uo pipefail
completion=$(realpath "$1") prog=$(realpath "$2")
bash_completion=/usr/share/bash-completion/bash_completion
if [[ ! -r $bash_completion ]]; then
  echo "bash-completion is not installed: $bash_completion"
  exit 1
fi
# shellcheck disable=SC1090
source "$bash_completion"
source "$completion"
complete -p lorkctl >/dev/null || { echo "no completion registered for lorkctl"; exit 1; }
compopt() { :; }  # only valid inside a real completion

# complete WORD...: the words typed so far, the last one being completed
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _lorkctl lorkctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

failures=0
check() {  # expected, words...
  local expected=$1; shift
  local got
  got=$(complete_line "$@")
  if [[ $got != "$expected" ]]; then
    echo "lorkctl $*|: expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/a.INI" "$work/b.ini" "$work/notes.txt" "$work/content.xml"
cd "$work"

check "--help --version -I: credit history inquire listen nick outbox score send-bulk send-mms send-sms"  lorkctl ""
check "score send-bulk send-mms send-sms"                    lorkctl s
check "add delete list modify"                               lorkctl nick ""
check "get set"                                              lorkctl score ""
check "cancel list pause resume send"                       lorkctl outbox ""
check ""                                                     lorkctl outbox send -
check "set"                                                  lorkctl -I:a.INI score s
check "-- --bill-key --class --event-bill --hex --report --via-client --vp --wait" lorkctl send-sms 79161234567 hi -
check "0 1 2 3"                                              lorkctl send-sms 79161234567 hi --class ""
check ""                                                     lorkctl send-sms 79161234567 hi --vp ""
check "-- --absolute --wait"                                 lorkctl score set 79161234567 Hero 5 -
check "-- --wait"                                            lorkctl score get 79161234567 Hero -
check "--seconds"                                            lorkctl listen -
check "-- --csv --since --state"                             lorkctl history 601 -
check "delivered"                                            lorkctl history --state de
check ""                                                     lorkctl history --since ""
check "-- --csv --since --state"                             lorkctl history --state sent -
check "-- --wait"                                            lorkctl -I:a.INI --wait 5 credit 79161234567 -
check "a.INI b.ini content.xml notes.txt"                    lorkctl send-mms 79161234567 ""
check "a.INI b.ini content.xml notes.txt"                    lorkctl send-bulk ""
check ""                                                     lorkctl send-bulk notes.txt ""
check "-- --bill-key --class --event-bill --name --report --vp --yes" lorkctl send-bulk notes.txt "Hi" -
check ""                                                     lorkctl send-bulk notes.txt --name ""
check "-I:a.INI -I:b.ini"                                    lorkctl -I:

# The same commands and options as lorkctl --help lists.
help=$("$prog" --help)
help_options=$(grep -oE -- '(^|[^A-Za-z0-9_./-])--[a-z][a-z-]*' <<<"$help" | sed -E 's/^[^-]*//' | sort -u | tr '\n' ' ')
offered_options=$(for c in "" "send-sms 1 t" "send-mms 1 f" "send-bulk f" "score set 1 n 2" "listen" "credit 1" "history"; do
                    # shellcheck disable=SC2086
                    complete_line lorkctl $c -- | tr ' ' '\n'; echo; done | grep -E '^--[a-z]' | sort -u | tr '\n' ' ')
if [[ $help_options != "$offered_options" ]]; then
  echo "options: --help lists [$help_options], the completion offers [$offered_options]"
  failures=$((failures + 1))
fi
help_commands=$(grep -oE "^ *lorkctl \[-I:FILE\] [a-z-]+" <<<"$help" | awk '{print $3}' | sort -u | tr '\n' ' ')
offered_commands=$(complete_line lorkctl "" | tr ' ' '\n' | grep -v '^-' | sort -u | tr '\n' ' ')
if [[ $help_commands != "$offered_commands" ]]; then
  echo "commands: --help lists [$help_commands], the completion offers [$offered_commands]"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] && echo "lorkctl completion: every case as expected"
exit $((failures > 0))
