#!/usr/bin/env bash
# Builds the deliverables into out/ and shows them working against simulated boards.
source "$(dirname "$0")/common.sh"
configure build/win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
configure build/win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
hold_wineserver
# The win32 tree first: the win64 tree's install step ships its install.exe.
cmake --build build/win32
cmake --build build/win64
# The Windows installer, which packs the win32 tree's install.exe too.
cmake --build build/win64 --target tobrelio_msi
# The simulated library for Linux and the C# example over it; the Linux
# archive's programs and the Python package's Linux wheel.
configure build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native --target tobrelio_net_example tobrelio_simlib tobrelctl_sim tobrelio_server \
  tobrelio_python_dist

# out/ is a folder of artefacts: the release archive and the same tree
# unpacked, the Windows installer, the Linux archive, the Python wheels and
# sdist, the NuGet package.
rm -rf out build/win64/package build/native/package
mkdir out
cpack --config build/win64/CPackConfig.cmake -B build/win64/package >/dev/null
cp build/win64/package/tobrelio-*-win64.zip out/
(cd out && unzip -q tobrelio-*-win64.zip)
cp build/win64/sdk/msi/tobrelio-*-x64.msi out/
cpack --config build/native/CPackConfig.cmake -B build/native/package >/dev/null
cp build/native/package/tobrelio-*-linux-x86_64.tar.gz out/
cmake --install build/win64 --component python --prefix out >/dev/null
cmake --install build/native --component python --prefix out >/dev/null
cmake --install build/win64 --component dotnet --prefix out >/dev/null
echo
echo "== out/"
ls -l out
echo
echo "== out/$(basename out/tobrelio-*-win64.zip .zip)/"
(cd out/tobrelio-*-win64/ && find . -type f | sort | sed 's|^\./|  |')
echo
echo "== out/$(basename out/tobrelio-*-linux-x86_64.tar.gz) (simulated boards only)"
tar -tvzf out/tobrelio-*-linux-x86_64.tar.gz | sed 's/^/  /'
echo
echo "== out/$(basename out/tobrelio-*-linux_x86_64.whl)"
unzip -l out/tobrelio-*-linux_x86_64.whl

