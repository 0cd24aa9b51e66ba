#!/usr/bin/env bash
# Startup cost of the app against the floor: the least a WebKitGTK program does
# to show the same local page (bench/floor.c).
#
# usage: bash bench/startup.sh [runs=5]
#
# Four programs, run in turn N times under one private X server and session
# bus, each run with a fresh home: the app; the floor; the floor with the
# web-process sandbox forced on; and that again with an empty strip above the
# view as high as the app's toolbar, so the page gets the app's viewport
# (1280x648 of the 1280x768 window). A page taller than its viewport shows the
# engine's overlay scrollbars, which flash and fade out at the frame rate for
# a few seconds after the load: with software GL that is seconds of CPU in the
# web process that a floor whose viewport fits the page never spends.
# A run measures
#   - the time from exec to the "page loaded" line;
#   - the peak memory of the whole process tree (the sum of Pss over the
#     process and every descendant: network process, sandboxed web process,
#     proxies) and of the UI process alone, sampled every ~50 ms until one
#     second after the page loaded and every ~0.5 s after that;
#   - the CPU time (utime + stime of all threads, /proc/PID/stat) each process
#     of the tree spent from exec to 15 s after it, by kind of process, and
#     that of the UI and web processes in the windows 0-5 s, 5-10 s and
#     10-15 s;
#   - with BENCH_IDLE_SECONDS=N, the CPU of the whole tree in the N seconds
#     after that (idle: the page has long been shown).
# BENCH_BEFORE=<path> adds an earlier build of the app as a fifth program,
# "before", for before/after figures from one run.
# It prints the medians and the ratios of the app to each floor; the app runs
# its web process in the sandbox at 1280x648, so "floor+sandbox+strip" is the
# like-for-like one.
# It asserts nothing.
set -uo pipefail

RUNS=${1:-5}
if ! [[ $RUNS =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [runs=5]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BREVALO_BUILD_DIR:-$ROOT/build}
SETTLE_US=1000000
# BENCH_WINDOW_SECONDS shortens the CPU window (a check that the benchmark
# runs, not a measurement).
WINDOW_SECONDS=${BENCH_WINDOW_SECONDS:-15}
WINDOW_US=$((WINDOW_SECONDS * 1000000))
IDLE_SECONDS=${BENCH_IDLE_SECONDS:-0}
LOAD_DEADLINE_US=$((120 * 1000000))
KINDS=(app floor floor+sandbox floor+sandbox+strip)
[[ -n ${BENCH_BEFORE:-} ]] && KINDS=(before "${KINDS[@]}")
# The height of the app's toolbar strip under the default theme.
STRIP_PX=120

cd "$ROOT" || exit 1
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$BUILD" --target brevalo brevalo-web-extension bench_floor -j1 || exit 1

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$ROOT/bench/lib.sh"
E2E_NAME=startup # names the log files
e2e_init "$BUILD/bench-output" || exit 1

APP=$BUILD/brevalo
FLOOR=$BUILD/bench/bench_floor
PAGE_URL=file://$ROOT/resources/home.html
TICKS=$(getconf CLK_TCK 2>/dev/null || echo 100)

# Sets TREE_PSS and UI_PSS (kB): the sum of Pss over the process tree of $1,
# and that of $1 alone. Builtins only: the sampler should add as little work
# of its own as it can to what it measures.
tree_pss() {
  local total=0 pid key value _
  UI_PSS=0
  while read -r pid; do
    while read -r key value _; do
      if [[ $key == Pss: ]]; then
        total=$((total + value))
        [[ $pid == "$1" ]] && UI_PSS=$value
        break
      fi
    done 2>/dev/null <"/proc/$pid/smaps_rollup"
  done < <(e2e_tree "$1")
  TREE_PSS=$total
}

# Sets CPU_MS[kind] (ms of utime + stime, all threads) for every process in
# the tree of $1: ui (the root), web, network, other (sandbox launchers,
# D-Bus proxies). Also WEB_PROCS, the number of web processes.
declare -A CPU_MS=()
tree_cpu() {
  local pid line comm rest kind
  local -a fields
  CPU_MS=([ui]=0 [web]=0 [network]=0 [other]=0)
  WEB_PROCS=0
  while read -r pid; do
    { read -r line <"/proc/$pid/stat"; } 2>/dev/null || continue
    comm=${line#*(}
    comm=${comm%)*}
    rest=${line##*) }
    read -ra fields <<<"$rest"
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    if [[ $pid == "$1" ]]; then
      kind=ui
    elif [[ $comm == WebKitWebProces* ]]; then
      kind=web
      ((WEB_PROCS++))
    elif [[ $comm == WebKitNetworkPr* ]]; then
      kind=network
    else
      kind=other
    fi
    CPU_MS[$kind]=$((CPU_MS[$kind] + (fields[11] + fields[12]) * 1000 / TICKS))
  done < <(e2e_tree "$1")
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

# pair_ratio <a-list> <b-list>: the median of the ratios a[i]/b[i] of runs
# with the same index. Pss in particular moves with whatever else runs on
# the machine; runs next to each other see the same machine.
pair_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, " "); split(b, y, " "); m = 0
    for (i = 1; i <= n; i++) if (y[i] > 0) r[++m] = x[i] / y[i]
    if (!m) { printf "-"; exit }
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
    printf "%.2f", (m % 2) ? r[(m + 1) / 2] : (r[m / 2] + r[m / 2 + 1]) / 2
  }'
}

