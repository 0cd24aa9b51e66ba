#!/usr/bin/env bash
# Memory of the app while a service page shows, against the floor showing the
# same page: the question is what the hidden local page view costs beside it.
#
# usage: bash bench/service_page.sh [runs=3]
#
# Under one private X server, session bus and keyring, with the demo service
# on loopback: each run gives the app a fresh home holding a saved customer
# session, so it starts, loads its local home page and then resumes into the
# service's page, with the home view hidden behind it. The floor (sandbox on,
# the app's viewport) loads the same address with the same certificate
# trusted; without the session's cookie the service may answer it with its
# sign-in page, a page of the same kind. Three seconds after the page
# finished, the run reads the Pss of the whole tree and of the UI process and
# counts the web processes. BENCH_BEFORE=<path> adds an earlier build of the
# app, "before", for before/after figures from one run. It prints the medians
# and the ratios; it asserts nothing.
set -uo pipefail

RUNS=${1:-3}
if ! [[ $RUNS =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [runs=3]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BREVALO_BUILD_DIR:-$ROOT/build}
SETTLE_US=3000000
LOAD_DEADLINE_US=$((120 * 1000000))
STRIP_PX=120 # the app's toolbar strip under the default theme, as in startup.sh

cd "$ROOT" || exit 1
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$BUILD" --target brevalo brevalo-web-extension brevalo-demo bench_floor -j1 ||
  exit 1

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$ROOT/bench/lib.sh"
E2E_NAME="service-page" # names the log files
APP=$BUILD/brevalo
FLOOR=$BUILD/bench/bench_floor
DEMO_BIN=$BUILD/demo/brevalo-demo
e2e_init "$BUILD/bench-output" || exit 1
e2e_start_demo || exit 1
e2e_start_keyring || exit 1

# Sets TREE_PSS and UI_PSS (kB) of the tree of $1, and WEB_PROCS.
tree_pss() {
  local total=0 pid key value comm _
  UI_PSS=0
  WEB_PROCS=0
  while read -r pid; do
    { read -r comm <"/proc/$pid/comm"; } 2>/dev/null || continue
    [[ $comm == WebKitWebProces* ]] && ((WEB_PROCS++))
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b) printf "%.2f", a / b; else printf "-" }'; }

# one_run <kind> <index>: sets RUN_KB, RUN_UI_KB and RUN_WEB.
one_run() {
  local kind=$1 index=$2
  local dir=$E2E_ROOT/$kind-$index log pid
  e2e_make_home "$dir"
  log=$dir/log
  if [[ $kind != floor ]]; then
    e2e_saved_customer_session esya "bench-$kind-$index" || return 1
    BREVALO_RESOURCES=$ROOT/resources G_MESSAGES_DEBUG=Brevalo \
      BREVALO_SERVICE_ORIGIN=$ORIGIN BREVALO_EXTRA_CERTIFICATE=$CERT \
      BREVALO_PAYMENT_HOSTS=localhost \
      "$([[ $kind == before ]] && echo "$BENCH_BEFORE" || echo "$APP")" </dev/null >"$log" 2>&1 &
    pid=$!
  else
    # The same address the app resumes into.
    WORKSPACE="$ORIGIN/musteri-hesabim?service=esya"
    BENCH_SANDBOX=1 BENCH_STRIP=$STRIP_PX BENCH_CERT=$CERT BENCH_CERT_HOST=127.0.0.1 \
      "$FLOOR" "$WORKSPACE" </dev/null >"$log" 2>&1 &
    pid=$!
  fi
  e2e_track "$pid"
  local pattern t0
  [[ $kind != floor ]] && pattern="page finished: ${WORKSPACE//[?.]/\\&}" || pattern='^loaded$'
  t0=$(e2e_now_us)
  until grep -Eq -- "$pattern" "$log"; do
    if ! e2e_alive "$pid" || (($(e2e_now_us) - t0 > LOAD_DEADLINE_US)); then
      echo "$kind run $index: the page did not load" >&2
      e2e_kill_tree "$pid" 2
      return 1
    fi
    sleep 0.05
  done
  sleep "$((SETTLE_US / 1000000))"
  tree_pss "$pid"
  RUN_KB=$TREE_PSS
  RUN_UI_KB=$UI_PSS
  RUN_WEB=$WEB_PROCS
  e2e_kill_tree "$pid" 5
  wait "$pid" 2>/dev/null
  return 0
}

KINDS=(app floor)
[[ -n ${BENCH_BEFORE:-} ]] && KINDS=(before "${KINDS[@]}")
declare -A tree=() ui=() webs=()
for ((i = 1; i <= RUNS; i++)); do
  for kind in "${KINDS[@]}"; do
    one_run "$kind" "$i" || exit 1
    printf '%-6s run %d: tree %4d MB  ui %3d MB  web processes %d\n' "$kind" "$i" \
      $((RUN_KB / 1024)) $((RUN_UI_KB / 1024)) "$RUN_WEB"
    tree[$kind]+="$RUN_KB "
    ui[$kind]+="$RUN_UI_KB "
    webs[$kind]+="$RUN_WEB "
  done
done

echo
printf 'median over %d runs, %d s after the service page finished\n' "$RUNS" $((SETTLE_US / 1000000))
printf '%-12s %9s %8s %14s\n' '' 'tree PSS' 'UI PSS' 'web processes'
declare -A med=()
for kind in "${KINDS[@]}"; do
  # shellcheck disable=SC2086
  {
    med[$kind.kb]=$(median ${tree[$kind]})
    med[$kind.ui]=$(median ${ui[$kind]})
    med[$kind.web]=$(median ${webs[$kind]})
  }
  printf '%-12s %6d MB %5d MB %14d\n' "$kind" $((med[$kind.kb] / 1024)) \
    $((med[$kind.ui] / 1024)) "${med[$kind.web]}"
done
for kind in "${KINDS[@]}"; do
  [[ $kind == floor ]] && continue
  printf '%-12s %9s %8s\n' "$kind/floor" "$(ratio "${med[$kind.kb]}" "${med[floor.kb]}")" \
    "$(ratio "${med[$kind.ui]}" "${med[floor.ui]}")"
done
