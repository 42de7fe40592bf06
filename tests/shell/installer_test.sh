#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of this test's own:
#   installer_test.sh <wine64> <probe.exe> <installer> <payload dir> <version> \
#                     <next installer> <next payload dir> <next version>
# Both installers are test builds (stop points, notice file: packaging/windows/talven.nsi).
# What the player's Windows sees is read back by installer_probe.exe: the Start-menu entry's
# target, its version resource and installer-kind marker, the uninstall entry. The program has one
# path for every version (Programs\Talven\talven-launcher.exe), which the entry always names.
set -euo pipefail
[ $# -eq 8 ] || { echo "usage: $0 <wine64> <probe> <installer> <payload> <version> <next installer> <next payload> <next version>" >&2; exit 2; }
wine=$1 probe=$2 installer=$3 payload=$4 version=$5 next=$6 next_payload=$7 next_version=$8

. "$(dirname "$0")/../support/wine_display.sh"
use_wineserver "$wine"
work=$(mktemp -d "${TMPDIR:-/tmp}/talven-installer-test-XXXXXX")
use_wine_prefix "$work/prefix"
cleanup() {
  stop_wine_and_display
  rm -rf "$work"
}
trap cleanup EXIT
boot_wine_prefix

user_dir=$WINEPREFIX/drive_c/users/$(id -un)
programs=$user_dir/AppData/Local/Programs/Talven
win_programs="C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Talven"
notice=$work/notice.txt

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
# Runs an installer or uninstaller and waits until every process of the prefix has ended (the
# uninstaller runs on as a copy of itself).
run() {
  "$wine" "$@" || true
  "$wineserver" -w
}
read_back() { "$wine" "$probe" | tr -d '\r' >"$work/probe.txt"; }
field() { sed -n "s/^$1=//p" "$work/probe.txt"; }
version_folders() { (cd "$programs" 2>/dev/null && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort | tr '\n' ' '); }
program="$win_programs\\talven-launcher.exe"
# The program in place with its loader DLL: "old" or "next" when the program is byte for byte that
# payload's (the launcher's copy is marked) and the DLL one of the two payloads', else "broken".
in_place() {
  local exe=$programs/talven-launcher.exe dll=$programs/WebView2Loader.dll
  if ! cmp -s "$dll" "$payload/WebView2Loader.dll" && ! cmp -s "$dll" "$next_payload/WebView2Loader.dll"; then
    echo broken
  elif cmp -s "$exe" "$payload/talven-launcher.exe"; then
    echo old
  elif cmp -s "$exe" "$next_payload/talven-launcher.exe"; then
    echo next
  else
    echo broken
  fi
}

echo "== silent install on a machine without the WebView2 runtime"
# The player's data, made as the launcher makes it; the uninstaller must leave it.
mkdir -p "$user_dir/AppData/Roaming/.minecraft/Talven" "$user_dir/AppData/Local/net.talven.launcher/EBWebView"
echo '{"ram_gb": 6}' >"$user_dir/AppData/Roaming/.minecraft/Talven/settings.json"
echo 'profile' >"$user_dir/AppData/Local/net.talven.launcher/EBWebView/Local State"
TALVEN_INSTALLER_NOTICE="Z:${notice//\//\\}" run "$installer" /S
read_back
check "Start-menu entry names the program's one path" "$(field shortcut)" "$program"
check "product name" "$(field product)" "Talven"
check "file description" "$(field description)" "Talven"
check "company" "$(field company)" "talven"
check "file version" "$(field version)" "$version.0"
check "installer-kind marker" "$(field marker)" "nsis"
check "uninstall entry" "$(field uninstall)" "$version"
check "installed program" "$(in_place)" old
check "no folder left beside it" "$(version_folders)" ""
check "uninstaller" "$([ -f "$programs/uninstall.exe" ] && echo present)" present
text=$(iconv -f UTF-16 -t UTF-8 "$notice" 2>/dev/null || true)
check "says in German what to install" "$(grep -o 'braucht die Microsoft Edge WebView2 Runtime' <<<"$text")" \
  "braucht die Microsoft Edge WebView2 Runtime"

echo "== the WebView2 runtime's keys, as the installer reads them"
# The runtime's client key: per machine in the registry's 32-bit view (where its updater writes
# on 64-bit Windows), or per user; a version of 0.0.0.0 is what an uninstalled runtime leaves.
client='Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
runtime_key() {  # <root> <view 32|64> <pv or "none">
  "$wine" reg delete "HKLM\\$client" /f /reg:32 >/dev/null 2>&1 || true
  "$wine" reg delete "HKLM\\$client" /f /reg:64 >/dev/null 2>&1 || true
  "$wine" reg delete "HKCU\\$client" /f >/dev/null 2>&1 || true
  [ "$3" == none ] || "$wine" reg add "$1\\$client" /v pv /t REG_SZ /d "$3" /f "/reg:$2" >/dev/null 2>&1
  "$wineserver" -w
}
while read -r root view pv want; do
  runtime_key "$root" "$view" "$pv"
  rm -f "$notice"
  TALVEN_INSTALLER_NOTICE="Z:${notice//\//\\}" run "$installer" /S
  check "runtime $root ($view-bit view) pv=$pv: $want" "$([ -e "$notice" ] && echo notice || echo none)" "$want"
done <<'CASES'
HKLM 32 120.0.2210.144 none
HKLM 32 0.0.0.0 notice
HKCU 64 120.0.2210.144 none
CASES
read_back
# Each of these installs put the same version in place again, each time at the same path.
check "after reinstalls the entry names the same path" "$(field shortcut)" "$program"
check "after reinstalls: the program is whole" "$(in_place)" old
check "after reinstalls: no folder left beside it" "$(version_folders)" ""

echo "== the next version, stopped at each point of its run"
for point in begin extracting extracted loader-switched switched shortcut-written shortcut-switched; do
  case $point in
    begin | extracting | extracted | loader-switched) want=old ;;
    *) want=next ;;
  esac
  TALVEN_INSTALLER_STOP_AT=$point run "$next" /S
  read_back
  check "stopped at $point: the entry names the program's one path" "$(field shortcut)" "$program"
  check "stopped at $point: the program there is whole, the $want one" "$(in_place)" "$want"
  check "stopped at $point: the uninstall entry is the old one" "$(field uninstall)" "$version"
