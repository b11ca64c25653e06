#!/usr/bin/env bats
# The real tobrelctl.exe under Wine, against simulated boards of the test
# doubles (setupapi.dll and winusb.dll over simboards.dll). TOBRELIO_SIM_BOARDS
# describes the boards of one run (see simboards.cpp); simboards writes what
# reached them to TOBRELIO_SIM_LOG when the program ends.
#
# Needs TOBRELCTL (the program), TOBRELIO_WINE_RUN and TOBRELIO_WINEPREFIX;
# ctest sets them.

bats_require_minimum_version 1.5.0

setup() {
  log="$BATS_TEST_TMPDIR/sim.log"
  rm -f "$log"
}

# tool BOARDS ARGS...: runs the program with these boards, at most 60 s. Line
# ends lose their \r; each board file's path becomes <boardNNN>, since the
# Wine temp folder differs between machines and runs. The output as printed
# stays in $BATS_TEST_TMPDIR/raw.
tool() {
  local boards=$1 status=0
  shift
  # Wine reads the Unix command line in the locale's character set.
  LC_ALL=C.UTF-8 TOBRELIO_SIM_BOARDS="$boards" TOBRELIO_SIM_LOG="$log" timeout 60 \
    "$TOBRELIO_WINE_RUN" --doubles "$TOBRELCTL" "$@" >"$BATS_TEST_TMPDIR/raw" 2>"$BATS_TEST_TMPDIR/err" || status=$?
  local paths='s/[^ "]*board([0-9]{3})\.dev/<board\1>/g'
  tr -d '\r' <"$BATS_TEST_TMPDIR/raw" | sed -E "$paths"
  tr -d '\r' <"$BATS_TEST_TMPDIR/err" | sed -E "$paths" >&2
  return $status
}

# expect_lines TEXT ACTUAL: the same lines, shown side by side when not.
expect_lines() {
  if [ "$1" != "$2" ]; then
    diff <(echo "$1") <(echo "$2") || true
    return 1
  fi
}

@test "help, version and every command's help" {
  run --separate-stderr tool "" --help
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Usage: tobrelctl COMMAND [OPTIONS] ARGUMENTS" ]
  [[ "$output" == *"Exit status: 0 success, 1 the operation failed, 2 a usage error."* ]]
  [ -z "$stderr" ]

  run --separate-stderr tool "" --version
  [ "$status" -eq 0 ]
  expect_lines "tobrelctl 5.0.0.0
Drives the boards with the code of tobrelio.dll 5.0.0.0, built in." "$output"

  run --separate-stderr tool "" watch --help
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Usage: tobrelctl watch [OPTIONS] BOARD" ]
  [[ "$output" == *"--num-events N"* && "$output" == *"--timeout DURATION"* ]]
}

@test "usage errors exit with 2 and point to --help" {
  run --separate-stderr tool "" frobnicate
  [ "$status" -eq 2 ]
  [ -z "$output" ]
  expect_lines "tobrelctl: unknown command 'frobnicate'
Try 'tobrelctl --help' for more information." "$stderr"

  # A board number out of range is the library's bad board (status 1), no usage error.
  run --separate-stderr tool "" read 16
  [ "$status" -eq 1 ]
  expect_lines "tobrelctl: board number '16' is out of range: boards are numbered 0 to 15" "$stderr"

  run --separate-stderr tool "" write 3 0x100
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "tobrelctl: VALUE '0x100' is out of range: values are 0 to 255" ]

  # 2^64 + 1 and 2^64 + 3 are no 1 and no 3.
  run --separate-stderr tool "3" write 3 18446744073709551617
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "tobrelctl: VALUE '18446744073709551617' is out of range: values are 0 to 255" ]
  run --separate-stderr tool "3" read 18446744073709551619
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "tobrelctl: board number '18446744073709551619' is out of range: boards are numbered 0 to 15" ]

  run --separate-stderr tool "" edge-set 3 1
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "tobrelctl: edge-set: missing PARAM" ]

  run --separate-stderr tool "" watch 3 --bogus
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "tobrelctl: unknown option '--bogus' for watch" ]

  run --separate-stderr tool "" watch 3 --interval 5min
  [ "$status" -eq 2 ]
  [[ "${stderr_lines[0]}" == "tobrelctl: --interval: '5min' is not a duration"* ]]
}

