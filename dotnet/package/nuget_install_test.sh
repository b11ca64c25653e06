#!/usr/bin/env bash
# nuget_install_test.sh PACKAGE NATIVE_DLL ASSEMBLY
# Installs the package from a local folder with Debian's NuGet, as a project's
# restore would, offline and with a home folder of its own, and checks that the
# assembly and the native library come out where a project finds them.
set -euo pipefail
package=$1 native=$2 assembly=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/home"
cp "$package" "$work/source/"
name=$(basename "$package" .nupkg)          # Tobrelio.5.0.0
version=${name#Tobrelio.}
HOME="$work/home" "${NUGET:-nuget}" install Tobrelio -Version "$version" -Source "$work/source" \
  -OutputDirectory "$work/packages" -NonInteractive
installed="$work/packages/$name"
cmp "$installed/lib/net462/Tobrelio.dll" "$assembly"
cmp "$installed/runtimes/win-x64/native/tobrelio.dll" "$native"
echo "installed: $(cd "$installed" && find . -type f | sort | tr '\n' ' ')"
