#!/usr/bin/env bash
# same_lines.sh EXPECTED BOARDS [KIND NAME COMMAND]...
#
# Runs every program over simulated boards with the TOBRELIO_SIM_BOARDS of
# the environment and checks that each reads the lines of EXPECTED for the
# boards BOARDS ("3 5"), and that each reports the entries it passes over.
# KIND is how the program is asked:
#   lines  COMMAND BOARD... prints "board B inputs 0xHH" and "board B edges 0xHH"
#   tool   a tobrelctl: COMMAND read B and COMMAND edge-read B for each board
# COMMAND is split at spaces (a runner such as wine-run.sh may come first).
# PASSED_OVER, when set, is an entry of the list that each run must name on
# standard error as passed over.
set -uo pipefail
expected=$1 boards=$2
shift 2
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check NAME OUT ERR STATUS: one run of a program.
check_run() {
  local name=$1 out=$2 err=$3 status=$4
  if [ "$status" -ne 0 ]; then
    echo "$name: exited with $status:"; cat "$err"
    failures=$((failures + 1))
  fi
  if [ -n "${PASSED_OVER:-}" ] && ! tr -d '\r' <"$err" | grep -qF "TOBRELIO_SIM_BOARDS: \"$PASSED_OVER\" is not a board"; then
    echo "$name: did not report \"$PASSED_OVER\" as passed over; standard error:"; cat "$err"
    failures=$((failures + 1))
  fi
}

while [ $# -ge 3 ]; do
  kind=$1 name=$2 command=$3
  shift 3
  : >"$work/lines"
  if [ "$kind" = lines ]; then
    status=0
    # shellcheck disable=SC2086
    $command $boards >"$work/out" 2>"$work/err" || status=$?
    check_run "$name" "$work/out" "$work/err" "$status"
    tr -d '\r' <"$work/out" >>"$work/lines"
  else
    for board in $boards; do
      for operation in read edge-read; do
        status=0
        # shellcheck disable=SC2086
        $command $operation "$board" >"$work/out" 2>"$work/err" || status=$?
        check_run "$name ($operation $board)" "$work/out" "$work/err" "$status"
        # The tool's words, without its list of the lines that are on.
        tr -d '\r' <"$work/out" | sed -E 's/ \((lines on: [0-7 ]*|no line on)\)$//' >>"$work/lines"
      done
    done
  fi
  if ! diff -u "$expected" "$work/lines" >"$work/diff"; then
    echo "$name: other lines than $expected:"; cat "$work/diff"
    failures=$((failures + 1))
  else
    echo "$name: the expected lines"
  fi
done
[ "$failures" -eq 0 ]
