#!/usr/bin/env bash
# Memory and CPU of the app left running for a while: signed in as a customer
# against the demo service, its workspace page open, the feed polled on the
# 2.5-second tick.
#
# usage: bash bench/soak.sh [path-to-brevalo]   (default: build/brevalo)
#        SOAK_SECONDS=120 bash bench/soak.sh ...  (default 600)
#
# Under a private X server, session bus, keyring and notification server, with
# the demo service next to the binary (<dir>/demo/brevalo-demo) and a customer
# session saved in the keyring, it starts the app and waits until the
# workspace has loaded and SETTLE more seconds have passed. Then it reads the
# memory (Pss from /proc/<pid>/smaps_rollup) of the app, of its web process and
# of its network process, their CPU time (utime + stime from /proc/<pid>/stat)
# and what they wrote (write_bytes and syscw from /proc/<pid>/io); it lets the
# app run SOAK_SECONDS, reads them again and prints both memory readings, the
# CPU used in between (seconds of CPU per hour, share of one core) and the
# writes per minute: bytes to storage, write calls (files, sockets, pipes),
# rewrites of the preferences file, and the D-Bus messages the app sent.
#
# Then, unless SOAK_FLOOR=0, it quits the app and measures the floor
# (bench/floor.c: one window, one web view, the web-process sandbox on and the
# app's 1280x648 viewport) showing the same workspace, signed in with the same
# web session, for as long, and prints its CPU beside the app's: what the
# engine spends on that page by itself, and what the app adds (the tick). It
# asserts nothing.
set -uo pipefail

SOAK_SECONDS=${SOAK_SECONDS:-600}
SOAK_FLOOR=${SOAK_FLOOR:-1}
SETTLE=10
SAMPLE_EVERY=60
if [[ $# -gt 1 || ! $SOAK_SECONDS =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: [SOAK_SECONDS=600] $0 [path-to-brevalo]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -eq 1 ]]; then
  APP=$(realpath "$1")
else
  BUILD=$ROOT/build
  if [[ ! -f $BUILD/CMakeCache.txt ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  fi
  cmake --build "$BUILD" --target brevalo brevalo-demo brevalo-web-extension bench_floor \
    -j"$(nproc 2>/dev/null || echo 2)" || exit 1
  APP=$BUILD/brevalo
fi
OUT=$(dirname "$APP")/bench-output
for exe in "$APP" "$(dirname "$APP")/demo/brevalo-demo"; do
  [[ -x $exe ]] || {
    echo "no executable at $exe" >&2
    exit 1
  }
done

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$ROOT/bench/lib.sh"
E2E_NAME=soak # names the log files
e2e_init "$OUT" || exit 1
CLK_TCK=$(getconf CLK_TCK)

# --- The demo service, a saved customer session, the app ------------------------
DEMO_BIN=$(dirname "$APP")/demo/brevalo-demo
e2e_start_demo || exit 1
e2e_start_keyring || exit 1
e2e_start_dunst || exit 1
e2e_saved_customer_session esya soak-installation || exit 1

BUS_LOG=$OUT/soak-bus.tsv
WRITES_LOG=$OUT/soak-preferences-writes.log
e2e_bus_monitor "$BUS_LOG" || exit 1
e2e_watch_dir "$(dirname "$(e2e_prefs_file)")" "$WRITES_LOG" || exit 1

e2e_app_env
e2e_start_app run "$APP"
wait_for_page "$WORKSPACE" 120 || exit 1
wait_for_painted 60 || echo "soak: the workspace was not drawn; measuring anyway" >&2
sleep "$SETTLE"

# --- Readings ------------------------------------------------------------------
# kind <pid>: app, web, network or other (sandbox and proxy helpers).
kind() {
  local comm
  { read -r comm <"/proc/$1/comm"; } 2>/dev/null || return 1
  case $comm in
    WebKitWebProces*) echo web ;;
    WebKitNetworkPr*) echo network ;;
    *) if [[ $1 == "$E2E_APP_PID" ]]; then echo app; else echo other; fi ;;
  esac
}
# pss_kb <pid>: "<Pss> <Pss_Anon>" in kB. Pss counts a page shared with other
# processes by its share, so it moves when other programs on the machine map
# the same libraries; Pss_Anon (heap and stacks) does not.
pss_kb() {
  local key value _ pss=0 anon=0
  while read -r key value _; do
    case $key in
      Pss:) pss=$value ;;
      Pss_Anon:) anon=$value ;;
    esac
  done 2>/dev/null <"/proc/$1/smaps_rollup"
  echo "$pss $anon"
}
# cpu_ticks <pid>: utime + stime in clock ticks.
cpu_ticks() {
  local line fields
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || {
    echo 0
    return
  }
  read -ra fields <<<"${line##*) }"
  # After the command: state is field 3, utime 14 and stime 15.
  echo $((fields[11] + fields[12]))
}

