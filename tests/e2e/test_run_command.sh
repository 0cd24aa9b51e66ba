#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# scripts/run.sh, the way a developer starts the app: with CI=true and no
# stdin, on the build tree the binary comes from (BREVALO_BUILD_DIR; the build
# step is then a no-op). It must start the demo service, print its address and
# accounts, start the app pointed at it, and stop the demo when the app quits
# or when it is itself terminated. A session saved during the first run is
# resumed by the second: the demo keeps its port, certificate and state.
#
# usage: bash test_run_command.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUN=$(cd "$HERE/../.." && pwd)/scripts/run.sh
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
START=120 # the build step runs first; on a built tree it only checks
INSTALLATION=e2e-run-installation
e2e_begin "$@" # the run command uses the demo service next to the app
BUILD=$(dirname "$BIN")
e2e_start_keyring || e2e_abort "no keyring"
e2e_write_prefs esya "$INSTALLATION"

# child <comm>: the pid of the run command's descendant with that name.
child() {
  local pid
  while read -r pid; do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$1" ]] && printf '%s\n' "$pid" && return 0
  done < <(e2e_tree "$E2E_APP_PID" | tail -n +2)
  return 1
}
# app_env <pid> <name>: a variable of that process's environment.
app_env() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | sed -n "s/^$2=//p"; }

# start_run <log-name>: starts the run command; sets APP, DEMO_PID and ORIGIN
# once the app shows its first page.
start_run() {
  e2e_start_app "$1" env CI=true BREVALO_BUILD_DIR="$BUILD" BREVALO_DEMO_DIR="$E2E_ROOT/demo-run" \
    bash "$RUN"
  wait_for_log 'page finished: ' "$START" || return 1
  if ! APP=$(child brevalo) || ! DEMO_PID=$(child brevalo-demo); then
    e2e_note "processes under the run command: $(e2e_tree "$E2E_APP_PID" | tr '\n' ' ')"
    return 1
  fi
  ORIGIN=$(sed -n 's/^Demo service: //p' "$E2E_APP_LOG")
}
# gone <pid>...: none of them runs any more.
gone() {
  local pid
  for pid; do e2e_alive "$pid" && return 1; done
  return 0
}

# --- First run: what it prints, what the app is given, quitting the app --------
if ! start_run run-1; then
  fail "the run command did not start the app and the demo"
  e2e_finish
fi
if [[ $ORIGIN =~ ^https://127\.0\.0\.1:[0-9]+$ ]] &&
  grep -q 'musteri@ornek.com / demo1234' "$E2E_APP_LOG" &&
  grep -q 'business 42, password demo1234' "$E2E_APP_LOG"; then
  pass "it prints the demo's address ($ORIGIN) and its customer and staff accounts"
else
  fail "the address or the accounts are missing from its output: $(head -c 600 "$E2E_APP_LOG")"
fi
CERT=$(app_env "$APP" BREVALO_EXTRA_CERTIFICATE)
if [[ $(app_env "$APP" BREVALO_SERVICE_ORIGIN) == "$ORIGIN" &&
  $(app_env "$APP" BREVALO_PAYMENT_HOSTS) == localhost && -f $CERT ]]; then
  pass "the app gets the demo's origin, its certificate and localhost as the payment host"
else
  fail "the app's environment: origin '$(app_env "$APP" BREVALO_SERVICE_ORIGIN)' certificate '$CERT' payment hosts '$(app_env "$APP" BREVALO_PAYMENT_HOSTS)'"
fi
if wait_for_painted "$STEP" && screenshot run-command-home; then
  pass "screenshot of the app saved as $E2E_OUT/run-command-home.png"
fi

# A customer session saved in the keyring, made on this demo (its certificate
# is the one the app was given).
if TOKEN=$(demo_customer_token esya "$INSTALLATION"); then
  keyring_store "$(jq -cn --arg t "$TOKEN" --arg w "$ORIGIN/musteri-hesabim?service=esya" \
    '{esya: {token: $t, workspace: $w}}')"
else
  fail "the demo gave no token"
fi

FIRST_ORIGIN=$ORIGIN
pids=("$E2E_APP_PID" "$APP" "$DEMO_PID")
E2E_STATUS=""
gapplication action "$APP_ID" quit </dev/null
if e2e_wait_exit "$E2E_APP_PID" "$STEP" && ((E2E_STATUS == 0)) && poll "$STEP" gone "${pids[@]}"; then
  pass "gapplication action $APP_ID quit: the app, the demo and the run command end (status 0)"
else
  fail "after quit: run command status ${E2E_STATUS:-still running}, still running: $(
    for p in "${pids[@]}"; do e2e_alive "$p" && printf '%s ' "$p"; done
  )"
  e2e_kill_tree "$E2E_APP_PID"
fi

# --- Second run: same address, the saved session resumes; terminating it --------
if ! start_run run-2; then
  fail "the second run did not start the app and the demo"
  e2e_finish
fi
if [[ $ORIGIN == "$FIRST_ORIGIN" ]]; then
  pass "the second run serves the demo at the same address"
else
  fail "the second run moved the demo from $FIRST_ORIGIN to $ORIGIN"
fi
if wait_for_page "$ORIGIN/musteri-hesabim?service=esya"; then
  pass "the session saved during the first run resumes into the demo's customer workspace"
  wait_for_painted "$STEP" && screenshot run-command-resumed
else
  fail "the saved session did not resume: $(grep 'page finished' "$E2E_APP_LOG" | tail -n 3)"
fi
pids=("$E2E_APP_PID" "$APP" "$DEMO_PID")
E2E_STATUS=""
kill -TERM "$E2E_APP_PID"
if e2e_wait_exit "$E2E_APP_PID" "$STEP" && ((E2E_STATUS == 143)) && poll "$STEP" gone "${pids[@]}"; then
  pass "TERM to the run command ends the app and the demo"
else
  fail "after TERM: run command status ${E2E_STATUS:-still running}, still running: $(
    for p in "${pids[@]}"; do e2e_alive "$p" && printf '%s ' "$p"; done
  )"
fi

e2e_finish
