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

setup_file() {
  export own_prefix="$TOBRELIO_WINEPREFIX-own-$$"
}

teardown_file() {
  if [ -d "$own_prefix" ]; then
    env WINEPREFIX="$own_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$own_prefix" "$own_prefix.lock"
  fi
}

# start_server BOARDS ARGS...: starts the program in the background and waits
# (at most 60 s) for its line "listening on 127.0.0.1:PORT"; sets $port. With
# $without_doubles set, over Wine's own SetupAPI and WinUSB.
start_server() {
  local boards=$1
  shift
  local doubles=(--doubles)
  if [ -n "${without_doubles:-}" ]; then doubles=(); fi
  TOBRELIO_SIM_BOARDS="$boards" TOBRELIO_SIM_LOG="$log" \
    "$TOBRELIO_WINE_RUN" "${doubles[@]}" "$TOBRELIO_SERVER" "$@" >"$BATS_TEST_TMPDIR/out" 2>"$err" &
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
  [ "$(tr -d '\r' <"$err" | tail -n 1)" = "tobrelio-server: stopped" ]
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

# windows_path PATH: a Linux path as Wine's Z: drive shows it.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# free_port: a TCP port no one listens on now.
free_port() {
  /usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
}

# service_key [SUBKEY]: the service's registry key, as the service manager
# keeps it (Wine's sc has no "qc"), or its event source's.
service_key() {
  wine_cmd reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\${1:-tobrelio-server}"
}

@test "as a service: installed as LocalService with its configuration file, started and stopped by Wine's service manager, removed" {
  remove_service  # a service left over from an interrupted run
  # Wine ends the prefix's services once no other program of it runs (here:
  # when "net start" has returned). A server in the foreground keeps the
  # prefix up, and shows that the two serve side by side.
  start_server "" --listen 127.0.0.1:0
  service_installed=1
  free=$(free_port)
  conf="$BATS_TEST_TMPDIR/server.conf"
  wconf=$(windows_path "$conf")
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install --config "$wconf" \
    --listen "127.0.0.1:$free" --read-only
  [ "$status" -eq 0 ]
  # The options given went into the file, which the service's command line
  # alone names.
  [ "$(grep -v '^#' "$conf" | tr -d '\r')" = "listen 127.0.0.1:$free
read-only" ]
  lines=$(tr -d '\r' <<<"$stderr")
  [[ "$lines" == *"tobrelio-server: configuration written: $wconf"* ]]
  [[ "$lines" == *'tobrelio-server: service installed, started at boot as NT AUTHORITY\LocalService: "'*'\tobrelio-server.exe" service run --config "'"$wconf"'"' ]]

  key=$(service_key)
  [[ "$key" =~ ImagePath\ +REG_SZ\ +\"[^\"]*\\tobrelio-server\.exe\"\ service\ run\ --config\ \"([^\"]*)\" ]]
  [ "${BASH_REMATCH[1]}" = "$wconf" ]
  [[ "$key" =~ ObjectName\ +REG_SZ\ +NT\ AUTHORITY\\LocalService ]]
  [[ "$key" =~ Start\ +REG_DWORD\ +0x2 ]]  # SERVICE_AUTO_START
  source=$(service_key 'EventLog\Application\tobrelio-server')
  [[ "$source" =~ EventMessageFile\ +REG_EXPAND_SZ\ +[^$'\n']*\\tobrelio-server\.exe ]]
  [[ "$source" =~ TypesSupported\ +REG_DWORD\ +0x7 ]]

  # The file exists now: options given again are refused, not lost.
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install --config "$wconf" --verbose
  [ "$status" -eq 1 ]
  [ "$(tr -d '\r' <<<"$stderr")" = "tobrelio-server: $wconf exists: edit it instead of giving options, or remove it first" ]

  [[ "$(wine_cmd sc query tobrelio-server)" == *"STATE              : 1  STOPPED"* ]]
  [[ "$(wine_cmd net start tobrelio-server)" == *"started successfully"* ]]
  [[ "$(wine_cmd sc query tobrelio-server)" == *"STATE              : 4  RUNNING"* ]]

  # It serves with the file's options: Wine's own SetupAPI shows no board,
  # and read-only refuses a write.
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
  [[ "$(service_key 'EventLog\Application\tobrelio-server')" != *EventMessageFile* ]]
  service_installed=
  [ -f "$conf" ]  # an administrator's file outlives the service

  # Started by hand, the service command says where it belongs; with a bad
  # file, what is wrong with it.
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service run
  [ "$status" -eq 1 ]
  [[ "$(tr -d '\r' <<<"$stderr")" == "tobrelio-server: cannot start as a service (run it from the service manager): "* ]]
  printf 'boards 3-19\n' >>"$conf"
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service run --config "$wconf"
  [ "$status" -eq 2 ]
  [ "$(tr -d '\r' <<<"$stderr")" = "tobrelio-server: $wconf:6: boards: '3-19' is not a board number 0 to 15 or a range such as 5-7" ]
  stop_server
}

# use_own_prefix: the tests' own prefix, made from the suite's by hard links
# at its first use (Wine replaces a registry file when it saves it rather
# than writing into it; those are copied all the same), whose services run
# with WINEDEBUG=+eventlog,fixme+hnetcfg and trace into $trace. Wine keeps no
# event log: its ReportEventW traces each event's type and id
# ("fixme:advapi") and then its string (trace, warn or err, by level, on the
# "eventlog" channel).
use_own_prefix() {
  local suite=$TOBRELIO_WINEPREFIX
  export TOBRELIO_WINEPREFIX="$own_prefix"
  trace="$BATS_FILE_TMPDIR/trace"
  if [ ! -d "$own_prefix" ]; then
    cp -al "$suite" "$own_prefix" 2>/dev/null || cp -a "$suite" "$own_prefix"
    for reg in "$own_prefix"/*.reg; do cp --remove-destination "$suite/${reg##*/}" "$reg"; done
    env WINEPREFIX="$own_prefix" /usr/lib/wine/wineserver -p
    env WINEPREFIX="$own_prefix" WINEDEBUG=+eventlog,fixme+hnetcfg timeout 120 /usr/lib/wine/wine64 cmd /c exit \
      </dev/null >/dev/null 2>"$trace"
  fi
  # The suite's wineserver saves its registry now and then: the copy may
  # still hold the service of an earlier test.
  remove_service
}

# events: the events traced so far, one a line: "ID TYPE TEXT" (ID and TYPE
# in hexadecimal, as ReportEventW took them).
events() {
  /usr/bin/python3 -c '
import ast, re, sys
pending = None
for line in open(sys.argv[1], errors="replace"):
    call = re.search(r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,(0x[0-9a-f]+),0x[0-9a-f]+,(0x[0-9a-f]+),", line)
    if call:
        pending = call.groups()
        continue
    text = re.search(r":eventlog:ReportEventW L(\".*\")\s*$", line)
    if text and pending:
        print(pending[1], pending[0], ast.literal_eval(text.group(1)))
        pending = None
' "$trace"
}

# wait_for_state STATE: until "sc query" shows it (at most 30 s).
wait_for_state() {
  for _ in $(seq 150); do
    [[ "$(wine_cmd sc query tobrelio-server)" == *"STATE              : $1"* ]] && return 0
    sleep 0.2
  done
  return 1
}

@test "as a service: its lines reach the event log, and a bad configuration file stops its start there" {
  use_own_prefix
  service_installed=1
  free=$(free_port)
  conf="$BATS_TEST_TMPDIR/server.conf"
  wconf=$(windows_path "$conf")
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install --config "$wconf" \
    --listen "127.0.0.1:$free" --verbose --http 127.0.0.1:0
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$(wine_cmd net start tobrelio-server)" == *"started successfully"* ]]
  wait_for_state "4  RUNNING"
  port=$free
  run client "print(c.read_input_registers(19, 1, slave=1).registers)"
  [ "$output" = "[6]" ]
  [[ "$(wine_cmd net stop tobrelio-server)" == *"stopped successfully"* ]]
  wait_for_state "1  STOPPED"
  # Each line with its message's id (severity bits and number) and type
  # (4 information, 2 warning, 1 error); --verbose lines too, as asked.
  run events
  [[ "$output" == *"0x40000001 0x0004 listening on 127.0.0.1:$free"* ]]
  [[ "$output" =~ 0x4000001e\ 0x0004\ client\ 127\.0\.0\.1:[0-9]+\ connected\ \(1\ of\ 64\) ]]
  [ "$(tail -n 1 <<<"$output")" = "0x40000002 0x0004 stopped" ]
  # The panel's token, kept beside the file, made by the service (Wine keeps
  # no DACL for a file: the one it is made with cannot be seen here).
  token="$BATS_TEST_TMPDIR/tobrelio-server.token"
  [[ "$output" == *"0x40000063 0x0004 the panel's token is kept in $(windows_path "$token")"* ]]
  [[ "$output" =~ 0x40000001\ 0x0004\ panel\ at\ http://127\.0\.0\.1:[0-9]+/ ]]
  [[ "$(cat "$token")" =~ ^[0-9a-f]{32}$ ]]

  # A bad line: the start fails with a service-specific exit code (2, as
  # the program's own for a bad file), and the event names the file and
  # the line.
  printf 'max-clients 0\n' >>"$conf"
  wine_cmd net start tobrelio-server >/dev/null
  wait_for_state "1  STOPPED"
  failed=$(wine_cmd sc query tobrelio-server)
  [[ "$failed" == *"WIN32_EXIT_CODE    : 1066  (0x42a)"* && "$failed" == *"SERVICE_EXIT_CODE  : 2  (0x2)"* ]]
  run events
  [ "$(tail -n 1 <<<"$output")" = "0xc0000005 0x0001 $wconf:7: max-clients: '0' is not a number from 1 to 1024" ]
  grep -q "err:eventlog:ReportEventW" "$trace"
}

@test "service install with neither a file nor options: a loopback-only file in %ProgramData%, kept when installed again; another account" {
  use_own_prefix
  service_installed=1
  data="$own_prefix/drive_c/ProgramData/tobrelio"
  rm -rf "$data"
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install
  [ "$status" -eq 0 ]
  [ "$(grep -v '^#' "$data/tobrelio-server.conf" | tr -d '\r')" = "listen 127.0.0.1:502" ]
  [[ "$(service_key)" == *'\tobrelio-server.exe" service run --config "C:\ProgramData\tobrelio\tobrelio-server.conf"'* ]]
  "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service remove
  echo "boards 3" >>"$data/tobrelio-server.conf"
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install
  [ "$status" -eq 0 ]
  [[ "$(tr -d '\r' <<<"$stderr")" == "tobrelio-server: configuration kept: C:\ProgramData\tobrelio\tobrelio-server.conf"* ]]
  [ "$(tail -n 1 "$data/tobrelio-server.conf")" = "boards 3" ]
  # A bad file is not installed over.
  "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service remove
  echo "boards 16" >>"$data/tobrelio-server.conf"
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install
  [ "$status" -eq 2 ]
  [ "$(tr -d '\r' <<<"$stderr")" = "tobrelio-server: C:\ProgramData\tobrelio\tobrelio-server.conf:6: boards: '16' is not a board number 0 to 15 or a range such as 5-7" ]
  [[ "$(wine_cmd sc query tobrelio-server)" != *"SERVICE_NAME"* ]]

  # Another account, by the service manager's name for it; one the system
  # does not know is refused before anything is written.
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install \
    --config "$(windows_path "$BATS_TEST_TMPDIR/other.conf")" --account 'NT AUTHORITY\NetworkService'
  [ "$status" -eq 0 ]
  [[ "$(service_key)" =~ ObjectName\ +REG_SZ\ +NT\ AUTHORITY\\NetworkService ]]
  "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service remove
  run --separate-stderr "$TOBRELIO_WINE_RUN" "$TOBRELIO_SERVER" service install \
    --config "$(windows_path "$BATS_TEST_TMPDIR/third.conf")" --account 'NT SERVICE\nobody-here'
  [ "$status" -eq 1 ]
  [[ "$(tr -d '\r' <<<"$stderr")" == 'tobrelio-server: cannot find the account NT SERVICE\nobody-here: '* ]]
  [ ! -e "$BATS_TEST_TMPDIR/third.conf" ]
  service_installed=
}

@test "service install --firewall: the rule for the ports other machines reach, as Wine's firewall stubs take it" {
  use_own_prefix
  service_installed=1
  conf="$BATS_TEST_TMPDIR/server.conf"
  run --separate-stderr env WINEPREFIX="$own_prefix" WINEDEBUG=fixme+hnetcfg /usr/lib/wine/wine64 \
    "$TOBRELIO_SERVER" service install --config "$(windows_path "$conf")" --listen 0.0.0.0:1502 \
    --listen '[::]:1502' --listen 127.0.0.1:1503 --firewall
  [ "$status" -eq 0 ]
  rule=$(tr -d '\r' <<<"$stderr" | sed -n 's/^[0-9a-f]*:fixme:hnetcfg:netfw_rule_put_\([A-Za-z]*\) [0-9A-F]*, /\1 /p')
  [ "$rule" = 'Name L"tobrelio-server Modbus TCP"
Description L"Modbus TCP clients of the tobrelio board server (tobrelio-server service install)"
Grouping L"tobrelio"
ApplicationName L"'"$(windows_path "$TOBRELIO_SERVER" | sed 's/\\/\\\\/g')"'"
Protocol 6
LocalPorts L"1502"
Direction 1
Action 1
Profiles 0x7fffffff
Enabled 0xffffffff' ]
  [[ "$stderr" == *"fixme:hnetcfg:netfw_rules_Add"* ]]
  # Wine's rules hold nothing: removal finds no rule to remove.
  run --separate-stderr env WINEPREFIX="$own_prefix" WINEDEBUG=fixme+hnetcfg /usr/lib/wine/wine64 \
    "$TOBRELIO_SERVER" service remove
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"fixme:hnetcfg:netfw_rules_Item"* && "$stderr" != *"netfw_rules_Remove"* ]]
  service_installed=
}

# plant DIR: the programs, and DLLs that announce themselves under the names
# of system DLLs they import, side by side in DIR.
plant() {
  mkdir -p "$1"
  cp "$TOBRELIO_SERVER" "$TOBRELCTL" "$TOBRELIO_PLANTED"/*.dll "$1"
}

@test "a DLL planted beside the programs is not loaded in place of the system's" {
  dir="$BATS_TEST_TMPDIR/planted"
  plant "$dir"
  # The server serving (Winsock, SetupAPI and WinUSB all in use) and the
  # tool looking for boards.
  TOBRELIO_SERVER="$dir/tobrelio-server.exe" without_doubles=1 start_server "" --listen 127.0.0.1:0
  run client "print(c.read_input_registers(19, 1, slave=1).registers)"
  [ "$output" = "[6]" ]
  stop_server
  run "$TOBRELIO_WINE_RUN" "$dir/tobrelctl.exe" detect
  [ -z "$(cd "$dir" && ls -- *.loaded 2>/dev/null)" ]

  # What the test can see: Wine told to prefer DLLs beside the program for
  # these names loads them for the imports bound at load time, before any
  # code of the program runs (Windows does so for a DLL that is not a
  # KnownDLL); SetDefaultDllDirectories cannot govern those.
  WINEPREFIX="$TOBRELIO_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="winusb,setupapi,ws2_32=n;winedbg.exe=d" \
    timeout 60 /usr/lib/wine/wine64 "$dir/tobrelctl.exe" --version </dev/null >/dev/null 2>&1 || true
  # The tool imports all three since it speaks HTTP to a board server.
  [ "$(cd "$dir" && ls -- *.loaded | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')" = "setupapi.dll.loaded winusb.dll.loaded ws2_32.dll.loaded " ]
}