# Prefixes each line read with the time it arrived, in microseconds.
stamp_lines() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "$line"
  done
}

# one_run <kind> <index>: runs the program once; sets RUN_MS (exec to
# loaded), RUN_KB and RUN_UI_KB (peak Pss of the tree and of the UI process)
# and CPU_MS (see tree_cpu) at 15 s after exec.
one_run() {
  local kind=$1 index=$2
  local dir=$E2E_ROOT/${kind//+/-}-$index
  # A fresh home per run: no state carried over, no instance to hand over to.
  e2e_make_home "$dir"
  local linefile=$dir/lines pattern
  : >"$linefile"
  local t0 pid
  t0=$(e2e_now_us)
  case $kind in
    app | before)
      pattern='page finished: file:///.*/home\.html'
      BREVALO_RESOURCES=$ROOT/resources G_MESSAGES_DEBUG=Brevalo \
        "$([[ $kind == before ]] && echo "$BENCH_BEFORE" || echo "$APP")" </dev/null > >(stamp_lines >"$linefile") 2>&1 &
      pid=$!
      ;;
    floor*)
      pattern=' loaded$'
      BENCH_SANDBOX=$([[ $kind == *+sandbox* ]] && echo 1 || echo 0) \
        BENCH_STRIP=$([[ $kind == *+strip ]] && echo "$STRIP_PX" || echo 0) \
        "$FLOOR" "$PAGE_URL" </dev/null 2>/dev/null > >(stamp_lines >"$linefile") &
      pid=$!
      ;;
  esac
  e2e_track "$pid"

  local peak=0 ui_peak=0 loaded_at="" now stamp _ at=5
  WINDOW_CPU=()
  while :; do
    tree_pss "$pid"
    ((TREE_PSS > peak)) && peak=$TREE_PSS
    ((UI_PSS > ui_peak)) && ui_peak=$UI_PSS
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
    # The CPU spent so far, at 5 s and 10 s after exec.
    if ((at < WINDOW_SECONDS && now >= t0 + at * 1000000)); then
      tree_cpu "$pid"
      WINDOW_CPU+=("${CPU_MS[ui]}" "${CPU_MS[web]}")
      at=$((at + 5))
    fi
    ((now >= t0 + WINDOW_US)) && [[ -n $loaded_at ]] && break
    if [[ -n $loaded_at ]] && ((now >= loaded_at + SETTLE_US)); then
      sleep 0.5
    else
      sleep 0.05
    fi
  done
  tree_cpu "$pid"
  RUN_IDLE_MS=-1
  if ((IDLE_SECONDS > 0)); then
    local before=$((CPU_MS[ui] + CPU_MS[web] + CPU_MS[network] + CPU_MS[other]))
    local -A at_window=()
    for k in "${!CPU_MS[@]}"; do at_window[$k]=${CPU_MS[$k]}; done
    sleep "$IDLE_SECONDS"
    tree_cpu "$pid"
    RUN_IDLE_MS=$((CPU_MS[ui] + CPU_MS[web] + CPU_MS[network] + CPU_MS[other] - before))
    for k in "${!at_window[@]}"; do CPU_MS[$k]=${at_window[$k]}; done
  fi
  e2e_kill_tree "$pid" 5
  # Whatever outlived its TERM and the grace is not waited for forever.
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  RUN_MS=$(((loaded_at - t0) / 1000))
  RUN_KB=$peak
  RUN_UI_KB=$ui_peak
}

