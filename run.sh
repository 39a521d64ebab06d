#!/usr/bin/env bash
# The main job: installs what is missing, builds the two programs (Release, build/release),
# starts the platform simulator lork-gpsim on loopback and runs a short lorkctl session
# against it that shows every command and the callbacks that come back, then stops the
# simulator. Logs and the simulator's traffic stay in build/run/.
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
LORKCTL=$BUILD/tools/lorkctl
GPSIM=$BUILD/tools/lork-gpsim

RUN=build/run
mkdir -p "$RUN"
rm -f "$RUN"/*.log

# A port of 127.0.0.1 that no socket uses now (the kernel's table of TCP sockets).
free_port() {
  local port hex
  while :; do
    port=$((20000 + RANDOM % 40000))
    hex=$(printf '%04X' "$port")
    if ! awk -v p="$hex" 'NR > 1 { split($2, a, ":"); if (a[2] == p) found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

CALLBACK_PORT=$(free_port)
# A password made for this run only; the simulator takes it from its environment.
PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

LORK_GPSIM_PASSWORD=$PASSWORD "$GPSIM" --listen 127.0.0.1:0 --user demo \
  --callback "http://127.0.0.1:$CALLBACK_PORT/xa" --echo \
  --mo "601000002:Hello from a subscriber" --wap "601000003:GET /games/today" \
  >"$RUN/gpsim.log" 2>&1 &
SIM=$!
stop_sim() {
  if kill -0 "$SIM" 2>/dev/null; then
    kill -TERM "$SIM" 2>/dev/null || true
    wait "$SIM" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

# The simulator's first line names the port it was given.
GP_PORT=
for _ in $(seq 1 100); do
  GP_PORT=$(sed -n 's|^lork-gpsim listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$RUN/gpsim.log")
  [[ -n $GP_PORT ]] && break
  kill -0 "$SIM" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $GP_PORT ]]; then
  echo "lork-gpsim did not start:" >&2
  cat "$RUN/gpsim.log" >&2
  exit 1
fi

INI=$RUN/lork-demo.ini
(umask 077 && sed -e "s|^GP_IP_XA_GP=.*|GP_IP_XA_GP=127.0.0.1:$GP_PORT|" \
  -e "s|^XA_IP_GP_XA=.*|XA_IP_GP_XA=127.0.0.1:$CALLBACK_PORT|" \
  -e "s|^Password=.*|Password=$PASSWORD|" \
  -e "s|^LogFile=.*|LogFile=$RUN/lork-app.log|" \
  -e "s|^HttpLogFile=.*|HttpLogFile=$RUN/lork-http.log|" \
  examples/lork-demo.ini >"$INI")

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

stop_sim
echo
echo "Done. The simulator's traffic: $RUN/gpsim.log; lorkctl's application log and HTTP"
echo "trace: $RUN/lork-app.log and $RUN/lork-http.log. The first lines of the application log:"
head -n 8 "$RUN/lork-app.log" | tr -d '\r' | sed 's/^/    /'
