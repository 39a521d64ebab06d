#!/usr/bin/env bash
# Runs lintian on a package with every tag shown (-I --pedantic) and fails on an error or a
# warning; the informational and pedantic tags left are printed.
#   lintian-test.sh DEB
set -euo pipefail
deb=$1
# lintian says it would rather not run as root; that line is no finding.
out=$(lintian -I --pedantic "$deb" 2>&1 | grep -v '^running with root privileges is not recommended!$' || true)
[[ -n $out ]] && echo "$out"
if grep -qE '^[EW]: ' <<<"$out"; then
  echo "lintian: errors or warnings in $(basename "$deb")"
  exit 1
fi
echo "lintian: no errors or warnings in $(basename "$deb")"
