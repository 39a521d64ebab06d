#!/usr/bin/env bash
# The usage check must catch a manual page and a --help that have drifted apart: an option
# or a command dropped from either side, or added to one side only.
#   usage-drift-test.sh CHECKER PROGRAM PAGE
set -euo pipefail
checker=$1 prog=$2 page=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$page")

"$prog" --help >"$work/help"
"$checker" --help-file "$work/help" "$page" >/dev/null || { echo "the unchanged pair does not pass"; exit 1; }

failures=0
# expect_drift WHAT HELP PAGE WORD: the checker fails and names WORD
expect_drift() {
  local out
  if out=$("$checker" --help-file "$2" "$3" 2>&1); then
    echo "not caught: $1"; failures=$((failures + 1))
  elif ! grep -qF -- "$4" <<<"$out"; then
    echo "caught but not named ($4): $1: $out"; failures=$((failures + 1))
  fi
}

# the manual loses an option: drop the .TP item of --wait (up to the next item) and its
# mentions in the SYNOPSIS
awk '/^\.TP$/ { skip = 0; held = $0; next } held != "" { if ($0 ~ /^\\fB\\-\\-wait\\fR/) { skip = 1; held = ""; next } print held; held = "" }
     skip && /^\.SH/ { skip = 0 } !skip' "$page" | sed 's/ *\[\\fB\\-\\-wait\\fR \\fIN\\fR\]//g' >"$work/no-wait.1"
expect_drift "option left out of the manual" "$work/help" "$work/no-wait.1" "--wait"

# --help gains an option
{ cat "$work/help"; echo "  --dry-run       print the request instead of sending it"; } >"$work/help-dry"
expect_drift "option added to --help only" "$work/help-dry" "$page" "--dry-run"

# the manual gains an option
sed 's/^\.SH EXIT STATUS$/.TP\n\\fB\\-\\-verbose\\fR\nPrints more.\n.SH EXIT STATUS/' "$page" >"$work/verbose.1"
expect_drift "option added to the manual only" "$work/help" "$work/verbose.1" "--verbose"

# --help gains a command
{ cat "$work/help"; echo "  lorkctl [-I:FILE] status NUMBER"; } >"$work/help-status"
expect_drift "command added to --help only" "$work/help-status" "$page" "status"

# --help loses a sub-command of "nick"
sed 's/nick add|delete/nick add/' "$work/help" >"$work/help-nodelete"
expect_drift "sub-command dropped from --help" "$work/help-nodelete" "$page" "nick delete"

# a help in another parser's layout, with a Subcommands list that lacks "credit"
{ echo "Usage: lorkctl [OPTIONS] SUBCOMMAND"; grep -oE -- '--?[A-Za-z][A-Za-z0-9-]*:?' "$work/help" | sort -u | sed 's/^/  /'
  echo "Subcommands:"; for c in inquire send-sms send-mms nick add nick delete; do echo "  $c"; done; } >"$work/help-cli"
expect_drift "command missing from a Subcommands list" "$work/help-cli" "$page" "credit"

[[ $failures -eq 0 ]] && echo "$name: every drift caught"
exit $((failures > 0))