@test "the command line is read as typed: only ASCII digits are numbers, and words come back in UTF-8" {
  # U+FF13 FULLWIDTH DIGIT THREE is no board number, even with board 3 attached.
  run --separate-stderr tool "3" read ３
  [ "$status" -eq 2 ]
  [ -z "$output" ]
  expect_lines "tobrelctl: board number '３' is not a number
Try 'tobrelctl read --help' for more information." "$stderr"

  run --separate-stderr tool "3" write 3 0x٣
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "tobrelctl: VALUE '0x٣' is not a number (decimal, 0x hexadecimal or 0b binary)" ]

  run --separate-stderr tool "" lëse 3
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "tobrelctl: unknown command 'lëse'" ]
}

@test "detect tells every state apart and warns about duplicates and numbers above 15" {
  boards="3,5:busy,7:silent,9:broken,4:short,200,3"
  run --separate-stderr tool "$boards" detect
  [ "$status" -eq 0 ]
  expect_lines "0  <board001>  board 3
1  <board002>  busy: another program holds it open
2  <board003>  no answer within 1000 ms
3  <board004>  unavailable: no WinUSB session starts on it: General failure. (error 31)
4  <board005>  no answer within 1000 ms
5  <board006>  board 200 (above 15: never opened)
6  <board007>  board 3" "$output"
  expect_lines "tobrelctl: warning: position 5 reports board number 200, above 15: no board number opens it
tobrelctl: warning: board 3 is reported at positions 0 and 6; opening board 3 takes position 0" "$stderr"
  grep -q '^live lists=0 sessions=0$' "$log"

  run --separate-stderr tool "$boards" detect --json
  [ "$status" -eq 0 ]
  fine='"reason": null, "error": null, "error_message": null'
  expect_lines '{
  "interfaces": [
    {"position": 0, "path": "<board001>", "state": "answered", "board": 3, '"$fine"'},
    {"position": 1, "path": "<board002>", "state": "busy", "board": null, '"$fine"'},
    {"position": 2, "path": "<board003>", "state": "no-answer", "board": null, '"$fine"'},
    {"position": 3, "path": "<board004>", "state": "unavailable", "board": null, "reason": "no WinUSB session starts on it", "error": 31, "error_message": "General failure."},
    {"position": 4, "path": "<board005>", "state": "no-answer", "board": null, '"$fine"'},
    {"position": 5, "path": "<board006>", "state": "answered", "board": 200, '"$fine"'},
    {"position": 6, "path": "<board007>", "state": "answered", "board": 3, '"$fine"'}
  ],
  "warnings": [
    {"warning": "above-15", "position": 5, "board": 200, "message": "position 5 reports board number 200, above 15: no board number opens it"},
    {"warning": "duplicate", "board": 3, "positions": [0, 6], "opened": 0, "message": "board 3 is reported at positions 0 and 6; opening board 3 takes position 0"}
  ]
}' "$output"
  # The path as printed: a JSON string of the UTF-16 device path, backslashes escaped.
  grep -Eq '^    \{"position": 0, "path": "\\\\\\\\\?\\\\C:\\\\([^"\\]+\\\\)+board001\.dev", ' "$BATS_TEST_TMPDIR/raw"
}

@test "detect with more than 16 interfaces warns, and opening any board then fails" {
  boards=$(seq -s, 0 16)
  run --separate-stderr tool "$boards" detect
  [ "$status" -eq 0 ]
  [ "${#lines[@]}" -eq 17 ]
  # Positions in a column of two.
  [ "${lines[0]}" = "0   <board001>  board 0" ]
  [ "${lines[16]}" = "16  <board017>  board 16 (above 15: never opened)" ]
  [ "${stderr_lines[1]}" = "tobrelctl: warning: 17 board interfaces are present; opening any board fails while more than 16 are" ]

  run --separate-stderr tool "$boards" read 0
  [ "$status" -eq 1 ]
  expect_lines "tobrelctl: board 0: more than 16 boards are attached
Try 'tobrelctl detect' to see what is attached." "$stderr"
}

