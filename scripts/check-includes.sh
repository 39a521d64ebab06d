#!/usr/bin/env bash
# Fails when a source includes a header of a layer it may not use: the layers point one way,
# POCO stays inside net/, Qt inside the window folders and SQLite inside app/. Usage: check-includes.sh [ROOT]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"

# Who may include whom; tests, bench, fuzz and examples may include anything.
declare -A MAY=(
  [support]=""
  [connect]="support"
  [net]="support"
  [lork]="support connect net"
  [tapi]="support connect"
  [app]="support connect lork"
  [terminal]="support connect"
  [desktop]="support connect lork app terminal automation"
  [automation]="support app"
  [tools]="support connect net lork app"
)
FREE=" tests bench fuzz examples "
# Single headers a folder may include besides its table entry. desktop/QtText.h names how
# the program's bytes become Qt's text; it needs nothing but Qt Core and the standard
# library, and the log panes and the automation server convert by the same rules.
declare -A ALSO=(
  [terminal]="desktop/QtText.h"
  [automation]="desktop/QtText.h"
)
QT_FOLDERS=" terminal desktop automation "
ours="support|connect|net|lork|tapi|app|terminal|desktop|automation|tools"

fail=0
complain() { echo "$1: $2"; fail=1; }

mapfile -t files < <(find . \( -path ./build -o -path './build*' -o -path ./.git \) -prune -o \
  -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print | sed 's|^\./||' | sort)

for f in "${files[@]}"; do
  folder=${f%%/*}
  [[ "$f" == */* ]] || { complain "$f" "a source outside every folder"; continue; }
  if [[ "$FREE" == *" $folder "* ]]; then
    # CLI11 is how the two programs read their command lines, and nothing else's business:
    # their tests call the parsers, never CLI11.
    grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]CLI/' "$f" && complain "$f" "only tools/ may include CLI11"
    continue
  fi
  if [[ ! -v MAY[$folder] ]]; then complain "$f" "folder $folder/ has no rule in scripts/check-includes.sh"; continue; fi
  while IFS= read -r line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
    if [[ "$inc" =~ ^($ours)/ ]]; then
      dep=${inc%%/*}
      [[ " ${ALSO[*]} " == *" $f "* ]] && complain "$f" "is included across the layers and may include nothing of ours ($inc)"
      [[ "$dep" == "$folder" || " ${MAY[$folder]} " == *" $dep "* || " ${ALSO[$folder]:-} " == *" $inc "* ]] ||
        complain "$f" "$folder/ may not include $inc"
    elif [[ "$inc" =~ ^Poco/ ]]; then
      # POCO belongs to net/'s sources; a net/ header may carry it only while nothing
      # but net/'s sources includes that header.
      if [[ "$folder" != net ]]; then
        complain "$f" "only net/ may include $inc"
      elif [[ "$f" == *.h ]]; then
        users=$(grep -rlE "#[[:space:]]*include[[:space:]]*[<\"]$f[>\"]" --include='*.h' --include='*.cpp' \
                  --include='*.hpp' --include='*.cc' --exclude-dir='build*' --exclude-dir=.git . |
                sed 's|^\./||' | grep -vE '^(net/[^/]+\.cpp|(tests|bench|fuzz)/.*)$' | sort -u)
        [[ -z "$users" ]] || complain "$f" "includes $inc and is included by $(echo $users)"
      fi
    elif [[ "$inc" =~ ^CLI/ ]]; then
      # Likewise CLI11 for tools/'s sources: a tools/ header may carry it while only they include it.
      if [[ "$folder" != tools ]]; then
        complain "$f" "only tools/ may include $inc"
      elif [[ "$f" == *.h ]]; then
        users=$(grep -rlE "#[[:space:]]*include[[:space:]]*[<\"]$f[>\"]" --include='*.h' --include='*.cpp' \
                  --include='*.hpp' --include='*.cc' --exclude-dir='build*' --exclude-dir=.git . |
                sed 's|^\./||' | grep -vE '^tools/[^/]+\.cpp$' | sort -u)
        [[ -z "$users" ]] || complain "$f" "includes $inc and is included by $(echo $users)"
      fi
    elif [[ "$inc" =~ ^sqlite3(ext)?\.h$ ]]; then
      # The journal's file is app/'s business; the others use its interface.
      [[ "$folder" == app ]] || complain "$f" "only app/ may include $inc"
    elif [[ "$inc" =~ ^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|qt[0-9a-z]*keychain/|qt[a-z]*\.h$) ]]; then
      [[ "$QT_FOLDERS" == *" $folder "* ]] || complain "$f" "only terminal/, desktop/ and automation/ may include $inc"
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$f")
done

if ((fail)); then echo "include check failed"; exit 1; fi
echo "include check passed (${#files[@]} files)"
