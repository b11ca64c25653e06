#!/usr/bin/env bash
# nuget_install_test.sh PACKAGE NATIVE_DLL ASSEMBLY
# Installs the package from a local folder with Debian's NuGet, as a project's
# restore would, offline and with a home folder of its own, and checks that the
# assembly, the native library and the targets files come out where a project
# finds them. Then builds a .NET Framework program with Mono's xbuild against
# the installed package, importing build/Tobrelio.targets as NuGet adds it to a
# packages.config project, and checks that tobrelio.dll lands beside the
# program; and that a project for another framework gets no copy.
set -euo pipefail
package=$1 native=$2 assembly=$3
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
test -f "$installed/build/Tobrelio.targets"
test -f "$installed/buildTransitive/Tobrelio.targets"
echo "installed: $(cd "$installed" && find . -type f | sort | tr '\n' ' ')"

cat > "$work/app/App.csproj" <<PROJECT
<?xml version="1.0" encoding="utf-8"?>
<Project ToolsVersion="14.0" DefaultTargets="Build" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <AssemblyName>App</AssemblyName>
    <TargetFrameworkVersion>v4.6.2</TargetFrameworkVersion>
    <PlatformTarget>x64</PlatformTarget>
    <OutputPath>bin\\</OutputPath>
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
cat > "$work/app/App.cs" <<'SOURCE'
internal static class App
{
    private static void Main()
    {
        System.Console.WriteLine(string.Join(" ", Tobrelio.Board.List()));
    }
}
SOURCE
(cd "$work/app" && "${XBUILD:-xbuild}" /nologo /verbosity:quiet App.csproj)
cmp "$work/app/bin/tobrelio.dll" "$native"
cmp "$work/app/bin/Tobrelio.Net.dll" "$assembly"
clashes=$(ls "$work/app/bin" | tr '[:upper:]' '[:lower:]' | sort | uniq -d)
if [ -n "$clashes" ]; then
  echo "output files whose names differ only in case: $clashes" >&2
  exit 1
fi
echo "built: $(ls "$work/app/bin" | tr '\n' ' ')"

copies() {  # the files the targets copy, for a project of framework $1
  (cd "$work/app" && "${XBUILD:-xbuild}" /nologo /verbosity:minimal /target:ShowCopies \
    "/property:TargetFrameworkIdentifier=$1" App.csproj) | sed -n 's/^[[:space:]]*copies: //p'
}
[ "$(copies .NETFramework)" = "tobrelio.dll" ]
[ -z "$(copies .NETCoreApp)" ]
echo "copied for .NETFramework only"