declare -A runs=() # kind.metric -> the figures of every run, in run order
for ((i = 1; i <= RUNS; i++)); do
  # Interleaved so drift in the machine's load touches all alike.
  for kind in "${KINDS[@]}"; do
    one_run "$kind" "$i" || exit 1
    printf '%-19s run %d: %5d ms  tree %4d MB  ui %3d MB  cpu ms: ui %5d web %5d (%d proc) network %4d other %4d\n' \
      "$kind" "$i" "$RUN_MS" $((RUN_KB / 1024)) $((RUN_UI_KB / 1024)) \
      "${CPU_MS[ui]}" "${CPU_MS[web]}" "$WEB_PROCS" "${CPU_MS[network]}" "${CPU_MS[other]}"
    # ui and web CPU in each 5 s window: the snapshots at 5 s and 10 s, and
    # the total at the end of the window.
    window_cpu=("${WINDOW_CPU[@]}" "${CPU_MS[ui]}" "${CPU_MS[web]}")
    if ((${#window_cpu[@]} == 6)); then
      runs[$kind.ui05]+="${window_cpu[0]} "
      runs[$kind.web05]+="${window_cpu[1]} "
      runs[$kind.ui510]+="$((window_cpu[2] - window_cpu[0])) "
      runs[$kind.web510]+="$((window_cpu[3] - window_cpu[1])) "
      runs[$kind.ui1015]+="$((window_cpu[4] - window_cpu[2])) "
      runs[$kind.web1015]+="$((window_cpu[5] - window_cpu[3])) "
    fi
    ((RUN_IDLE_MS >= 0)) && runs[$kind.idle]+="$RUN_IDLE_MS "
    runs[$kind.cpu]+="$((CPU_MS[ui] + CPU_MS[web] + CPU_MS[network] + CPU_MS[other])) "
    runs[$kind.ms]+="$RUN_MS "
    runs[$kind.kb]+="$RUN_KB "
    runs[$kind.uikb]+="$RUN_UI_KB "
    for part in ui web network other; do runs[$kind.$part]+="${CPU_MS[$part]} "; done
  done
done

declare -A med=()
for kind in "${KINDS[@]}"; do
  # shellcheck disable=SC2086
  {
    for metric in ms kb uikb cpu ui web network other ui05 web05 ui510 web510 ui1015 web1015 idle; do
      [[ -n ${runs[$kind.$metric]:-} ]] && med[$kind.$metric]=$(median ${runs[$kind.$metric]})
    done
  }
done

echo
printf 'figures: the median over %d runs; CPU is ms of the first %d s\n' "$RUNS" "$WINDOW_SECONDS"
printf '%-24s %9s %9s %8s %8s %8s %8s %8s %8s\n' '' 'to loaded' 'tree PSS' 'UI PSS' \
  'tree cpu' 'ui cpu' 'web cpu' 'net cpu' 'other'
for kind in "${KINDS[@]}"; do
  printf '%-24s %6d ms %6d MB %5d MB %8d %8d %8d %8d %8d\n' "$kind" "${med[$kind.ms]}" \
    $((med[$kind.kb] / 1024)) $((med[$kind.uikb] / 1024)) "${med[$kind.cpu]}" "${med[$kind.ui]}" \
    "${med[$kind.web]}" "${med[$kind.network]}" "${med[$kind.other]}"
done
if [[ -n ${med[${KINDS[0]}.web05]:-} ]]; then
  echo "CPU ms of the UI and web processes in each window after exec (medians)"
  printf '%-24s %8s %8s %8s %8s %8s %8s\n' '' 'ui 0-5' 'ui 5-10' 'ui 10-15' 'web 0-5' 'web 5-10' \
    'web10-15'
  for kind in "${KINDS[@]}"; do
    printf '%-24s %8d %8d %8d %8d %8d %8d\n' "$kind" "${med[$kind.ui05]}" "${med[$kind.ui510]}" \
      "${med[$kind.ui1015]}" "${med[$kind.web05]}" "${med[$kind.web510]}" "${med[$kind.web1015]}"
  done
fi
if ((IDLE_SECONDS > 0)); then
  printf 'CPU ms of the whole tree in the %d s after the window (medians):' "$IDLE_SECONDS"
  for kind in "${KINDS[@]}"; do printf ' %s %d;' "$kind" "${med[$kind.idle]}"; done
  echo
fi
# ratio_row <label> <kind> <base kind>: each figure as the median of the
# ratios of runs with the same index.
ratio_row() {
  local cells=() metric
  for metric in ms kb uikb cpu ui web network other; do
    cells+=("$(pair_ratio "${runs[$2.$metric]}" "${runs[$3.$metric]}")")
  done
  printf '%-24s %9s %9s %8s %8s %8s %8s %8s %8s\n' "$1" "${cells[@]}"
}
echo "ratios: the median over the runs of the ratio between runs of the same index"
apps=(app)
[[ -n ${BENCH_BEFORE:-} ]] && apps=(before app)
for which in "${apps[@]}"; do
  for base in floor floor+sandbox floor+sandbox+strip; do
    ratio_row "$which/$base" "$which" "$base"
  done
done
# What the sandbox costs, and what the app's viewport costs.
for pair in floor+sandbox/floor floor+sandbox+strip/floor+sandbox; do
  a=${pair%/*} b=${pair#*/}
  ratio_row "${pair/floor+sandbox+strip/+strip}" "$a" "$b"
done
