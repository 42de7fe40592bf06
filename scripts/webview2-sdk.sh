#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2, one pinned version) with the
# .NET SDK's NuGet client into a cache outside the clone, for the Windows build:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/talven/webview2/<version>/include/   WebView2.h, ...
#   ${XDG_CACHE_HOME:-$HOME/.cache}/talven/webview2/<version>/x64/       WebView2Loader.dll
#
# NuGet checks the package's signature and digest while restoring. A second run does nothing.
#
# Usage: scripts/webview2-sdk.sh [--print-prefix]
set -euo pipefail

version=1.0.2903.40
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/talven/webview2
prefix=$cache_root/$version

if [ "${1:-}" = --print-prefix ]; then
  echo "$prefix"
  exit 0
fi
[ -f "$prefix/.complete" ] && exit 0

command -v dotnet >/dev/null || { echo "webview2-sdk: dotnet is missing" >&2; exit 1; }
mkdir -p "$cache_root"
exec 8>"$cache_root/.lock"
flock 8
[ -f "$prefix/.complete" ] && exit 0

work=$(mktemp -d "$cache_root/restore.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A project that only names the package: restoring it fetches the package and nothing else runs.
cat > "$work/restore.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
PROJECT
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  dotnet restore "$work/restore.csproj" --packages "$work/packages" >"$work/restore.log" 2>&1 || {
  cat "$work/restore.log" >&2
  exit 1
}

package=$work/packages/microsoft.web.webview2/$version
native=$package/build/native
for f in include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll; do
  [ -f "$native/$f" ] || { echo "webview2-sdk: the package has no build/native/$f" >&2; exit 1; }
done
rm -rf "$prefix"
mkdir -p "$prefix"
cp -r "$native/include" "$prefix/include"
mkdir -p "$prefix/x64"
cp "$native/x64/WebView2Loader.dll" "$prefix/x64/"
cp "$package/LICENSE.txt" "$package/NOTICE.txt" "$prefix/" 2>/dev/null || true
touch "$prefix/.complete"
echo "webview2-sdk: Microsoft.Web.WebView2 $version in $prefix" >&2
