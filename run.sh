#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs (Release, build/release) and
# starts the platform simulator lork-gpsim on loopback. With a display (DISPLAY or
# WAYLAND_DISPLAY) it opens the desktop program's window on that session, connected;
# without one it runs a short lorkctl session that shows every command and the callbacks
# that come back. Logs and the simulator's traffic stay in build/run/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

BUILD=build/release
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLORK_BUILD_TESTS=OFF >/dev/null
fi
echo "Building lorkctl and lork-gpsim in $BUILD ..."
set +e
cmake --build "$BUILD" -j2 --target lorkctl lork-gpsim | grep -v '^\['
status=${PIPESTATUS[0]}
set -e
if [[ $status -ne 0 ]]; then
  echo "The build failed." >&2
  exit "$status"
fi
# The programs run from the build tree: a plain start of lork-client registers no D-Bus
# service file that would point into it.
export LORK_BUILD_TREE=1
LORKCTL=$BUILD/tools/lorkctl
GPSIM=$BUILD/tools/lork-gpsim

RUN=build/run
mkdir -p "$RUN"
rm -f "$RUN"/*.log "$RUN"/journal.db*

. scripts/sim-session.sh
trap stop_sim EXIT

# With a display, the desktop program: the simulator and the window on the run's settings,
# connected; it runs until the window is closed.
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  echo "Building lork-client ..."
  cmake --build "$BUILD" -j2 --target lork-client | grep -v '^\[' || true
  if [[ ! -x $BUILD/desktop/lork-client ]]; then
    echo "The desktop program did not build." >&2
    exit 1
  fi
  start_sim "$GPSIM" "$RUN/gpsim.log" --echo --mo "601000002:Hello from a subscriber" \
    --wap "601000003:GET /games/today" --mo-every 20000
  INI=$RUN/lork-client.ini
  write_run_ini "$INI" "$RUN"
  echo
  echo "lork-gpsim (a simulated Game platform) listens on 127.0.0.1:$GP_PORT. Opening the"
  echo "window on $INI, connected; close it to end. Numbers ending in 0-4 are delivered,"
  echo "5 not delivered, 6 refused, 9 get an error notice."
  # A journal with a message in each state for the window's history: lorkctl on the same
  # settings sends them first (delivered, not delivered, refused, failed, left sent; the
  # simulator's echo and its subscriber's message come in).
  for m in "601000000:Delivered" "601000005:Not delivered" "601000006:Refused" "601000007:Failed" \
    "601000008:Sent, no notice"; do
    "$LORKCTL" -I:"$INI" send-sms "${m%%:*}" "${m#*:}" --report --wait 1 >/dev/null 2>&1 || true
  done
  status=0
  "$BUILD/desktop/lork-client" -I:"$INI" -CONNECT || status=$?
  stop_sim
  echo "The application log and HTTP trace: $RUN/lork-app.log and $RUN/lork-http.log."
  exit "$status"
fi

start_sim "$GPSIM" "$RUN/gpsim.log" --echo --mo "601000002:Hello from a subscriber" \
  --wap "601000003:GET /games/today"
INI=$RUN/lork-demo.ini
write_run_ini "$INI" "$RUN"

echo
echo "lork-gpsim (a simulated Game platform) listens on 127.0.0.1:$GP_PORT;"
echo "lorkctl's callback server will listen on 127.0.0.1:$CALLBACK_PORT. Settings: $INI"

step() {
  echo
  local shown=() arg
  for arg in "$@"; do
    [[ $arg == *" "* ]] && arg="\"$arg\""
    shown+=("$arg")
  done
  echo "\$ lorkctl ${shown[*]}"
  set +e
  "$LORKCTL" -I:"$INI" "$@" 2>&1 | sed 's/^/    /'
  local status=${PIPESTATUS[0]}
  set -e
  [[ $status -eq 0 ]] || echo "    (exit status $status)"
}

step listen --seconds 2
step inquire
step send-sms 601000000 "Hello from lorkctl" --report --vp 24 --wait 1
step send-sms 601000005 "Not delivered" --report --wait 1
step send-sms 601000009 "Fails on the way" --wait 1
step send-sms 601000006 "No credit for this one"
step send-sms 601000008 48656C6C6F2C2062797465730A --hex
step send-mms 601000001 examples/demo-mms.xml --wait 1
step nick add 601000001 Tom
step nick add 601000002 Tom
step nick modify 601000001 Tom Thomas
step nick list 601000001
step score set 601000001 Thomas 5
step score set 601000001 Thomas -2
step score get 601000001 Thomas
step credit 601000001 EB-1
step history

stop_sim
echo
echo "Done. The simulator's traffic: $RUN/gpsim.log; the message journal: $RUN/journal.db; lorkctl's application log and HTTP"
echo "trace: $RUN/lork-app.log and $RUN/lork-http.log. The first lines of the application log:"
head -n 8 "$RUN/lork-app.log" | tr -d '\r' | sed 's/^/    /'
echo
echo "To open the desktop program's window on the same kind of session, run ./run.sh where a"
echo "display is set (DISPLAY or WAYLAND_DISPLAY); ./scripts/screenshot.sh shows it under Xvfb."