# shellcheck disable=SC2004,SC2034  # keys of associative arrays; set through namerefs
# read_tree <prefix>: sets <prefix>_pss[kind] and <prefix>_anon[kind] (kB),
# and <prefix>_cpu[pid] (ticks), <prefix>_io[pid] ("<write_bytes> <syscw>")
# and <prefix>_kind[pid] for every process of the app's tree.
read_tree() {
  local -n pss=$1_pss anon=$1_anon cpu=$1_cpu io=$1_io kinds=$1_kind
  local pid k p a
  pss=([app]=0 [web]=0 [network]=0 [other]=0)
  anon=([app]=0 [web]=0 [network]=0 [other]=0)
  while read -r pid; do
    k=$(kind "$pid") || continue
    read -r p a < <(pss_kb "$pid")
    pss[$k]=$((pss[$k] + p))
    anon[$k]=$((anon[$k] + a))
    cpu[$pid]=$(cpu_ticks "$pid")
    io[$pid]=$(e2e_io "$pid")
    kinds[$pid]=$k
  done < <(e2e_tree "$E2E_APP_PID")
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# memory_table <title> <start-array> <end-array>: the readings by kind.
# shellcheck disable=SC2004  # keys of associative arrays
memory_table() {
  local -n a=$2 b=$3
  local k label ta=0 tb=0
  printf '%-22s %10s %10s %10s\n' "$1" 'start' 'end' 'change'
  for k in app web network other; do
    case $k in
      web) label='web process' ;;
      network) label='network process' ;;
      other) label='sandbox helpers' ;;
      *) label=$k ;;
    esac
    printf '  %-20s %7s MB %7s MB %+7.1f MB\n' "$label" "$(mb "${a[$k]}")" "$(mb "${b[$k]}")" \
      "$(awk -v x="${a[$k]}" -v y="${b[$k]}" 'BEGIN { print (y - x) / 1024 }')"
    ta=$((ta + a[$k]))
    tb=$((tb + b[$k]))
  done
  printf '  %-20s %7s MB %7s MB %+7.1f MB\n' 'whole tree' "$(mb "$ta")" "$(mb "$tb")" \
    "$(awk -v x="$ta" -v y="$tb" 'BEGIN { print (y - x) / 1024 }')"
}

# cpu_line <label> <ticks>: CPU time over the soak, per hour, per core.
cpu_line() {
  awk -v label="$1" -v t="$2" -v hz="$CLK_TCK" -v u="$wall_us" 'BEGIN {
    s = t / hz; w = u / 1e6
    printf "  %-20s %10.2f %12.1f %13.2f%%\n", label, s, s * 3600 / w, 100 * s / w
  }'
}

# Filled by read_tree, read by memory_table.
# shellcheck disable=SC2034
{
  declare -A start_pss=() start_anon=() start_cpu=() start_io=() start_kind=()
  declare -A end_pss=() end_anon=() end_cpu=() end_io=() end_kind=()
  declare -A now_pss=() now_anon=() now_cpu=() now_io=() now_kind=()
}
demo_clear_requests
mapfile -t app_names < <(e2e_bus_names_of "$E2E_APP_PID")
bus_mark=$(wc -l <"$BUS_LOG")
writes_mark=$(wc -l <"$WRITES_LOG")
read_tree start
t0=$(e2e_now_us)
echo "soak: ${SOAK_SECONDS}s from now; app pid $E2E_APP_PID, logs in $OUT"

