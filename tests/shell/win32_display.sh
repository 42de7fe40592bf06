#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with an X display of its own (Xvfb) and the
# given DPI, in the window tests' own Wine prefix: the DPI is a setting of the prefix, and a
# window test must not change it for the other tests.
#
# Usage: win32_display.sh <dpi> <wine-run.sh> <prefix> <program> [args...]
set -euo pipefail
dpi=$1 runner=$2 prefix=$3
shift 3
export TALVEN_WINEPREFIX=$prefix TALVEN_TEST_DPI=$dpi
wineserver=$(dirname "$(readlink -f "$(command -v wine64 || echo /usr/lib/wine/wine64)")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

# A free display, chosen by the server itself, which writes its number once it is ready.
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$number" 2>/dev/null &
xvfb_pid=$!
cleanup() {
  # The prefix's server keeps the display open: it goes first, then the display.
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$number"
}
trap cleanup EXIT
for _ in $(seq 600); do
  [ -s "$number" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "win32_display.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(head -n1 "$number")

"$runner" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
# No window manager runs on this display: Wine need not wait for one when a window closes.
"$runner" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
WINEPREFIX=$prefix "$wineserver" -w
"$runner" "$@"
