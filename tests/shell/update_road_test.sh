#!/usr/bin/env bash
# The update road under Wine, in a Wine prefix of this test's own with an X display of its own:
# the launcher (stand-in view) of this version, installed by its installer, asks the demo world
# for an update, installs the next version's signed installer in passive mode and ends; the
# installer fails once (its test hook), starts this version again, which updates once more; the
# installer then installs and starts the next version, which finds no newer one. The program's
# path, which a player pins, is the same before and after.
#   update_road_test.sh <wine64> <probe.exe> <node> <world.js> <world dir> <pack port>
#                       <installer> <version> <next installer> <next version>
# The launchers are built for the world at "localhost" and these ports (tests/shell/CMakeLists.txt).
set -euo pipefail
[ $# -eq 10 ] || { echo "usage: $0 <wine64> <probe> <node> <world.js> <world dir> <pack port> <installer> <version> <next installer> <next version>" >&2; exit 2; }
wine=$1 probe=$2 node=$3 world_js=$4 world_dir=$5 pack_port=$6
installer=$7 version=$8 next=$9 next_version=${10}

. "$(dirname "$0")/../support/wine_display.sh"
use_wineserver "$wine"
work=$(mktemp -d "${TMPDIR:-/tmp}/talven-update-road-XXXXXX")
use_wine_prefix "$work/prefix"

xvfb_pid= world_pid=
cleanup() {
  stop_wine_and_display
  [ -z "$world_pid" ] || kill "$world_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: the passive installer shows its progress, the launcher its window.
start_display "$work/display"
boot_wine_prefix

# The world, on 127.0.0.1 and named "localhost" in what it serves.
coproc world { exec "$node" "$world_js" serve "$world_dir" --host 127.0.0.1 --name localhost \
  --pack-port "$pack_port" --services-port $((pack_port + 1)) --ping-port $((pack_port + 2)); }
world_pid=$world_PID
exec 5<&"${world[0]}" 6>&"${world[1]}"
say() {
  echo "$1" >&6
  local line
  while read -r -t 120 line <&5; do
    [[ $line == "OK $1" ]] && return 0
    [[ $line == "ERR "* ]] && { echo "world: $line" >&2; return 1; }
  done
  echo "world: no answer to $1" >&2
  return 1
}
ready=
while read -r -t 300 line <&5; do
  [[ $line == READY* ]] && { ready=yes; break; }
done
[ -n "$ready" ] || { echo "the world did not start" >&2; exit 1; }

failures=0
check() {
  if [ "$2" == "$3" ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1"
    echo "      got:  $2"
    echo "      want: $3"
    failures=$((failures + 1))
  fi
}
read_back() { "$wine" "$probe" | tr -d '\r' >"$work/probe.txt"; }
field() { sed -n "s/^$1=//p" "$work/probe.txt"; }
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

echo "== $version installed"
"$wine" "$installer" /S || true
"$wineserver" -w
read_back
check "installed as $version" "$(field version)" "$version.0"
installed=$(field shortcut)
check "the Start-menu entry names the program's one path" "$installed" \
  "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Talven\\talven-launcher.exe"

echo "== the world offers $next_version for Windows; the launcher installs it, the first time in vain"
say "update $next_version $next windows-x86_64"
printf 'check_update\ninstall_update\nclose\n' >"$work/calls.txt"
log=$work/calls.log
# The installer's test hook: it fails once, when this file exists, and removes it.
fail_once=$work/fail-once
touch "$fail_once"
status=0
TALVEN_TEST_CALLS=$(windows_path "$work/calls.txt") TALVEN_TEST_LOG=$(windows_path "$log") \
  TALVEN_INSTALLER_FAIL_ONCE=$(windows_path "$fail_once") timeout 300 "$wine" "$installed" || status=$?
check "the launcher ended for the installer with status 0" "$status" 0
# The installers and the versions they start run on; they end when the last closes its window.
timeout 600 "$wineserver" -w || echo "(the prefix's processes did not end in time)"
check "the first install failed" "$([ -e "$fail_once" ] && echo not-run || echo failed)" failed

replies=$(grep '"kind":"reply"' "$log" 2>/dev/null || true)
check "$version saw the update" "$(sed -n 1p <<<"$replies" | grep -o '"value":"[^"]*"')" "\"value\":\"$next_version\""
check "$version's install_update never answered (it ended instead)" \
  "$(sed -n 2p <<<"$replies" | grep -o '"call":"[^"]*"')" '"call":"check_update"'
check "after the failed install $version was started again and saw the update" \
  "$(sed -n 2p <<<"$replies" | grep -o '"value":"[^"]*"')" "\"value\":\"$next_version\""
check "the version started by the second install finds no newer one" \
  "$(sed -n 3p <<<"$replies" | grep -o '"value":null')" '"value":null'
check "and says so when asked to install" "$(sed -n 4p <<<"$replies" | grep -o 'Kein Update verfügbar.')" \
  "Kein Update verfügbar."

read_back
check "the Start-menu entry names the same path as before" "$(field shortcut)" "$installed"
check "the program there is the next version" "$(field version)" "$next_version.0"
check "the uninstall entry is the next version" "$(field uninstall)" "$next_version"
check "its program is marked as installed by NSIS" "$(field marker)" nsis
check "no version folder is left" "$(ls "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/Talven" |
  grep -v -e uninstall.exe -e WebView2Loader.dll | tr '\n' ' ')" "talven-launcher.exe "

if [ "$failures" -ne 0 ]; then
  echo "--- calls log"
  cat "$log" 2>/dev/null || true
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