elapsed=0
while ((elapsed < SOAK_SECONDS)); do
  step=$((SOAK_SECONDS - elapsed < SAMPLE_EVERY ? SOAK_SECONDS - elapsed : SAMPLE_EVERY))
  sleep "$step"
  elapsed=$((($(e2e_now_us) - t0) / 1000000))
  e2e_alive "$E2E_APP_PID" || {
    echo "soak: the app ended after ${elapsed}s; the end of its log:" >&2
    tail -n 20 "$E2E_APP_LOG" >&2
    exit 1
  }
  if ((elapsed < SOAK_SECONDS)); then
    # shellcheck disable=SC2034  # filled by read_tree
    now_pss=() now_anon=() now_cpu=() now_io=() now_kind=()
    read_tree now
    printf '  %4ds  PSS (anon) app %s (%s) MB  web %s (%s) MB  network %s (%s) MB\n' "$elapsed" \
      "$(mb "${now_pss[app]}")" "$(mb "${now_anon[app]}")" "$(mb "${now_pss[web]}")" \
      "$(mb "${now_anon[web]}")" "$(mb "${now_pss[network]}")" "$(mb "${now_anon[network]}")"
  fi
done
read_tree end
t1=$(e2e_now_us)
wall_us=$((t1 - t0))
feed_requests=$(count_to /api/desktop/customer-notifications)
bus_sent=$(e2e_bus_messages "$BUS_LOG" "$bus_mark" "${app_names[@]}" |
  awk -F'\t' -v names="${app_names[*]}" '
    BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) ours[list[i]] = 1 }
    $4 in ours' | wc -l)
bus_all=$(tail -n +"$((bus_mark + 1))" "$BUS_LOG" | grep -vc '^#')
prefs_rewrites=$(tail -n +"$((writes_mark + 1))" "$WRITES_LOG" | grep -c '^moved_to preferences\.json ')

# CPU used in between, per kind. A process started during the soak counts
# from zero; one that ended during it is lost and named below.
declare -A used=([app]=0 [web]=0 [network]=0 [other]=0)
declare -A wrote=([app]=0 [web]=0 [network]=0 [other]=0)
declare -A calls=([app]=0 [web]=0 [network]=0 [other]=0)
lost=()
for pid in "${!end_cpu[@]}"; do
  k=${end_kind[$pid]}
  used[$k]=$((used[$k] + end_cpu[$pid] - ${start_cpu[$pid]:-0}))
  read -r b1 c1 <<<"${end_io[$pid]}"
  read -r b0 c0 <<<"${start_io[$pid]:-0 0}"
  wrote[$k]=$((wrote[$k] + b1 - b0))
  calls[$k]=$((calls[$k] + c1 - c0))
done
for pid in "${!start_cpu[@]}"; do
  [[ -n ${end_cpu[$pid]:-} ]] || lost+=("$pid (${start_kind[$pid]})")
done

echo
printf 'soak of %.0f s: customer workspace %s\n' "$(awk -v u="$wall_us" 'BEGIN { print u / 1e6 }')" \
  "$WORKSPACE"
printf 'feed requests in that time: %d (%s a minute; the 2.5-second tick makes 24)\n' \
  "$feed_requests" "$(awk -v u="$wall_us" -v n="$feed_requests" 'BEGIN { printf "%.1f", n * 60e6 / u }')"
echo
memory_table PSS start_pss end_pss
echo
memory_table 'of it anonymous' start_anon end_anon
echo
printf '%-22s %10s %12s %14s\n' 'CPU' 'seconds' 's per hour' '% of one core'
cpu_line app "${used[app]}"
cpu_line 'web process' "${used[web]}"
cpu_line 'network process' "${used[network]}"
cpu_line 'web + network' $((used[web] + used[network]))
echo
# per_minute <count>: the count over the soak, per minute.
per_minute() { awk -v n="$1" -v u="$wall_us" 'BEGIN { printf "%.1f", n * 60e6 / u }'; }
printf '%-22s %16s %16s\n' 'Writes per minute' 'bytes to storage' 'write calls'
for k in app web network; do
  case $k in
    web) label='web process' ;;
    network) label='network process' ;;
    *) label=$k ;;
  esac
  printf '  %-20s %16s %16s\n' "$label" "$(per_minute "${wrote[$k]}")" "$(per_minute "${calls[$k]}")"
done
printf '  %-20s %16s\n' 'preferences file' "$(per_minute "$prefs_rewrites") rewrites"
echo
printf 'D-Bus messages per minute: %s sent by the app (%s), %s on the whole bus\n' \
  "$(per_minute "$bus_sent")" "${app_names[*]:-no name}" "$(per_minute "$bus_all")"
