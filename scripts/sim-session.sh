# Sourced by run.sh and scripts/screenshot.sh: starts lork-gpsim on a free loopback port with
# a password made for the run, and writes the client's settings for it.
#   start_sim GPSIM LOGFILE [lork-gpsim options...]   sets SIM (pid), GP_PORT, CALLBACK_PORT, PASSWORD
#   write_run_ini FILE RUNDIR                          examples/lork-demo.ini with those values
#                                                      (the message journal in RUNDIR)
#   stop_sim

# A port of 127.0.0.1 that no socket uses now (the kernel's table of TCP sockets), taken
# outside the range the system hands out for port 0 and outgoing connections, so that no
# other program is given it before the client listens on it.
free_port() {
  local port hex low=32768 high=60999 first count
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  if ((low > 11024)); then
    first=10000 count=$((low - 1 - 10000))
  else
    first=$((high + 1)) count=$((65535 - high))
  fi
  # a range that leaves no room on either side: any port above the well-known ones
  ((count > 0)) || first=20000 count=40000
  while :; do
    port=$((first + RANDOM % count))
    hex=$(printf '%04X' "$port")
    if ! awk -v p="$hex" 'NR > 1 { split($2, a, ":"); if (a[2] == p) found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

start_sim() {
  local gpsim=$1 log=$2
  shift 2
  CALLBACK_PORT=$(free_port)
  # The simulator takes the password from its environment, never from its command line.
  PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  LORK_GPSIM_PASSWORD=$PASSWORD "$gpsim" --listen 127.0.0.1:0 --user demo \
    --callback "http://127.0.0.1:$CALLBACK_PORT/xa" "$@" >"$log" 2>&1 &
  SIM=$!
  # The simulator's first line names the port it was given.
  GP_PORT=
  for _ in $(seq 1 100); do
    GP_PORT=$(sed -n 's|^lork-gpsim listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")
    [[ -n $GP_PORT ]] && break
    kill -0 "$SIM" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $GP_PORT ]]; then
    echo "lork-gpsim did not start:" >&2
    cat "$log" >&2
    return 1
  fi
}

stop_sim() {
  if [[ -n ${SIM:-} ]] && kill -0 "$SIM" 2>/dev/null; then
    kill -TERM "$SIM" 2>/dev/null || true
    wait "$SIM" 2>/dev/null || true
  fi
}

write_run_ini() {
  local ini=$1 run=$2
  (umask 077 && sed -e "s|^GP_IP_XA_GP=.*|GP_IP_XA_GP=127.0.0.1:$GP_PORT|" \
    -e "s|^XA_IP_GP_XA=.*|XA_IP_GP_XA=127.0.0.1:$CALLBACK_PORT|" \
    -e "s|^Password=.*|Password=$PASSWORD|" \
    -e "s|^LogFile=.*|LogFile=$run/lork-app.log|" \
    -e "s|^HttpLogFile=.*|HttpLogFile=$run/lork-http.log|" \
    -e "/^HttpLogFile=/a JournalFile=$run/journal.db" \
    examples/lork-demo.ini >"$ini")
}
