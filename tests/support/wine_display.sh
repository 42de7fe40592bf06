# Sourced by the shell scripts of the Windows tests: a Wine prefix and an X display of a test's
# own. First use_wineserver and, for a new prefix, use_wine_prefix; then stop_wine_and_display
# belongs in the EXIT trap.

# The wineserver that belongs to the given wine64 (by default the one on PATH).
use_wineserver() {
  local wine=${1:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
  wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
  [ -x "$wineserver" ] || wineserver=wineserver
}

# A prefix of the test's own in the given folder, before anything may stop its server: no Mono
# or Gecko, and no menu entries written into this machine's real desktop menus.
use_wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  export WINEDLLOVERRIDES='mscoree,mshtml=,winemenubuilder.exe=d'
}

# Makes the prefix and waits until its processes have ended.
boot_wine_prefix() {
  wineboot -i >/dev/null 2>&1
  "$wineserver" -w
}

# An X display of the test's own: Xvfb chooses a free one and writes its number into the given
# file once it is ready. Exports DISPLAY.
start_display() {
  local number=$1
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$number" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 600); do
    [ -s "$number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=:$(head -n1 "$number")
}

# The prefix's server keeps the display open: it goes first, then the display.
stop_wine_and_display() {
  "$wineserver" -k 2>/dev/null || true
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
}