echo
echo "== out/$(basename out/tobrelio-*-x64.msi): the service it installs"
msiinfo export out/tobrelio-*-x64.msi ServiceInstall | sed -n '4,$p' | cut -f2,9,11 | sed 's/^/  /'
echo
echo "== The signatures (osslsigncode verify against the certificate that signed them)"
signer=$(sed -n 's/^TOBRELIO_SIGNER_CERTIFICATE:INTERNAL=//p' build/win64/CMakeCache.txt)
for file in out/tobrelio-*-win64/bin/*.exe out/tobrelio-*-win64/bin/*.dll out/tobrelio-*-win64/driver/install.exe \
            out/tobrelio-*-x64.msi; do
  printf '  %-50s %s\n' "$file" "$(osslsigncode verify -in "$file" -CAfile "$signer" 2>&1 | grep -E '^Signature verification' || echo 'no signature')"
done
openssl x509 -in "$signer" -noout -subject | sed 's/^/  signer: /'

echo
echo "== The NuGet package"
unzip -l out/Tobrelio.5.0.0.nupkg

echo
echo "== The C# example drive_board (Tobrelio.Net.dll under Mono) against a simulated board 3 in libtobrelio-sim.so"
TOBRELIO_SIM_BOARDS=3 mono build/native/dotnet/bin/drive_board.exe 3

echo
echo "== The example drive_board against two simulated boards (numbers 3 and 5), on board 5"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS=3,5 \
  scripts/wine-run.sh --doubles build/win64/wine-bin/drive_board_c.exe 5 | tr -d '\r'

echo
echo "== The board tool against simulated boards: 3 with inputs 0 and 7 on, 5 held by another program,"
echo "   a silent one, and 7 whose inputs change by themselves (bin/tobrelctl.exe of the archive)"
tobrelctl() {
  echo "\$ tobrelctl $*"
  TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS="3:inputs=81,5:busy,9:silent,7:inputs=00/00/01/01/03/02" \
    scripts/wine-run.sh --doubles build/win64/wine-bin/tobrelctl.exe "$@" 2>&1 | tr -d '\r'
}
tobrelctl detect
tobrelctl write 3 0x81
tobrelctl read 3
tobrelctl watch 7 --initial-state --num-events 3
tobrelctl list

demo=$(mktemp -d)
trap 'rm -rf "$demo"; release_wineserver' EXIT

echo
echo "== The board server (bin/tobrelio-server.exe of the archive) over simulated boards 3 (inputs 0 and 7"
echo "   on) and 5, on a free port of 127.0.0.1, with mbpoll as its client, and its HTTP API with curl"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS="3:inputs=81,5" \
  scripts/wine-run.sh --doubles build/win64/wine-bin/tobrelio-server.exe --listen 127.0.0.1:0 --verbose \
  --http 127.0.0.1:0 2>"$demo/server.log" &
server=$!
port=
for _ in $(seq 300); do
  port=$(tr -d '\r' <"$demo/server.log" | sed -n 's/^tobrelio-server: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p')
  [ -n "$port" ] && break
  sleep 0.2
done
if [ -n "$port" ]; then
  mb() {  # mb OPTIONS... [-- VALUES...]
    local options=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    echo "\$ mbpoll ${options[*]} -p $port 127.0.0.1 $*"
    mbpoll "${options[@]}" -p "$port" 127.0.0.1 "$@" 2>&1 | sed -n '/^\[/p;/^Written/p'
  }
  mb -m tcp -a 1 -0 -1 -t 1 -r 24 -c 8                        # the inputs of board 3
  mb -m tcp -a 1 -0 -1 -t 0 -r 24 -- 1 0 0 0 0 0 0 1          # its outputs 0 and 7 on
  mb -m tcp -a 1 -0 -1 -t 0 -r 24 -c 8                        # read back as coils
  mb -m tcp -a 1 -0 -1 -t 3 -r 16 -c 8                        # the state registers of boards 0 to 7
  panel=$(tr -d '\r' <"$demo/server.log" | sed -n 's/^tobrelio-server: panel at \(http:[^ ]*\)$/\1/p')
  if [ -n "$panel" ]; then
    echo "\$ curl -s ${panel}api/boards/3"
    curl -s "${panel}api/boards/3"
    echo
  fi
fi
kill -INT "$server" 2>/dev/null || true
wait "$server" || true
tr -d '\r' <"$demo/server.log"

echo
echo "== The same example beside the simulated library (sim/tobrelio.dll of the archive), boards 3 and 5"
cp build/win64/wine-bin/drive_board_c.exe out/tobrelio-*-win64/sim/tobrelio.dll "$demo/"
TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix" TOBRELIO_SIM_BOARDS=3,5 \
  scripts/wine-run.sh "$demo/drive_board_c.exe" 5 | tr -d '\r'
rm "$demo/drive_board_c.exe" "$demo/tobrelio.dll"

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

echo
echo "== The Python package from out/ (its sdist) against the simulated library, board 3"
configure build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native --target tobrelio_simlib >/dev/null
tar -xzf out/tobrelio-5.0.0.tar.gz -C "$demo"
TOBRELIO_LIBRARY="$root/build/native/sim-lib/libtobrelio-sim.so" PYTHONPATH="$demo/tobrelio-5.0.0" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - <<'PY'
import tobrelio
from tobrelio import sim

simulated = sim.add_board(3)
simulated.set_inputs(0b0000_0101)
with tobrelio.Board(3) as board:
    print(f"read inputs {board.read():08b}")
    board.write(0x81)
    print(f"wrote 0x81, the board's outputs are now {simulated.outputs():#04x}")
try:
    tobrelio.Board(4)
except tobrelio.BoardError as error:
    print(f"open board 4: {error.status.name}: {error}")
PY
