#!/usr/bin/env bash
# The launcher in the demo world (scripts/run.sh --demo): a pack host, Mojang's, Adoptium's and
# NeoForge's services, a game server and the update endpoint, all on a loopback address of this
# machine, and the launcher built for them. The player's own folders are never touched: the
# launcher gets a home of its own under build/demo/session, with the official launcher's files as
# its first start leaves them and a stand-in for it on PATH. That home is kept from one start to
# the next, so that a second start, the offline start and a repair can be tried; the launcher in
# it is the one just built.
#   --with-update   also build the next version (0.2.0) and announce it as an update
#   --fresh         start from a new player's home
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
host=127.84.76.1
build=${TALVEN_DEMO_BUILD:-$repo/build/demo}  # where the demo's builds, world and session go
world=$build/world
session=$build/session
with_update=0
fresh=0
for arg in "$@"; do
  case "$arg" in
    --with-update) with_update=1 ;;
    --fresh) fresh=1 ;;
    *) echo "usage: scripts/run.sh --demo [--with-update] [--fresh]" >&2; exit 2 ;;
  esac
done

# The world runs as long as this script; its input is our pipe, and it ends when that closes. A
# world that an earlier start made (certificates, keys, runtime, installer) is only read, so it
# starts while the launcher's build is checked; the first time it waits for the build, which
# makes it.
prepared=$build/talven-world-prepared
start_world() {
  echo "Starting the demo world"
  coproc WORLD { exec node "$repo/scripts/demo/world.js" serve "$world" --host "$host" --variant big --pace 4000000; }
  world_pid=$WORLD_PID
  trap 'kill "$world_pid" 2>/dev/null || true; wait "$world_pid" 2>/dev/null || true' EXIT
}
world_pid=
if [ -f "$world/tls/host.txt" ] && [ "$(cat "$prepared" 2>/dev/null)" = "$host" ]; then
  start_world
fi

echo "Building the launcher for the demo world in $build (Release, services on $host)"
release=(-DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF)
"$repo/scripts/demo/build-launcher.sh" "$build" "$world" "$host" "${release[@]}"
printf '%s' "$host" >"$prepared"
if [ "$with_update" = 1 ]; then
  echo "Building the next version (0.2.0) to announce as the update, in $build-next (the first time this takes minutes)"
  "$repo/scripts/demo/build-launcher.sh" "$build-next" "$world" "$host" "${release[@]}" -DTALVEN_VERSION=0.2.0
fi

[ "$fresh" = 0 ] || rm -rf "$session"
mkdir -p "$session/bin"
cp "$build/src/app/talven-launcher" "$session/bin/talven-launcher"
if [ -d "$session/home/.minecraft" ]; then
  echo "Starting again in the player's home of the last start (--fresh for a new one)"
else
  mkdir -p "$session/home/.minecraft"
  now=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
  # As the official launcher leaves things after its first start, made just now.
  sed "s/2026-12-01T09:12:44.000Z/$now/g" "$repo/scripts/demo/launcher_profiles.json" \
    >"$session/home/.minecraft/launcher_profiles.json"
fi

[ -n "$world_pid" ] || start_world
ready=
while IFS= read -r line <&"${WORLD[0]}"; do
  case "$line" in READY\ *) ready=${line#READY }; break ;; esac
done
[ -n "$ready" ] || { echo "The demo world did not start." >&2; exit 1; }
if [ "$with_update" = 1 ]; then
  echo "update 0.2.0 $build-next/src/app/talven-launcher" >&"${WORLD[1]}"
fi

cat <<EOF
Demo world on $host:
  pack host   https://$host:8443/pack.toml   (Talven III 3.3.0: configs, mods, optional mods, a large file)
  services    https://$host:9443             (Mojang, Adoptium, NeoForge stand-ins)
  game server $host:25565                (two players online)
  launcher    $session/bin/talven-launcher, home $session/home
When "Spielen" is pressed, the stand-in official launcher says what it would offer.
The world is process $world_pid: "kill $world_pid" while the window is open takes it away.
EOF

# Keep the X or Wayland session reachable from the demo's home.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then export XAUTHORITY=$HOME/.Xauthority; fi
demo_home=$session/home
status=0
env -u TALVEN_PACK_URL \
  HOME="$demo_home" XDG_DATA_HOME="$demo_home/.local/share" XDG_CONFIG_HOME="$demo_home/.config" \
  XDG_CACHE_HOME="$demo_home/.cache" XDG_STATE_HOME="$demo_home/.local/state" \
  PATH="$repo/scripts/demo/bin:$PATH" \
  "$session/bin/talven-launcher" || status=$?
exit "$status"
