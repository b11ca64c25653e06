#!/usr/bin/env bash
# Builds the deliverables into out/ and shows them working against simulated boards.
source "$(dirname "$0")/common.sh"
configure build/win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
configure build/win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build/win64
cmake --build build/win32

rm -rf out
cmake --install build/win64 --prefix out >/dev/null
cmake --install build/win32 --prefix out >/dev/null
echo
echo "== out/"
ls -l out

echo
echo "== The example client against two simulated boards (numbers 3 and 5)"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS=3,5 \
  scripts/wine-run.sh --doubles build/win64/wine-bin/demo.exe

echo
echo "== The board tool against simulated boards: 3 with inputs 0 and 7 on, 5 held by another program,"
echo "   a silent one, and 7 whose inputs change by themselves (bin/tobrelctl.exe)"
tobrelctl() {
  echo "\$ tobrelctl $*"
  TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS="3:inputs=7e,5:busy,9:silent,7:inputs=ff/ff/7f/7f/3f/bf" \
    scripts/wine-run.sh --doubles build/win64/wine-bin/tobrelctl.exe "$@" 2>&1 | tr -d '\r'
}
tobrelctl detect
tobrelctl write 3 0x81
tobrelctl read 3
tobrelctl watch 7 --initial-state --num-events 3

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT

echo
echo "== The same client beside the simulated library (out/sim/tobrelio.dll), boards 3 and 5"
cp build/win64/wine-bin/demo.exe out/sim/tobrelio.dll "$demo/"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS=3,5 \
  scripts/wine-run.sh "$demo/demo.exe" 5 | tr -d '\r'
rm "$demo/demo.exe" "$demo/tobrelio.dll"

echo
echo "== The launcher (its 64-bit build) beside a stand-in installer that exits with 0xFF"
cp build/win64/install/install64.exe "$demo/"
cp build/win64/install/dpinst_standin.exe "$demo/dpinstx64.exe"
echo 255 > "$demo/dpinst-exit.txt"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" scripts/wine-run.sh "$demo/install64.exe" | tr -d '\r'
echo
echo "== The launcher with no installer beside it"
rm "$demo/dpinstx64.exe"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" scripts/wine-run.sh "$demo/install64.exe" | tr -d '\r'
