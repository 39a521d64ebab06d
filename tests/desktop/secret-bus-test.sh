#!/usr/bin/env bash
# Runs the secret-store tests of test_desktop for real: first on a private session bus
# with a gnome-keyring unlocked for the run, then with no session bus at all. Everything
# (bus, keyring, home) lives in a temporary folder and goes with it.
set -euo pipefail
bin=${1:?usage: secret-bus-test.sh TEST_DESKTOP}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share XDG_CONFIG_HOME=$tmp/home/.config
export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION
export QT_QPA_PLATFORM=offscreen

run() { # mode, command...
  local mode=$1 out=$tmp/$1.out
  shift
  if ! LORK_SECRET_BUS=$mode "$@" --gtest_filter='SecretStoreBusTest.*' >"$out" 2>&1; then
    cat "$out"
    echo "secret-bus-test: the $mode run failed" >&2
    return 1
  fi
  # Each run must really have run its tests: some passed, and the other mode's skipped.
  if ! grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$out" || ! grep -qE '^\[  SKIPPED \] [1-9][0-9]* tests?,' "$out"; then
    cat "$out"
    echo "secret-bus-test: the $mode run did not run its test" >&2
    return 1
  fi
  echo "secret-bus-test: $mode run passed"
}

keyring_session() { # the keyring's password comes on stdin, as a login would give it
  printf '%s' "run-only-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
}
export -f keyring_session

run keyring dbus-run-session -- bash -c 'keyring_session "$@"' keyring-session "$bin"
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus run none "$bin"