@test "detect without an interface, or with none that answers, fails" {
  message="tobrelctl: no board interface is present: no board is attached, or the boards' driver package is not installed"
  run --separate-stderr tool "" detect --json
  [ "$status" -eq 1 ]
  expect_lines '{
  "interfaces": [],
  "warnings": [],
  "error": "'"${message#tobrelctl: }"'",
  "status": null
}' "$output"
  [ "$stderr" = "$message" ]

  # Wine's own SetupAPI, which knows no interface of the board class.
  run --separate-stderr bash -c '"$TOBRELIO_WINE_RUN" "$TOBRELCTL" detect 2>&1 >/dev/null | tr -d "\r"'
  [ "$output" = "$message" ]

  run --separate-stderr tool "7:silent,2:busy" detect
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "tobrelctl: no board interface answered with its board number" ]
}

@test "list prints the numbers that answer, ascending and once each" {
  boards="5,3:busy,7:silent,200,3,1,5"
  run --separate-stderr tool "$boards" list
  [ "$status" -eq 0 ]
  expect_lines "1
3
5" "$output"
  [ -z "$stderr" ]
  grep -qx 'live lists=0 sessions=0' "$log"
  run --separate-stderr tool "$boards" list --json
  [ "$status" -eq 0 ]
  [ "$output" = "[1, 3, 5]" ]

  run --separate-stderr tool "2:busy,4:silent" list --json
  [ "$status" -eq 1 ]
  [ "$output" = '{"error": "no attached board answers with a board number from 0 to 15", "status": null}' ]
  [ "${stderr_lines[0]}" = "tobrelctl: no attached board answers with a board number from 0 to 15" ]

  run --separate-stderr tool "$(seq -s, 0 16)" list
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "${stderr_lines[0]}" = "tobrelctl: more than 16 boards are attached" ]
}

@test "read and edge-read turn the board's wire bytes into line bytes, in both forms" {
  # The list gives line bytes (inputs 0x81: lines 0 and 7, edge state 0x05: lines 0 and 2); the board sends
  # the inputs reversed and inverted (wire 0x7e), the edge state reversed (wire 0xa0).
  boards="1,3:inputs=81:edge=05"
  run --separate-stderr tool "$boards" read 3
  [ "$status" -eq 0 ]
  [ "$output" = "board 3 inputs 0x81 (lines on: 0 7)" ]
  [ -z "$stderr" ]
  run tool "$boards" read --json 3
  [ "$output" = '{"board": 3, "inputs": 129}' ]
  run tool "$boards" edge-read 3
  [ "$output" = "board 3 edges 0x05 (lines on: 0 2)" ]
  run tool "$boards" edge-read 3 --json --timeout 300ms
  [ "$status" -eq 0 ]
  [ "$output" = '{"board": 3, "edges": 5}' ]
  grep -qx 'board 1 request 60 00' "$log"
  grep -qx 'board 1 state .* session=0 write-timeout=300 read-timeout=300' "$log"
}

@test "write and edge-set reach the board as the protocol's requests, on bounded transfers" {
  run --separate-stderr tool "3" write 3 0b00000001
  [ "$status" -eq 0 ]
  [ -z "$output$stderr" ]
  expect_lines "board 0 request 40 00
board 0 request 20 80 00
board 0 state outputs=80 edge-mask=ff edge-param=00 session=0 write-timeout=1000 read-timeout=1000
live lists=0 sessions=0
hung 0" "$(cat "$log")"

  run --separate-stderr tool "3" edge-set 3 0x0f 1
  [ "$status" -eq 0 ]
  [ -z "$output$stderr" ]
  grep -qx 'board 0 request 50 0f 01 00' "$log"
  grep -qx 'board 0 state outputs=00 edge-mask=0f edge-param=01 session=0 write-timeout=1000 read-timeout=1000' "$log"
}

