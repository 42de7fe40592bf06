#!/usr/bin/env bash
# Called by scripts/bench.sh with the Linux release build folder; an optional argument rounds=N.
# Builds platform_bench for Windows with the release flags in a build folder of its own (beside
# the Linux one) and runs it under wine64, in that folder's own Wine prefix, and the Linux build's,
# on the same files, interleaved round by round. Wine's overhead is not Windows's: the ratios only
# show that nothing is badly off.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
shift
rounds=5
for arg in "$@"; do
  case $arg in
    rounds=*) rounds=${arg#rounds=} ;;
    *) echo "unknown argument $arg" >&2; exit 1 ;;
  esac
done
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
win_build=$linux_build-windows

cmake --build "$linux_build" -j4 --target platform_bench >/dev/null
"$source_dir/scripts/windows-deps.sh" >/dev/null
if [ ! -f "$win_build/CMakeCache.txt" ]; then
  (cd "$source_dir" && cmake --preset windows-release -B "$win_build" -DTALVEN_BUILD_BENCH=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null)
fi
cmake --build "$win_build" -j4 --target platform_bench >/dev/null

linux_exe=$linux_build/bench/windows/platform_bench
win_exe=$win_build/bench/windows/platform_bench.exe
wine_run=$win_build/wine-run.sh
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

data=$linux_build/platform-bench
mkdir -p "$data"
hash_file=$data/hash-256MiB.bin
[ -f "$hash_file" ] || head -c 268435456 /dev/urandom > "$hash_file"
folder=$data/pack-folder
files=3000

# One wineserver for the whole run, so no run pays for starting it (the figures are taken inside
# the programs anyway).
export WINEPREFIX=$win_build/wine-prefix
"$wine_run" cmd /c exit >/dev/null 2>&1 || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

# Both builds make the folder if it is not there yet and must find it current; the first run of
# each is not counted.
"$linux_exe" check "$folder" "$files" >/dev/null
"$wine_run" "$win_exe" check "$(winpath "$folder")" "$files" >/dev/null

jobs=("hash sha1" "hash sha256" "hash sha512" "check")
run_job() {  # side job
  local side=$1 job=$2
  case $side-$job in
    linux-hash*) "$linux_exe" hash "$hash_file" "${job#hash }" 2>/dev/null ;;
    wine-hash*) "$wine_run" "$win_exe" hash "$(winpath "$hash_file")" "${job#hash }" 2>/dev/null ;;
    linux-check) "$linux_exe" check "$folder" "$files" ;;
    wine-check) "$wine_run" "$win_exe" check "$(winpath "$folder")" "$files" ;;
  esac | tr -d '\r'
}

declare -A times
for ((round = 0; round < rounds; round++)); do
  for job in "${jobs[@]}"; do
    # Alternate which side goes first, so neither always finds the caches the other left.
    if ((round % 2 == 0)); then order=(linux wine); else order=(wine linux); fi
    for side in "${order[@]}"; do
      times[$side-$job]+="$(run_job "$side" "$job") "
    done
  done
done

echo "Windows build under wine64 beside the Linux build, $rounds rounds interleaved (ratios Wine/Linux; above 1: slower under Wine)"
printf '%-28s %10s %10s %6s %10s %10s %6s %8s %8s %12s\n' "job" "Linux best" "median" "±" "Wine best" \
  "median" "±" "best" "median" "rounds"
for job in "${jobs[@]}"; do
  case $job in
    hash*) label="${job#hash } over 256 MiB" ;;
    check) label="up-to-date check, $files files" ;;
  esac
  # Both lists are in round order, so each round's Wine/Linux ratio pairs runs made side by side.
  awk -v l="$label" -v linux="${times[linux-$job]}" -v wine="${times[wine-$job]}" '
    function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    function med(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    BEGIN {
      n = split(linux, L, " "); split(wine, W, " ")
      for (i = 1; i <= n; i++) { R[i] = W[i] / L[i]; LS[i] = L[i]; WS[i] = W[i] }
      sort(LS, n); sort(WS, n); sort(R, n)
      lm = med(LS, n); wm = med(WS, n)
      printf "%-28s %9.3fs %9.3fs %5.0f%% %9.3fs %9.3fs %5.0f%% %7.2fx %7.2fx %5.2f-%.2fx\n", l, LS[1], lm,
        50 * (LS[n] - LS[1]) / lm, WS[1], wm, 50 * (WS[n] - WS[1]) / wm, WS[1] / LS[1], wm / lm, R[1], R[n]
    }'
done
