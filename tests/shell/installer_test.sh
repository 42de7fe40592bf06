#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of this test's own:
#   installer_test.sh <wine64> <probe.exe> <installer> <payload dir> <version> \
#                     <next installer> <next payload dir> <next version>
# Both installers are test builds (stop points, notice file: packaging/windows/talven.nsi).
# What the player's Windows sees is read back by installer_probe.exe: the Start-menu entry's
# target, its version resource and installer-kind marker, the uninstall entry.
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
# The files of a version folder, byte for byte those of a payload (the launcher's copy is marked).
same_files() {
  diff -r "$1" "$2" >/dev/null 2>&1 && echo same || echo different
}

echo "== silent install on a machine without the WebView2 runtime"
# The player's data, made as the launcher makes it; the uninstaller must leave it.
mkdir -p "$user_dir/AppData/Roaming/.minecraft/Talven" "$user_dir/AppData/Local/net.talven.launcher/EBWebView"
echo '{"ram_gb": 6}' >"$user_dir/AppData/Roaming/.minecraft/Talven/settings.json"
echo 'profile' >"$user_dir/AppData/Local/net.talven.launcher/EBWebView/Local State"
TALVEN_INSTALLER_NOTICE="Z:${notice//\//\\}" run "$installer" /S
read_back
check "Start-menu entry names the version's folder" "$(field shortcut)" "$win_programs\\$version\\talven-launcher.exe"
check "product name" "$(field product)" "Talven"
check "file description" "$(field description)" "Talven"
check "company" "$(field company)" "talven"
check "file version" "$(field version)" "$version.0"
check "installer-kind marker" "$(field marker)" "nsis"
check "uninstall entry" "$(field uninstall)" "$version"
check "installed files" "$(same_files "$programs/$version" "$payload")" same
check "uninstaller" "$([ -f "$programs/uninstall.exe" ] && echo present)" present
text=$(iconv -f UTF-16 -t UTF-8 "$notice" 2>/dev/null || true)
check "says in German what to install" "$(grep -o 'braucht die Microsoft Edge WebView2 Runtime' <<<"$text")" \
  "braucht die Microsoft Edge WebView2 Runtime"

echo "== the same version again, the WebView2 runtime now installed for this user"
"$wine" reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v pv /t REG_SZ /d 120.0.2210.144 /f >/dev/null 2>&1
"$wineserver" -w
rm -f "$notice"
TALVEN_INSTALLER_NOTICE="Z:${notice//\//\\}" run "$installer" /S
read_back
check "no notice" "$([ -e "$notice" ] && echo written || echo none)" none
# The folder in use is never written over: the reinstall gets a folder of its own.
check "Start-menu entry names a new folder" "$(field shortcut)" "$win_programs\\$version-2\\talven-launcher.exe"
check "only that folder is left" "$(version_folders)" "$version-2 "

echo "== the next version, stopped at each point of its run"
current_folder=$version-2
for point in begin extracting extracted shortcut-written; do
  TALVEN_INSTALLER_STOP_AT=$point run "$next" /S
  read_back
  check "stopped at $point: the entry still names the old folder" "$(field shortcut)" \
    "$win_programs\\$current_folder\\talven-launcher.exe"
  check "stopped at $point: the old folder is whole" "$(same_files "$programs/$current_folder" "$payload")" same
  check "stopped at $point: the uninstall entry is the old one" "$(field uninstall)" "$version"
done
TALVEN_INSTALLER_STOP_AT=switched run "$next" /S
read_back
switched_to=$(field shortcut)
switched_to=${switched_to#"$win_programs\\"}
switched_to=${switched_to%\\talven-launcher.exe}
check "stopped after the switch: the entry names a new folder" \
  "$([ "$switched_to" != "$current_folder" ] && echo new || echo old)" new
check "stopped after the switch: that folder is whole" "$(same_files "$programs/$switched_to" "$next_payload")" same

echo "== the next version, whole, while a file of an old folder is held open (a virus scanner)"
held="$win_programs\\$current_folder\\talven-launcher.exe"
release="$work/release"
coproc holder { "$wine" "$probe" --hold "$held" "Z:${release//\//\\}" 2>&1; }
read -r -t 120 answer <&"${holder[0]}" || answer=""
answer=${answer%$'\r'}
check "the file is held" "$answer" "held"
"$wine" "$next" /S || true
read_back
final=$(field shortcut)
final=${final#"$win_programs\\"}
final=${final%\\talven-launcher.exe}
check "the entry names the next version's folder" "$(same_files "$programs/$final" "$next_payload")" same
check "the uninstall entry is the next version" "$(field uninstall)" "$next_version"
check "the held folder stays for later" "$([ -d "$programs/$current_folder" ] && echo kept || echo gone)" kept
touch "$release"
wait "$holder_PID" || true
"$wineserver" -w
run "$next" /S
read_back
final=$(field shortcut)
final=${final#"$win_programs\\"}
final=${final%\\talven-launcher.exe}
check "once free, the next install removes it: one folder left" "$(version_folders)" "$final "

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
  read_back
  before=$(field shortcut)
  run "$next" /S
  read_back
  check "full disk: the entry still names the old folder" "$(field shortcut)" "$before"
  check "full disk: the old folder is whole" "$(same_files "$programs/$version" "$payload")" same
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
