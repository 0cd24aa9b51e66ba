#!/usr/bin/env bash
# Startup cost of the app against the floor: the least a WebKitGTK program does
# to show the same local page (bench/floor.c).
#
# usage: bash bench/startup.sh [runs=7]
#
# For each program, N runs under one private X server and session bus. A run
# measures the time from exec to the "page loaded" line, and the peak memory of
# the whole process tree (the sum of Pss over the process and every
# descendant: network process, sandboxed web process, proxies), sampled every
# ~50 ms until one second after the page loaded. It prints the medians and the
# ratios app/floor; it asserts nothing.
set -uo pipefail

RUNS=${1:-7}
if ! [[ $RUNS =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [runs=7]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build
SETTLE_US=1000000
SAMPLE_EVERY=0.05
LOAD_DEADLINE_US=$((120 * 1000000))

cd "$ROOT" || exit 1
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$BUILD" --target brevalo bench_floor -j"$(nproc 2>/dev/null || echo 2)" || exit 1

# shellcheck source-path=SCRIPTDIR source=../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
E2E_NAME=startup # names the log files
e2e_init "$BUILD/bench-output" || exit 1

APP=$BUILD/brevalo
FLOOR=$BUILD/bench/bench_floor
PAGE_URL=file://$ROOT/resources/home.html

# TREE_PSS: the sum of Pss over a process tree, in kB. Builtins only: the
# sampler should add as little work of its own as it can to what it measures.
tree_pss() {
  local total=0 pid key value _
  while read -r pid; do
    while read -r key value _; do
      if [[ $key == Pss: ]]; then
        total=$((total + value))
        break
      fi
    done 2>/dev/null <"/proc/$pid/smaps_rollup"
  done < <(e2e_tree "$1")
  TREE_PSS=$total
}

median() {
  local sorted n
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  n=${#sorted[@]}
  if ((n % 2)); then
    printf '%s\n' "${sorted[n / 2]}"
  else
    printf '%s\n' $(((sorted[n / 2 - 1] + sorted[n / 2]) / 2))
  fi
}

# Prefixes each line read with the time it arrived, in microseconds.
stamp_lines() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "$line"
  done
}

# one_run <kind> <index>: runs the program once; sets RUN_MS (exec to loaded)
# and RUN_KB (peak Pss of the tree).
one_run() {
  local kind=$1 index=$2
  local dir=$E2E_ROOT/$kind-$index
  # A fresh home per run: no state carried over, no instance to hand over to.
  e2e_make_home "$dir"
  local linefile=$dir/lines pattern
  : >"$linefile"
  local t0 pid
  t0=$(e2e_now_us)
  if [[ $kind == app ]]; then
    pattern='page finished: file:///.*/home\.html'
    BREVALO_RESOURCES=$ROOT/resources G_MESSAGES_DEBUG=Brevalo \
      "$APP" </dev/null > >(stamp_lines >"$linefile") 2>&1 &
    pid=$!
  else
    pattern=' loaded$'
    "$FLOOR" "$PAGE_URL" </dev/null 2>/dev/null > >(stamp_lines >"$linefile") &
    pid=$!
  fi
  e2e_track "$pid"

  local peak=0 loaded_at="" now stamp _
  while :; do
    tree_pss "$pid"
    ((TREE_PSS > peak)) && peak=$TREE_PSS
    now=$(e2e_now_us)
    if [[ -z $loaded_at ]]; then
      if read -r stamp _ < <(grep -E -m 1 -- "$pattern" "$linefile"); then
        loaded_at=$stamp
      elif ! e2e_alive "$pid" || ((now - t0 > LOAD_DEADLINE_US)); then
        echo "$kind run $index: no load within the deadline or the process ended" >&2
        e2e_kill_tree "$pid" 2
        return 1
      fi
    fi
    [[ -n $loaded_at ]] && ((now >= loaded_at + SETTLE_US)) && break
    sleep "$SAMPLE_EVERY"
  done
  e2e_kill_tree "$pid" 5
  wait "$pid" 2>/dev/null
  RUN_MS=$(((loaded_at - t0) / 1000))
  RUN_KB=$peak
}

declare -A times=() peaks=()
for ((i = 1; i <= RUNS; i++)); do
  # Alternate the two so drift in the machine's load touches both alike.
  for kind in app floor; do
    one_run "$kind" "$i" || exit 1
    printf '%-5s run %d: %5d ms  %4d MB\n' "$kind" "$i" "$RUN_MS" $((RUN_KB / 1024))
    times[$kind]+="$RUN_MS "
    peaks[$kind]+="$RUN_KB "
  done
done

# shellcheck disable=SC2086
{
  app_ms=$(median ${times[app]})
  floor_ms=$(median ${times[floor]})
  app_kb=$(median ${peaks[app]})
  floor_kb=$(median ${peaks[floor]})
}
echo
printf 'median over %d runs   time to loaded   peak PSS of the tree\n' "$RUNS"
printf '  app                 %6d ms        %6d MB\n' "$app_ms" $((app_kb / 1024))
printf '  floor               %6d ms        %6d MB\n' "$floor_ms" $((floor_kb / 1024))
printf '  app/floor           %6s           %6s\n' \
  "$(awk -v a="$app_ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", (b ? a / b : 0) }')" \
  "$(awk -v a="$app_kb" -v b="$floor_kb" 'BEGIN { printf "%.2f", (b ? a / b : 0) }')"