@test "a board that is not found or cannot be reached fails with 1 and says why" {
  run --separate-stderr tool "3,5:busy" read 5
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  expect_lines "tobrelctl: board 5: no attached board reports this number
Try 'tobrelctl detect' to see what is attached." "$stderr"

  run --separate-stderr tool "3:stop=1" watch 3
  [ "$status" -eq 1 ]
  [ "$stderr" = "tobrelctl: board 3: transfer failed while reading the inputs: the board did not answer within 1000 ms" ]
  grep -qx 'live lists=0 sessions=0' "$log"
}

# json_field NAME: standard input as exactly one JSON document (anything
# before or after it fails), and its member NAME as JSON (null when absent).
json_field() {
  python3 -c '
import json, sys
document = json.loads(sys.stdin.read())
print(json.dumps(document.get(sys.argv[1]) if isinstance(document, dict) else None))' "$1"
}

@test "with --json, standard output is JSON whatever fails" {
  seventeen=$(seq -s, 0 16)
  # BOARDS|EXIT STATUS|"status" OF THE ERROR OBJECT (- for none)|ARGUMENTS
  cases=(
    "|1|null|detect --json"
    "|1|null|list --json"
    "|1|6|read --json 4"
    "3|1|6|edge-read 4 --json"
    "3|1|6|watch --json 4"
    "7:silent,2:busy|1|null|detect --json"
    "7:silent,2:busy|1|null|list --json"
    "$seventeen|1|4|list --json"
    "$seventeen|1|4|read --json 3"
    "$seventeen|1|4|watch --json 3"
    "3:stop=1|1|2|watch --json --timeout 100ms 3"
    "3|1|1|read --json 16"
    "3|1|1|read --json -1"
    "3|1|1|write --json -- -1 1"
    "3|1|1|edge-set --json 16 1 2"
    "|1|6|write --json 4 1"
    "3|1|6|edge-set --json 4 1 2"
    "3|2|null|write --json 3 256"
    "3|2|null|frobnicate --json"
    "3|2|null|--json"
    "3|0|-|write --json 3 0x81"
    "3|0|-|edge-set --json 3 1 2"
    "3|2|null|read --bogus --json 3"
    "3|2|null|list --json 3"
    "3|2|null|watch --json 3 -n 18446744073709551617"
    "3|0|-|detect --json"
    "3|0|-|list --json"
    "3|0|-|read --json 3"
  )
  for case in "${cases[@]}"; do
    IFS='|' read -r boards code json_status args <<<"$case"
    echo "case: $case"
    # shellcheck disable=SC2086
    run --separate-stderr tool "$boards" $args
    [ "$status" -eq "$code" ]
    [ -n "$output" ]
    # watch prints one document a line, the error last; the others one document.
    last=$output
    if [[ "$args" == watch* ]]; then
      while read -r line; do json_field error <<<"$line" >/dev/null; done <<<"$output"
      last=${lines[-1]}
    fi
    if [ "$json_status" = - ]; then
      [ "$(json_field error <<<"$last")" = null ]
      continue
    fi
    [ "$(json_field status <<<"$last")" = "$json_status" ]
    # The message is the one people get on standard error.
    [ "$(json_field error <<<"$last")" = "$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1][len("tobrelctl: "):]))' "${stderr_lines[0]}")" ]
  done
}

# Line bytes, as the reads give them: no line, line 0, lines 0 and 1, line 1.
script="3:inputs=00/00/01/01/03/02"
times='s/^[0-9]+\.[0-9]{6} /T /'

@test "watch reports each changed line in order and stops after --num-events" {
  run --separate-stderr tool "$script" watch 3 --initial-state --num-events 3 --interval 5ms
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  expect_lines "initial inputs 0x00 (no line on)
T line 0 rising, inputs 0x01 (lines on: 0)
T line 1 rising, inputs 0x03 (lines on: 0 1)
T line 0 falling, inputs 0x02 (lines on: 1)" "$(sed -E "$times" <<<"$output")"
  # Each event is stamped after the one before.
  sort -c -n <<<"$(sed -n '2,$p' <<<"$output" | cut -d' ' -f1)"
  grep -qx 'live lists=0 sessions=0' "$log"
  [ "$(grep -c 'request 10 00' "$log")" -eq 6 ]

  run --separate-stderr tool "$script" watch 3 --json -n2
  [ "$status" -eq 0 ]
  expect_lines '{"time": T, "board": 3, "line": 0, "edge": "rising", "inputs": 1}
{"time": T, "board": 3, "line": 1, "edge": "rising", "inputs": 3}' \
    "$(sed -E 's/"time": [0-9]+\.[0-9]{6}/"time": T/' <<<"$output")"
}

