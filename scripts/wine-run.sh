#!/usr/bin/env bash
# wine-run.sh [--doubles] PROGRAM [ARGS...]
# wine-run.sh --init
# Runs a 64-bit PE program under Wine in the prefix named by TOBRELIO_WINEPREFIX,
# creating the prefix first when it does not exist yet. With --doubles, the
# setupapi.dll and winusb.dll lying beside PROGRAM are loaded in place of Wine's own.
# With --init, only creates the prefix.
set -euo pipefail
prefix=${TOBRELIO_WINEPREFIX:?TOBRELIO_WINEPREFIX must name the Wine prefix}
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEPREFIX="$prefix"
unset WINEDLLOVERRIDES

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    # Skip the Mono and Gecko install dialogs; nothing here needs them.
    WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
  fi
) 9>"$prefix.lock"
[ "${1:-}" = "--init" ] && exit 0

doubles=
if [ "${1:-}" = "--doubles" ]; then doubles=1; shift; fi
program=$1; shift
cd "$(dirname "$program")"
if [ -n "$doubles" ]; then
  WINEDLLOVERRIDES="setupapi,winusb=n" exec "$wine" "$(basename "$program")" "$@"
fi
exec "$wine" "$(basename "$program")" "$@"
