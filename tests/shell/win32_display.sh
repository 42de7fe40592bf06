#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with an X display of its own (Xvfb) and the
# given DPI, in the window tests' own Wine prefix: the DPI is a setting of the prefix, and a
# window test must not change it for the other tests.
#
# Usage: win32_display.sh <dpi> <wine-run.sh> <prefix> <program> [args...]
set -euo pipefail
dpi=$1 runner=$2 prefix=$3
shift 3
export TALVEN_WINEPREFIX=$prefix TALVEN_TEST_DPI=$dpi WINEPREFIX=$prefix
. "$(dirname "$0")/../support/wine_display.sh"
use_wineserver

number=$(mktemp)
cleanup() {
  stop_wine_and_display
  rm -f "$number"
}
trap cleanup EXIT
start_display "$number"

"$runner" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
# No window manager runs on this display: Wine need not wait for one when a window closes.
"$runner" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
"$wineserver" -w
"$runner" "$@"
