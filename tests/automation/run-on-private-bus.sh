#!/bin/sh
# Runs a program on a private session bus of its own, with a data directory of its own
# (where registration writes the service files the bus activates from), removed afterwards.
set -eu
XDG_DATA_HOME=$(mktemp -d)
export XDG_DATA_HOME
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
# Programs the bus starts get this environment too: windows offscreen unless said otherwise.
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
