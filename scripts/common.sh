# Sourced by build.sh and test.sh: the repository root as the working
# directory, the packages installed, a helper that configures a build tree
# once, and one that keeps the Wine server of the win64 tree's prefix up.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/deps.sh

configure() {  # configure DIR [cmake args...]
  local dir=$1; shift
  # ccache, where it is installed, keeps a second tree of the same sources
  # (another checkout, a clean clone) from compiling everything again.
  local launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# Keeps one Wine server running for the win64 tree's prefix until the script
# ends. Without it, each program that ends last lets the server shut down,
# and a program started at that moment is cut off ("wine client error:0:
# recvmsg: Connection reset by peer"). A server left from an earlier run is
# ended first. Run it after the win64 tree is configured.
hold_wineserver() {
  export TOBRELIO_WINEPREFIX="$root/build/win64/wineprefix"
  scripts/wine-run.sh --init
  local server=(env WINEPREFIX="$TOBRELIO_WINEPREFIX" /usr/lib/wine/wineserver)
  "${server[@]}" -k 2>/dev/null || true
  "${server[@]}" -w
  "${server[@]}" -p
  # Start Wine's services now, with no terminal or pipe of ours: a service
  # started by a test's program would hold that test's output open, and with
  # the server kept up, it would never end.
  env WINEPREFIX="$TOBRELIO_WINEPREFIX" WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
  trap 'release_wineserver' EXIT
}
release_wineserver() {
  env WINEPREFIX="$TOBRELIO_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
}