((${#lost[@]})) && echo "processes that ended during the soak (their CPU time is missing): ${lost[*]}"

# --- The floor on the same page ------------------------------------------------
FLOOR=$(dirname "$APP")/bench/bench_floor
if [[ $SOAK_FLOOR == 0 ]]; then
  exit 0
elif [[ ! -x $FLOOR ]]; then
  echo "no floor at $FLOOR (cmake --build <dir> --target bench_floor); SOAK_FLOOR=0 skips it" >&2
  exit 1
fi
declare -A app_used=([app]=${used[app]} [web]=${used[web]} [network]=${used[network]} [other]=${used[other]})
app_wall_us=$wall_us
e2e_quit_app com.brevalo.Brevalo >/dev/null
e2e_wait_exit "$E2E_APP_PID" 20 || e2e_kill_tree "$E2E_APP_PID" 5

# The web session the saved one was made from (e2e_saved_customer_session).
cp "$E2E_ROOT/cookies" "$OUT/soak-floor-cookies.txt" || exit 1
FLOOR_LOG=$OUT/soak-floor.log
BENCH_SANDBOX=1 BENCH_STRIP=120 BENCH_CERT=$CERT BENCH_CERT_HOST=127.0.0.1 \
  BENCH_COOKIES=$OUT/soak-floor-cookies.txt "$FLOOR" "$WORKSPACE" </dev/null >"$FLOOR_LOG" 2>&1 &
E2E_APP_PID=$!
e2e_track "$E2E_APP_PID"
# shellcheck disable=SC2317  # called through poll
floor_loaded() { grep -qx loaded "$FLOOR_LOG"; }
poll 120 floor_loaded || {
  echo "soak: the floor did not load $WORKSPACE" >&2
  exit 1
}
sleep "$SETTLE"
floor_page=$(sed -n 's/^uri //p' "$FLOOR_LOG" | tail -n 1)
# shellcheck disable=SC2034  # filled by read_tree
declare -A fstart_pss=() fstart_anon=() fstart_cpu=() fstart_io=() fstart_kind=()
# shellcheck disable=SC2034
declare -A fend_pss=() fend_anon=() fend_cpu=() fend_io=() fend_kind=()
read_tree fstart
t0=$(e2e_now_us)
echo
echo "floor: ${SOAK_SECONDS}s from now; pid $E2E_APP_PID showing $floor_page"
sleep "$SOAK_SECONDS"
read_tree fend
wall_us=$(($(e2e_now_us) - t0))
declare -A floor_used=([app]=0 [web]=0 [network]=0 [other]=0)
for pid in "${!fend_cpu[@]}"; do
  k=${fend_kind[$pid]}
  floor_used[$k]=$((floor_used[$k] + fend_cpu[$pid] - ${fstart_cpu[$pid]:-0}))
done

# share <ticks> <wall-us>: percent of one core.
share() { awk -v t="$1" -v hz="$CLK_TCK" -v u="$2" 'BEGIN { printf "%.3f", 100 * t / hz / (u / 1e6) }'; }
echo
printf '%-22s %14s %14s %14s\n' 'CPU, % of one core' 'app' 'floor' 'app - floor'
for k in app web network tree; do
  case $k in
    app) label='UI process' a=${app_used[app]} f=${floor_used[app]} ;;
    web) label='web process' a=${app_used[web]} f=${floor_used[web]} ;;
    network) label='network process' a=${app_used[network]} f=${floor_used[network]} ;;
    tree)
      label='whole tree'
      a=$((app_used[app] + app_used[web] + app_used[network] + app_used[other]))
      f=$((floor_used[app] + floor_used[web] + floor_used[network] + floor_used[other]))
      ;;
  esac
  pa=$(share "$a" "$app_wall_us")
  pf=$(share "$f" "$wall_us")
  printf '  %-20s %13s%% %13s%% %+13.3f%%\n' "$label" "$pa" "$pf" "$(awk -v a="$pa" -v f="$pf" 'BEGIN { print a - f }')"
done
echo "(CPU time is counted in clock ticks of 1/$CLK_TCK s: over ${SOAK_SECONDS}s one tick is" \
  "$(awk -v s="$SOAK_SECONDS" -v hz="$CLK_TCK" 'BEGIN { printf "%.4f", 100 / hz / s }')% of a core)"
exit 0
