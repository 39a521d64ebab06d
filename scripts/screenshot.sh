#!/usr/bin/env bash
# Pictures of the desktop program for the README: starts Xvfb, the platform simulator and
# the window (lork-client-shots), connects, sends an SMS and a few commands, and saves PNGs
# of the main window on each page, during a bulk send and of the settings dialog into docs/; then the history
# page on a journal of a week's messages (lork-history-shots): the page, its chart and the
# details of a message.
#   scripts/screenshot.sh [OUTDIR]     (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs}

BUILD=build/release
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLORK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" -j2 --target lork-client-shots lork-history-shots lork-gpsim | grep -v '^\[' || true
SHOTS=$BUILD/desktop/lork-client-shots
GPSIM=$BUILD/tools/lork-gpsim
HISTORY_SHOTS=$BUILD/desktop/lork-history-shots
[[ -x $SHOTS && -x $HISTORY_SHOTS && -x $GPSIM ]] || { echo "The build failed." >&2; exit 1; }

RUN=build/shots
mkdir -p "$RUN" "$OUT"
# The pictures show the window at its default size, not as the last run left it.
rm -f "$RUN"/*.log "$RUN"/lork-client.window.ini "$RUN"/journal.db*

XVFB=
cleanup() {
  stop_sim
  if [[ -n $XVFB ]] && kill -0 "$XVFB" 2>/dev/null; then
    kill -TERM "$XVFB" 2>/dev/null || true
    wait "$XVFB" 2>/dev/null || true
  fi
}
. scripts/sim-session.sh
trap cleanup EXIT

# A display of our own: the first free number from 90 on.
DISPLAY_NUMBER=90
while [[ -e /tmp/.X11-unix/X$DISPLAY_NUMBER || -e /tmp/.X$DISPLAY_NUMBER-lock ]]; do
  DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 1 100); do
  [[ -e /tmp/.X11-unix/X$DISPLAY_NUMBER ]] && break
  sleep 0.1
done
export DISPLAY=:$DISPLAY_NUMBER
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

start_sim "$GPSIM" "$RUN/gpsim.log" --echo --mo "601000002:Hello from a subscriber" \
  --wap "601000003:GET /games/today"
INI=$RUN/lork-client.ini
write_run_ini "$INI" "$RUN"
"$SHOTS" -I:"$INI" "$OUT"
"$HISTORY_SHOTS" "$OUT"
