#!/usr/bin/env bats
# The real tobrelio-server.exe under Wine, against simulated boards of the
# test doubles (setupapi.dll and winusb.dll over simboards.dll), reached from
# Linux by a Modbus client: Wine's Winsock runs on the host's sockets.
# TOBRELIO_SIM_BOARDS describes the boards (see simboards.cpp); simboards
# writes every request that reached them to TOBRELIO_SIM_LOG when the program
# ends.
#
# Needs TOBRELIO_SERVER (the program), TOBRELIO_WINE_RUN and
# TOBRELIO_WINEPREFIX; ctest sets them.

bats_require_minimum_version 1.5.0

setup() {
  log="$BATS_TEST_TMPDIR/sim.log"
  err="$BATS_TEST_TMPDIR/err"
  rm -f "$log"
}

teardown() {
  if [ -n "${service_installed:-}" ]; then remove_service; fi
  if [ -n "${server_pid:-}" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
}

# start_server BOARDS ARGS...: starts the program in the background and waits
# (at most 60 s) for its line "listening on 127.0.0.1:PORT"; sets $port.
start_server() {
  local boards=$1
  shift
  TOBRELIO_SIM_BOARDS="$boards" TOBRELIO_SIM_LOG="$log" \
    "$TOBRELIO_WINE_RUN" --doubles "$TOBRELIO_SERVER" "$@" >"$BATS_TEST_TMPDIR/out" 2>"$err" &
  server_pid=$!
  for _ in $(seq 600); do grep -q 'listening on' "$err" && break; sleep 0.1; done
  port=$(tr -d '\r' <"$err" | sed -n 's/^tobrelio-server: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p')
  [ -n "$port" ]
}

# stop_server: Ctrl-C (Wine turns SIGINT into the console's event); the
# program must end by itself with 0.
stop_server() {
  kill -INT "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  return $status
}

# client PYTHON: runs the statements with `c`, a connected pymodbus client.
client() {
  /usr/bin/python3 -c "
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient('127.0.0.1', port=$port)
assert c.connect()
$1
c.close()"
}

@test "serves the boards: outputs off at start, reads, a coil write, a clean stop" {
  # Board 3's inputs are lines 0 and 7 (line byte 0x81).
  start_server "3:inputs=81,5" --listen 127.0.0.1:0 --verbose
  run client "
print(c.read_coils(24, 8, slave=1).bits)
print(c.read_discrete_inputs(24, 8, slave=1).bits)
print(c.read_input_registers(16, 16, slave=1).registers)
print(c.write_coil(25, True, slave=1).isError())
print(c.read_coils(24, 8, slave=1).bits)
r = c.read_coils(64, 8, slave=1)
print(r.isError(), r.exception_code)"
  [ "$status" -eq 0 ]
  expected="[False, False, False, False, False, False, False, False]
[True, False, False, False, False, False, False, True]
[6, 6, 6, 0, 6, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6]
False
[False, True, False, False, False, False, False, False]
True 11"
  [ "$output" = "$expected" ]

  stop_server
  # Each board was switched to all outputs off when it was opened; board 3
  # (position 0) then got output line 1, which travels as bit 6.
  grep -qx 'board 0 request 20 00 00' "$log"
  [ "$(grep -x 'board 0 request 20 .*' "$log")" = "board 0 request 20 00 00
board 0 request 20 40 00" ]
  grep -qx 'board 1 request 20 00 00' "$log"
  # The server bounds its boards' transfers by --board-timeout (240 ms).
  grep -qx 'board 0 state outputs=40 .* write-timeout=240 read-timeout=240' "$log"
  grep -qx 'live lists=0 sessions=0' "$log"
  grep -qx 'hung 0' "$log"
  tr -d '\r' <"$err" | grep -qx 'tobrelio-server: client 127.0.0.1:[0-9]* connected (1 of 64)'
  tr -d '\r' <"$err" | grep -qx 'tobrelio-server: board 3: closed'
}

@test "help, version and usage errors" {
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" --version
  [ "$status" -eq 0 ]
  [ "$(tr -d '\r' <<<"$output")" = "tobrelio-server 5.0.0.0" ]

  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"service install [OPTIONS]"* ]]

  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" --boards 16
  [ "$status" -eq 2 ]
  [ "$(tr -d '\r' <<<"$stderr")" = "tobrelio-server: --boards: '16' is not a board number 0 to 15 or a range such as 5-7
Try 'tobrelio-server --help' for more information." ]
}

@test "an address that cannot be bound ends the program with 1 and the reason" {
  start_server "" --listen 127.0.0.1:0
  taken=$port
  run --separate-stderr "$TOBRELIO_WINE_RUN" --doubles "$TOBRELIO_SERVER" --listen "127.0.0.1:$taken"
  [ "$status" -eq 1 ]
  [[ "$(tr -d '\r' <<<"$stderr")" == "tobrelio-server: cannot listen on 127.0.0.1:$taken: "* ]]
  stop_server
}

# wine_cmd PROGRAM ARGS...: one of Wine's own programs (sc, net) in the prefix.
wine_cmd() {
  WINEPREFIX="$TOBRELIO_WINEPREFIX" WINEDEBUG=-all timeout 60 /usr/lib/wine/wine64 "$@" </dev/null 2>&1 | tr -d '\r'
}

remove_service() {
  wine_cmd net stop tobrelio-server >/dev/null || true
  timeout 60 "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service remove </dev/null >/dev/null 2>&1 || true
}

@test "as a service: installed, started and stopped by Wine's service manager, removed" {
  remove_service  # a service left over from an interrupted run
  # Wine ends the prefix's services once no other program of it runs (here:
  # when "net start" has returned). A server in the foreground keeps the
  # prefix up, and shows that the two serve side by side.
  start_server "" --listen 127.0.0.1:0
  service_installed=1
  free=$(/usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install --listen "127.0.0.1:$free" --read-only
  [ "$status" -eq 0 ]
  [[ "$(tr -d '\r' <<<"$stderr")" == 'tobrelio-server: service installed, started at boot as: "'*'\tobrelio-server.exe" service run --listen 127.0.0.1:'"$free"' --read-only' ]]

  [[ "$(wine_cmd sc query tobrelio-server)" == *"STATE              : 1  STOPPED"* ]]
  [[ "$(wine_cmd net start tobrelio-server)" == *"started successfully"* ]]
  [[ "$(wine_cmd sc query tobrelio-server)" == *"STATE              : 4  RUNNING"* ]]

  # It serves with the options it was installed with: Wine's own SetupAPI
  # shows no board, and --read-only refuses a write.
  port=$free
  run client "
print(c.read_input_registers(19, 1, slave=1).registers)
print(c.write_coil(24, True, slave=1).exception_code)"
  [ "$status" -eq 0 ]
  [ "$output" = "[6]
1" ]

  [[ "$(wine_cmd net stop tobrelio-server)" == *"stopped successfully"* ]]
  stopped=$(wine_cmd sc query tobrelio-server)
  [[ "$stopped" == *"STATE              : 1  STOPPED"* && "$stopped" == *"WIN32_EXIT_CODE    : 0  (0x0)"* ]]

  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service remove
  [ "$status" -eq 0 ]
  [ "$(tr -d '\r' <<<"$stderr")" = "tobrelio-server: service removed" ]
  [[ "$(wine_cmd sc query tobrelio-server)" != *"SERVICE_NAME"* ]]
  service_installed=

  # Started by hand, the service command says where it belongs.
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service run
  [ "$status" -eq 1 ]
  [[ "$(tr -d '\r' <<<"$stderr")" == "tobrelio-server: cannot start as a service (run it from the service manager): "* ]]
  stop_server
}
