#!/usr/bin/env bash
# Installs what building and testing need, when it is missing (Debian; run as root).
set -euo pipefail
packages=(
  cmake ninja-build g++ python3
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64
  libgtest-dev libgmock-dev libbenchmark-dev
  clang lld llvm libclang-rt-14-dev clang-format
  bats
  python3-setuptools python3-wheel python3-build python3-venv python3-pytest python3-pefile
  pkg-config unzip curl
  mono-mcs mono-devel mono-xbuild libnunit-cil-dev nunit-console nuget
  libboost-dev nlohmann-json3-dev libmodbus-dev mbpoll python3-pymodbus strace
  chromium
  ccache wixl msitools osslsigncode openssl nginx apache2-utils
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# The browser tests' packages, as package-lock.json pins them, into
# node_modules/ when it is missing or older than the lock file. Node.js and
# npm come with the machine; the tests drive Debian's chromium, and no
# package here downloads a browser.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if ! command -v npm >/dev/null; then
  echo "Installing: nodejs npm"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q nodejs npm
fi
if [ ! -f "$root/node_modules/.package-lock.json" ] || [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
  echo "Installing the npm packages of package-lock.json"
  (cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
fi
