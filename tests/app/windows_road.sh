#!/usr/bin/env bash
# The Windows build's prepare run in the demo world, under Wine (windows_road_test.cpp): starts the
# world on 127.0.0.1 with ports of the system's choice, addressed as "localhost" (curl on Schannel
# matches no IP address in a certificate), and runs the road program with the world's READY line.
# Usage: windows_road.sh <node> <world.js> <world folder> <wine-run.sh> <road program>
set -euo pipefail
node=$1 world_script=$2 world_dir=$3 wine_run=$4 program=$5

coproc WORLD {
  exec "$node" "$world_script" serve "$world_dir" --host 127.0.0.1 --name localhost \
    --pack-port 0 --services-port 0 --ping-port 0 --control 1 --variant names-1
}
world_pid=$WORLD_PID
# The world ends when its standard input closes.
trap 'exec {WORLD[1]}>&-; wait "$world_pid" || true' EXIT

# The first start in a fresh build tree makes the world's certificates, Java runtime and installer.
ready=
while IFS= read -r -t 300 line <&"${WORLD[0]}"; do
  case $line in
    READY\ *) ready=${line#READY }; break ;;
  esac
done
if [ -z "$ready" ]; then
  echo "windows_road.sh: the demo world did not start" >&2
  exit 1
fi
TALVEN_ROAD_WORLD=$ready "$wine_run" "$program"