done
# One more stop, so that a whole unpacked folder is left behind.
TALVEN_INSTALLER_STOP_AT=extracted run "$next" /S
left_over=$(version_folders)
check "a stopped run leaves its folder behind for later" "$([ -n "$left_over" ] && echo some || echo none)" some

echo "== the next version, whole, while a file of a folder left behind is held open (a virus scanner)"
held_folder=$(cd "$programs" && find . -mindepth 2 -name talven-launcher.exe -printf '%h\n' | head -n1)
held_folder=${held_folder#./}
held="$win_programs\\$held_folder\\talven-launcher.exe"
release="$work/release"
coproc holder { "$wine" "$probe" --hold "$held" "Z:${release//\//\\}" 2>&1; }
holder_pid=$holder_PID
read -r -t 120 answer <&"${holder[0]}" || answer=""
answer=${answer%$'\r'}
check "the file is held" "$answer" "held"
"$wine" "$next" /S || true
read_back
check "the entry names the program's one path" "$(field shortcut)" "$program"
check "the program there is the next version" "$(in_place)" next
check "the uninstall entry is the next version" "$(field uninstall)" "$next_version"
check "the held folder stays for later" "$([ -d "$programs/$held_folder" ] && echo kept || echo gone)" kept
touch "$release"
wait "$holder_pid" || true
"$wineserver" -w
run "$next" /S
check "once free, the next install removes it" "$(version_folders)" ""

echo "== the old version over the next, while the program in place is held open"
rm -f "$release"
coproc holder { "$wine" "$probe" --hold "$program" "Z:${release//\//\\}" 2>&1; }
holder_pid=$holder_PID
read -r -t 120 answer <&"${holder[0]}" || answer=""
answer=${answer%$'\r'}
check "the program is held" "$answer" "held"
status=0
"$wine" "$installer" /S || status=$?
check "the install fails" "$([ "$status" -ne 0 ] && echo failed || echo succeeded)" failed
touch "$release"
wait "$holder_pid" || true
"$wineserver" -w
read_back
check "the program in place stays the next version, whole" "$(in_place)" next
check "the uninstall entry stays the next version" "$(field uninstall)" "$next_version"

echo "== uninstall"
run "$programs/uninstall.exe" /S
read_back
check "no Start-menu entry" "$(field shortcut)" ""
check "no uninstall entry" "$(field uninstall)" ""
check "no program folder" "$([ -e "$programs" ] && echo present || echo gone)" gone
check "the player's settings stay" "$(cat "$user_dir/AppData/Roaming/.minecraft/Talven/settings.json")" '{"ram_gb": 6}'
check "the web view's profile stays" "$(cat "$user_dir/AppData/Local/net.talven.launcher/EBWebView/Local State")" profile

echo "== the next version on a full disk"
# The program folder on a small file system of its own: the current version fits, the next one
# does not. Mounting needs root; without it this case is left out, and says so.
if mkdir -p "$programs" && mount -t tmpfs -o size=$(( $(du -sk "$payload" | cut -f1) * 3 / 2 ))k tmpfs "$programs" 2>/dev/null; then
  trap 'umount "$programs" 2>/dev/null || true; cleanup' EXIT
  run "$installer" /S
  run "$next" /S
  read_back
  check "full disk: the entry names the program's one path" "$(field shortcut)" "$program"
  check "full disk: the old program is whole" "$(in_place)" old
  check "full disk: the uninstall entry is the old one" "$(field uninstall)" "$version"
  umount "$programs"
else
  echo "skip  full disk: no tmpfs can be mounted here (needs root)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