@test "watch stops after --idle-timeout without a change" {
  run --separate-stderr tool "$script" watch 3 --idle-timeout 300ms
  [ "$status" -eq 0 ]
  [ "${#lines[@]}" -eq 3 ]
  [ "$(sed -E "$times" <<<"${lines[2]}")" = "T line 0 falling, inputs 0x02 (lines on: 1)" ]
  grep -qx 'live lists=0 sessions=0' "$log"
}

@test "a board that stops answering during watch ends in a failed transfer within the time-out" {
  run --separate-stderr tool "$script:stop=3" watch 3 --timeout 400ms
  [ "$status" -eq 1 ]
  [ "$(sed -E "$times" <<<"$output")" = "T line 0 rising, inputs 0x01 (lines on: 0)" ]
  [ "$stderr" = "tobrelctl: board 3: transfer failed while reading the inputs: the board did not answer within 400 ms" ]
  # The bound was set on the session before any read, and no read waited for ever.
  grep -qx 'board 0 state .* session=0 write-timeout=400 read-timeout=400' "$log"
  grep -qx 'hung 0' "$log"
  grep -qx 'live lists=0 sessions=0' "$log"
}

@test "Ctrl-C ends watch with 0 and the board closed" {
  out="$BATS_TEST_TMPDIR/watch.out"
  TOBRELIO_SIM_BOARDS=3 TOBRELIO_SIM_LOG="$log" \
    "$TOBRELIO_WINE_RUN" --doubles "$TOBRELCTL" watch 3 --initial-state >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q initial "$out" && break; sleep 0.1; done
  grep -q initial "$out"
  # Wine turns SIGINT into the console's Ctrl-C event.
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ]
  grep -qx 'live lists=0 sessions=0' "$log"
  grep -q 'board 0 request 10 00' "$log"
}

# sim_tool BOARDS ARGS...: the tool over simulated boards (TOBRELCTL_SIM), as
# a user tries it: no test double, TOBRELIO_SIM_BOARDS read as the simulated
# library reads it.
sim_tool() {
  local boards=$1 status=0
  shift
  LC_ALL=C.UTF-8 TOBRELIO_SIM_BOARDS="$boards" timeout 60 \
    "$TOBRELIO_WINE_RUN" "$TOBRELCTL_SIM" "$@" >"$BATS_TEST_TMPDIR/raw" 2>"$BATS_TEST_TMPDIR/err" || status=$?
  tr -d '\r' <"$BATS_TEST_TMPDIR/raw"
  tr -d '\r' <"$BATS_TEST_TMPDIR/err" >&2
  return $status
}

@test "the tool over simulated boards finds, reads and drives the boards of TOBRELIO_SIM_BOARDS" {
  path='\\?\usb#vid_0000&pid_0000#simboard000N#{3b1a0ca6-c1e8-4f81-afe0-e8ee35c6de86}'
  run --separate-stderr sim_tool "3" detect
  [ "$status" -eq 0 ]
  expect_lines "0  ${path/N/1}  board 3" "$output"
  [ -z "$stderr" ]

  run --separate-stderr sim_tool "3,5" detect
  [ "${lines[1]}" = "1  ${path/N/2}  board 5" ]

  run --separate-stderr sim_tool "3" read 3
  [ "$status" -eq 0 ]
  [ "$output" = "board 3 inputs 0x00 (no line on)" ]
  run --separate-stderr sim_tool "3" write 3 0x81
  [ "$status" -eq 0 ]
  [ -z "$output$stderr" ]

  run --separate-stderr sim_tool "3" read 5
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "tobrelctl: board 5: no attached board reports this number" ]

  run --separate-stderr sim_tool "" detect
  [ "$status" -eq 1 ]
  [[ "$stderr" == "tobrelctl: no board interface is present"* ]]
}

