#!/usr/bin/env bash
# Smoke test of the real app under a private X server and session bus:
# the self-test switch, a missing bundled page, a normal start showing the home
# page, a second launch handing over to the running instance, and a clean quit.
#
# usage: bash test_smoke.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RESOURCES=$(cd "$HERE/../../resources" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
START_DEADLINE=60
EXIT_DEADLINE=20
e2e_begin --without-demo "$@"

# --- The self-test switch: answers and exits, whatever else argv holds --------
# Each case: a label, then the command. Every one must print exactly the line
# below and exit 0 on its own. The last case has no display and no bus at all:
# it can only pass if the switch opens no window and registers nothing.
SELF_TEST_LINE=$'Routing checks passed\n'
bin_q=$(printf '%q' "$BIN")
self_test_cases=(
  "alone"                      "$bin_q --self-test"
  "among other arguments"      "$bin_q --foo --self-test bar.txt"
  "as the program name"        "exec -a --self-test $bin_q"
  "with no display and no bus" "env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent $bin_q --self-test"
)
for ((i = 0; i < ${#self_test_cases[@]}; i += 2)); do
  label="--self-test ${self_test_cases[i]}"
  out=$E2E_ROOT/self-test.out
  err=$E2E_ROOT/self-test.err
  e2e_run "$EXIT_DEADLINE" "$out" "$err" bash -c "${self_test_cases[i + 1]}"
  if ((E2E_STATUS == 124)); then
    fail "$label: still running after ${EXIT_DEADLINE}s"
  elif ((E2E_STATUS != 0)); then
    fail "$label: exit status $E2E_STATUS; stderr: $(head -c 400 "$err")"
  elif [[ $(cat "$out"; printf x) != "${SELF_TEST_LINE}x" ]]; then
    fail "$label: stdout was $(od -c "$out" | head -n 3)"
  else
    pass "$label"
  fi
done

# expect_refused_start <label> <stderr pattern> [env assignments...]: the app,
# started with those variables, exits at once, non-zero, and says why.
expect_refused_start() {
  local label=$1 pattern=$2
  shift 2
  local err=$E2E_OUT/$E2E_NAME-${label// /-}.log
  e2e_run "$START_DEADLINE" "$E2E_ROOT/refused.out" "$err" env "$@" "$BIN"
  if ((E2E_STATUS == 124)); then
    fail "$label: still running after ${START_DEADLINE}s"
  elif ((E2E_STATUS == 0)); then
    fail "$label: exit status 0"
  elif ! grep -q "$pattern" "$err"; then
    fail "$label: exit status $E2E_STATUS but stderr does not name it: $(head -c 400 "$err")"
  else
    pass "$label: exit status $E2E_STATUS, stderr names it"
  fi
}

# --- A missing bundled page: the app refuses to start and names the file -----
missing=$E2E_ROOT/resources-without-home
cp -r "$RESOURCES" "$missing"
rm -f "$missing/home.html"
expect_refused_start "missing home.html" 'home\.html' BREVALO_RESOURCES="$missing"

# --- A missing web-process extension: refused the same way --------------------
no_extension=$E2E_ROOT/web-extensions-empty
mkdir -p "$no_extension"
expect_refused_start "missing web extension" "missing web extension: $no_extension/" \
  BREVALO_WEB_EXTENSIONS="$no_extension"

# --- Starting, running, quitting ----------------------------------------------

# start_and_show <log-name> <label> [args...]: starts the app and checks it
# shows the home page in a window titled "Brevalo". Returns 1 when it does not.
start_and_show() {
  local name=$1 label=$2
  shift 2
  e2e_start_app "$name" "$BIN" "$@"
  if ! wait_for_home "$START_DEADLINE"; then
    fail "$label: the home page did not finish loading within ${START_DEADLINE}s"
    e2e_kill_tree "$E2E_APP_PID"
    return 1
  fi
  pass "$label: home page loaded"
  if window_exists "Brevalo"; then
    pass "$label: a window titled \"Brevalo\" is shown"
  else
    fail "$label: no window titled exactly \"Brevalo\""
  fi
}

# quit_and_check <label>: quits the current app the way a user would and checks
# it exits with status 0, taking its helper processes with it.
quit_and_check() {
  local label=$1 pid=$E2E_APP_PID how helpers pid_left
  mapfile -t helpers < <(e2e_tree "$pid" | tail -n +2)
  if ! how=$(e2e_quit_app "$APP_ID"); then
    fail "$label: could not ask the app to quit"
    e2e_kill_tree "$pid"
    return 1
  fi
  e2e_note "asked the app to quit ($how)"
  if ! e2e_wait_exit "$pid" "$EXIT_DEADLINE"; then
    fail "$label: still running ${EXIT_DEADLINE}s after quit ($how)"
    e2e_kill_tree "$pid"
    return 1
  fi
  if ((E2E_STATUS != 0)); then
    fail "$label: exit status $E2E_STATUS after quit ($how)"
    return 1
  fi
  pass "$label: quit ($how) ended the process with status 0"
  local deadline=$(($(e2e_now_us) + EXIT_DEADLINE * 1000000))
  for pid_left in "${helpers[@]}"; do
    while e2e_alive "$pid_left" && (($(e2e_now_us) < deadline)); do sleep 0.05; done
    if e2e_alive "$pid_left"; then
      fail "$label: helper process $pid_left ($(cat "/proc/$pid_left/comm" 2>/dev/null)) outlived the app"
    fi
  done
}

# The first start gets the full round: screenshot, second launch, quit.
if start_and_show run "start without arguments"; then
  if wait_for_painted "$START_DEADLINE"; then
    pass "the home page is drawn on screen"
  else
    fail "the screen stayed blank where the home page should be"
  fi
  if screenshot smoke-home; then
    pass "screenshot saved as $E2E_OUT/smoke-home.png"
  else
    fail "could not save a screenshot"
  fi

  first=$E2E_APP_PID
  e2e_run "$EXIT_DEADLINE" "$E2E_ROOT/second.out" "$E2E_OUT/$E2E_NAME-second.log" \
    env G_MESSAGES_DEBUG=Brevalo "$BIN"
  if ((E2E_STATUS == 124)); then
    fail "second launch: still running after ${EXIT_DEADLINE}s next to the first"
  elif ((E2E_STATUS != 0)); then
    fail "second launch: exit status $E2E_STATUS"
  else
    pass "second launch: handed over to the running instance and exited"
  fi
  if e2e_alive "$first" && window_exists "Brevalo"; then
    pass "second launch: the first instance still runs and shows its window"
  else
    fail "second launch: the first instance is gone or lost its window"
  fi

  quit_and_check "start without arguments"
fi

# Arguments that are not the self-test switch change nothing: the app starts.
normal_start_cases=(
  "unrelated option and file" "--foo bar.txt"
  "near miss of the switch"   "--self-test=1 --Self-Test"
)
for ((i = 0; i < ${#normal_start_cases[@]}; i += 2)); do
  label="start with ${normal_start_cases[i + 1]}"
  read -ra args <<<"${normal_start_cases[i + 1]}"
  if start_and_show "run-$((i / 2 + 1))" "$label" "${args[@]}"; then
    quit_and_check "$label"
  fi
done

e2e_finish
