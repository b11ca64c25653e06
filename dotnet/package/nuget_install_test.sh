#!/usr/bin/env bash
# nuget_install_test.sh PACKAGE NATIVE_DLL SIMULATED_DLL ASSEMBLY LINUX_LIBRARY
# Installs the package from a local folder with Debian's NuGet, as a project's
# restore would, offline and with a home folder of its own, and checks that the
# assembly, the two native libraries and the targets files come out where a
# project finds them. Then builds a .NET Framework program with Mono's xbuild
# against the installed package, importing build/Tobrelio.targets as NuGet
# adds it to a packages.config project, and checks which tobrelio.dll lands
# beside the program: the real one, the simulated one with TobrelioSimulated,
# the selected one again after either was replaced by hand or the property
# changed, on incremental builds; that a 32-bit program does not build; and
# that a project for another framework gets no copy. Built here, on Linux, the
# program also gets the Linux library and the dllmap, and runs under Mono
# against simulated boards with nothing set up by hand.
set -euo pipefail
package=$1 native=$2 simulated=$3 assembly=$4 linux=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/home" "$work/app"
cp "$package" "$work/source/"
name=$(basename "$package" .nupkg)          # Tobrelio.5.0.0
version=${name#Tobrelio.}
HOME="$work/home" "${NUGET:-nuget}" install Tobrelio -Version "$version" -Source "$work/source" \
  -OutputDirectory "$work/packages" -NonInteractive
installed="$work/packages/$name"
cmp "$installed/lib/net462/Tobrelio.Net.dll" "$assembly"
cmp "$installed/runtimes/win-x64/native/tobrelio.dll" "$native"
cmp "$installed/simulated/win-x64/tobrelio.dll" "$simulated"
# Mono's NuGet leaves out, without a word, a file whose extension
# [Content_Types].xml does not list: these two must be there.
cmp "$installed/runtimes/linux-x64/native/libtobrelio.so" "$linux"
test -f "$installed/lib/net462/Tobrelio.Net.dll.config"
test -f "$installed/build/Tobrelio.targets"
test -f "$installed/buildTransitive/Tobrelio.targets"
echo "installed: $(cd "$installed" && find . -type f | sort | tr '\n' ' ')"

# project [PROPERTY...]: writes App.csproj, an x64 program unless a PROPERTY
# (an element such as <PlatformTarget>x86</PlatformTarget>) says otherwise.
project() {
  local properties=$*
  case $properties in
    *PlatformTarget*) ;;
    *) properties="<PlatformTarget>x64</PlatformTarget> $properties" ;;
  esac
  cat > "$work/app/App.csproj" <<PROJECT
<?xml version="1.0" encoding="utf-8"?>
<Project ToolsVersion="14.0" DefaultTargets="Build" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <AssemblyName>App</AssemblyName>
    <TargetFrameworkVersion>v4.6.2</TargetFrameworkVersion>
    <OutputPath>bin\\</OutputPath>
    $properties
  </PropertyGroup>
  <ItemGroup>
    <Reference Include="System" />
    <Reference Include="Tobrelio.Net">
      <HintPath>..\\packages\\$name\\lib\\net462\\Tobrelio.Net.dll</HintPath>
    </Reference>
    <Compile Include="App.cs" />
  </ItemGroup>
  <Import Project="\$(MSBuildToolsPath)\\Microsoft.CSharp.targets" />
  <Import Project="..\\packages\\$name\\build\\Tobrelio.targets" Condition="Exists('..\\packages\\$name\\build\\Tobrelio.targets')" />
  <Target Name="ShowCopies">
    <Message Importance="high" Text="copies: @(None->'%(Link)')" />
  </Target>
</Project>
PROJECT
}
build() {
  (cd "$work/app" && "${XBUILD:-xbuild}" /nologo /verbosity:quiet "$@" App.csproj)
}
cat > "$work/app/App.cs" <<'SOURCE'
internal static class App
{
    private static void Main()
    {
        System.Console.WriteLine(string.Join(" ", Tobrelio.Board.List()));
        System.Console.WriteLine((Tobrelio.LoadedLibrary.IsSimulated ? "simulated " : "real ") + Tobrelio.LoadedLibrary.Path);
    }
}
SOURCE
project
build
cmp "$work/app/bin/tobrelio.dll" "$native"
cmp "$work/app/bin/Tobrelio.Net.dll" "$assembly"
clashes=$(ls "$work/app/bin" | tr '[:upper:]' '[:lower:]' | sort | uniq -d)
if [ -n "$clashes" ]; then
  echo "output files whose names differ only in case: $clashes" >&2
  exit 1