@test "the tool over simulated boards says that it is simulated" {
  # With the variable unset it says how to describe boards, not that a driver is missing.
  run --separate-stderr bash -c 'env -u TOBRELIO_SIM_BOARDS "$TOBRELIO_WINE_RUN" "$TOBRELCTL_SIM" detect 2>&1 >/dev/null | tr -d "\r"'
  [ "$output" = "tobrelctl: no board interface is present: TOBRELIO_SIM_BOARDS describes no simulated board; set it to the boards' numbers, for instance TOBRELIO_SIM_BOARDS=3 (board 3) or TOBRELIO_SIM_BOARDS=3,5" ]

  run --separate-stderr sim_tool "" --version
  [ "$status" -eq 0 ]
  expect_lines "tobrelctl 5.0.0.0 (simulated)
Drives simulated boards only, built in: those that TOBRELIO_SIM_BOARDS
describes, as the simulated library 5.0.0.0 reads it; never a real board." "$output"

  for args in --help "read --help"; do
    # shellcheck disable=SC2086
    run --separate-stderr sim_tool "" $args
    [ "$status" -eq 0 ]
    [[ "$output" == *"This build is simulated"*"TOBRELIO_SIM_BOARDS=3,5"* ]]
    # shellcheck disable=SC2086
    run --separate-stderr tool "" $args
    [[ "$output" != *simulated* ]]
  done
}

# tobrelctl.exe --server against tobrelio-server.exe, both under Wine, the
# server over the doubles' boards 3 and 5: the same answers as on local
# boards, the token for writes, and a server that is gone.
@test "--server drives the boards of a board server over its HTTP API" {
  token="$BATS_TEST_TMPDIR/token.txt"
  echo "wine-remote-token-0123456789" >"$token"
  TOBRELIO_SIM_BOARDS="3:inputs=81,5" "$TOBRELIO_WINE_RUN" --doubles "$TOBRELIO_SERVER" --listen 127.0.0.1:0 \
    --http 127.0.0.1:0 --http-token-file "$token" >/dev/null 2>"$BATS_TEST_TMPDIR/server.err" &
  server_pid=$!
  for _ in $(seq 600); do grep -q 'panel at' "$BATS_TEST_TMPDIR/server.err" && break; sleep 0.1; done
  url=$(tr -d '\r' <"$BATS_TEST_TMPDIR/server.err" | sed -n 's|^tobrelio-server: panel at \(http://[^/]*\)/$|\1|p')
  [ -n "$url" ]

  run --separate-stderr tool "" --server "$url" list --json
  [ "$status" -eq 0 ]
  [ "$output" = "[3, 5]" ]
  run --separate-stderr tool "" --server "$url" read 3
  [ "$output" = "board 3 inputs 0x81 (lines on: 0 7)" ]
  run --separate-stderr tool "" --server "$url" --token-file "$token" write --json 3 0x0F
  [ "$status" -eq 0 ]
  [ "$output" = '{"board": 3, "outputs": 15}' ]
  run --separate-stderr tool "" --server "$url" write --json 3 1
  [ "$status" -eq 1 ]
  [ "$(json_field status <<<"$output")" = null ]
  [[ "$(json_field error <<<"$output")" == *"403"* ]]
  run --separate-stderr tool "" --server "$url" read --json 4
  [ "$status" -eq 1 ]
  [ "$output" = '{"error": "board 4: no attached board reports this number", "status": 6}' ]

  kill -INT "$server_pid"
  wait "$server_pid"
  server_pid=
  run --separate-stderr tool "" --server "$url" read --json 3
  [ "$status" -eq 1 ]
  [[ "$(json_field error <<<"$output")" == "\"cannot reach the board server at $url: "* ]]
}

teardown() {
  if [ -n "${server_pid:-}" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
}