fi
echo "built: $(ls "$work/app/bin" | tr '\n' ' ')"
cmp "$work/app/bin/libtobrelio.so" "$linux"

# The program as a user runs it on Linux: no dllmap of their own, no
# LD_LIBRARY_PATH, two simulated boards.
ran=$(cd "$work/app/bin" && env -u LD_LIBRARY_PATH -u MONO_PATH TOBRELIO_SIM_BOARDS=3,5 "${MONO:-mono}" App.exe)
expected="3 5
simulated $work/app/bin/libtobrelio.so"
if [ "$ran" != "$expected" ]; then
  printf 'the program on Linux printed:\n%s\nexpected:\n%s\n' "$ran" "$expected" >&2
  exit 1
fi
echo "ran on Linux: $(tr '\n' ' ' <<<"$ran")"

# Which DLL each incremental build leaves beside the program. A DLL copied in
# by hand is newer than the package's; the next build must replace it all the same.
holds() {  # holds STEP real|simulated: bin/tobrelio.dll is that DLL
  local expected=$native
  [ "$2" = simulated ] && expected=$simulated
  if ! cmp -s "$work/app/bin/tobrelio.dll" "$expected"; then
    echo "$1: bin/tobrelio.dll is not the $2 DLL" >&2
    exit 1
  fi
  echo "$1: the $2 DLL"
}
cp "$simulated" "$work/app/bin/tobrelio.dll"
touch "$work/app/bin/tobrelio.dll"
build
holds "after the simulated DLL was copied in by hand" real
project "<TobrelioSimulated>true</TobrelioSimulated>"
build
holds "TobrelioSimulated true" simulated
build
holds "TobrelioSimulated true, built again" simulated
project
build
holds "TobrelioSimulated removed" real
project "<TobrelioSimulated>false</TobrelioSimulated>"
cp "$simulated" "$work/app/bin/tobrelio.dll"
build
holds "TobrelioSimulated false" real

# 32-bit programs fail to build with TOBRELIO1; 64-bit ones and libraries,
# whose process is their host's, build.
refused() {  # refused PROPERTY...: the build fails, naming TOBRELIO1
  project "$@"
  local output
  if output=$(build 2>&1); then
    echo "built a 32-bit program: $*" >&2
    exit 1
  fi
  grep -q "TOBRELIO1" <<<"$output" || { echo "$output" >&2; echo "no TOBRELIO1 for: $*" >&2; exit 1; }
  echo "refused: $*"
}
accepted() {
  project "$@"
  build
  echo "accepted: $*"
}
refused "<PlatformTarget>x86</PlatformTarget>"
refused "<PlatformTarget>AnyCPU</PlatformTarget> <Prefer32Bit>true</Prefer32Bit>"
refused "<Prefer32Bit>true</Prefer32Bit> <PlatformTarget></PlatformTarget>"
accepted "<PlatformTarget>AnyCPU</PlatformTarget>"
accepted "<PlatformTarget>AnyCPU</PlatformTarget> <Prefer32Bit>false</Prefer32Bit>"
accepted "<PlatformTarget>AnyCPU</PlatformTarget> <Prefer32Bit>true</Prefer32Bit> <OutputType>Library</OutputType>"
accepted "<PlatformTarget>x64</PlatformTarget> <Prefer32Bit>true</Prefer32Bit>"

project
copies() {  # the files the targets copy, for a project of framework $1
  (cd "$work/app" && "${XBUILD:-xbuild}" /nologo /verbosity:minimal /target:ShowCopies \
    "/property:TargetFrameworkIdentifier=$1" App.csproj) | sed -n 's/^[[:space:]]*copies: //p'
}
# Built here, on Linux: the Linux library and the dllmap as well.
[ "$(copies .NETFramework)" = "tobrelio.dll;libtobrelio.so;Tobrelio.Net.dll.config" ]
[ -z "$(copies .NETCoreApp)" ]
echo "copied for .NETFramework only"
