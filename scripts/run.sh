#!/usr/bin/env bash
# Builds the app and starts it against the local demo service.
#
# usage: scripts/run.sh [--real-service] [app arguments...]
#
# By default: installs what the build needs (scripts/setup.sh), builds the
# app, its web extension and the demo service into build/, starts the demo on
# 127.0.0.1 with a certificate of its own, prints its address and accounts,
# and runs the app against it. When the app exits - or this script is
# interrupted or terminated - the demo is stopped. The demo keeps its
# certificate, state (tokens and web sessions) and port in build/demo-run/, so
# a session saved by the app survives the next start of this script.
#
# --real-service runs the app against its built-in service instead (no demo).
# Every other argument is passed to the app.
#
# Environment:
#   BREVALO_BUILD_DIR  build tree to use (default: build/ of the checkout); one
#                      that is already configured is built, not reconfigured
#   BREVALO_DEMO_DIR   where the demo keeps its files (default: <build>/demo-run)
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BREVALO_BUILD_DIR:-$ROOT/build}
DEMO_DIR=${BREVALO_DEMO_DIR:-$BUILD/demo-run}
APP_ID=com.brevalo.Brevalo

real_service=0
app_args=()
for arg in "$@"; do
  if [[ $arg == --real-service ]]; then
    real_service=1
  else
    app_args+=("$arg")
  fi
done

note() { printf 'run: %s\n' "$*" >&2; }

bash "$ROOT/scripts/setup.sh" || exit 1
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
targets=(brevalo brevalo-web-extension)
((real_service)) || targets+=(brevalo-demo)
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" || exit 1

if ((real_service)); then
  # The built-in service, whatever the environment says.
  unset BREVALO_SERVICE_ORIGIN BREVALO_EXTRA_CERTIFICATE BREVALO_PAYMENT_HOSTS
  exec "$BUILD/brevalo" "${app_args[@]}"
fi

# A running instance would take over this start and keep talking to whatever
# service it was started with.
if command -v gdbus >/dev/null && [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] &&
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$APP_ID" </dev/null 2>/dev/null | grep -q true; then
  note "Brevalo is already running; quit it first (gapplication action $APP_ID quit)"
  exit 1
fi

DEMO=$BUILD/demo/brevalo-demo
mkdir -p "$DEMO_DIR" || exit 1
chmod 0700 "$DEMO_DIR"
PORT_FILE=$DEMO_DIR/port
PID_FILE=$DEMO_DIR/demo.pid
CERT=$DEMO_DIR/cert/cert.pem
DEMO_LOG=$DEMO_DIR/demo.log
DEMO_PID=""
APP_PID=""

now_ms() { printf '%s\n' $((${EPOCHREALTIME//[!0-9]/} / 1000)); }
# alive <pid>: the process exists and has not ended (a zombie has).
alive() {
  local stat
  [[ -n $1 ]] || return 1
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# stop <pid> <seconds>: TERM, and KILL when it is still there after the delay.
stop() {
  local pid=$1 deadline
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  deadline=$(($(now_ms) + $2 * 1000))
  while alive "$pid" && (($(now_ms) < deadline)); do sleep 0.05; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

stop_demo() {
  [[ -n $DEMO_PID ]] || return 0
  stop "$DEMO_PID" 5
  DEMO_PID=""
  rm -f "$PID_FILE"
}
# shellcheck disable=SC2317  # called from the traps
on_signal() {
  trap - INT TERM
  stop "$APP_PID" 10
  stop_demo
  exit "$1"
}
trap stop_demo EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# A demo left behind by an earlier run that was killed would hold the port
# and the state file: it is ours, so it goes.
if [[ -s $PID_FILE ]]; then
  old=$(<"$PID_FILE")
  if [[ $old =~ ^[0-9]+$ ]] && alive "$old" &&
    tr '\0' ' ' <"/proc/$old/cmdline" 2>/dev/null | grep -qF -- "--state $DEMO_DIR/state.json"; then
    note "stopping the demo service left from an earlier run (pid $old)"
    kill -TERM "$old" 2>/dev/null
    deadline=$(($(now_ms) + 5000))
    while alive "$old" && (($(now_ms) < deadline)); do sleep 0.05; done
  fi
  rm -f "$PID_FILE"
fi

# start_demo <port>: starts the demo and waits until it listens. Returns 1
# when it ends first (the port is taken, for one).
start_demo() {
  rm -f "$PORT_FILE"
  "$DEMO" --port "$1" --cert-dir "$DEMO_DIR/cert" --port-file "$PORT_FILE" \
    --state "$DEMO_DIR/state.json" </dev/null >>"$DEMO_LOG" 2>&1 &
  DEMO_PID=$!
  printf '%s\n' "$DEMO_PID" >"$PID_FILE"
  local deadline=$(($(now_ms) + 30000))
  until [[ -s $PORT_FILE ]]; do
    if ! alive "$DEMO_PID"; then
      wait "$DEMO_PID" 2>/dev/null
      DEMO_PID=""
      return 1
    fi
    if (($(now_ms) >= deadline)); then
      stop_demo
      return 1
    fi
    sleep 0.05
  done
}

# The port of the last run keeps the service origin - and with it the app's
# saved sessions - the same; another one is taken when it is busy.
last_port=""
[[ -s $PORT_FILE ]] && last_port=$(<"$PORT_FILE")
[[ $last_port =~ ^[0-9]+$ ]] || last_port=0
: >>"$DEMO_LOG"
if ! start_demo "$last_port"; then
  if ((last_port == 0)) || ! start_demo 0; then
    note "the demo service did not start; the end of $DEMO_LOG:"
    tail -n 20 "$DEMO_LOG" >&2
    exit 1
  fi
  note "port $last_port was not free: the demo took another one, so sessions saved for the old address do not apply"
fi
PORT=$(<"$PORT_FILE")
ORIGIN=https://127.0.0.1:$PORT

cat <<EOF

Demo service: $ORIGIN
  certificate $CERT (trusted by the app for this address only)
  log         $DEMO_LOG
Customer sign-in: musteri@ornek.com / demo1234 (services esya, evcil, ceppos)
                  evcil@ornek.com / demo1234 (evcil)
Staff sign-in:    business 42, password demo1234, users yonetici (manager),
                  mutfak (kitchen), garson (waiter), paketsorumlusu (delivery
                  manager), kurye (courier); business 43: pideci, motorcu
Payment pages:    https://localhost:$PORT/odeme-test
Quitting the app (Brevalo > Brevalo’dan Çık, or Ctrl+Q) stops the demo service too.

EOF

BREVALO_SERVICE_ORIGIN=$ORIGIN BREVALO_EXTRA_CERTIFICATE=$CERT BREVALO_PAYMENT_HOSTS=localhost \
  "$BUILD/brevalo" "${app_args[@]}" &
APP_PID=$!
status=0
wait "$APP_PID" || status=$?
APP_PID=""
stop_demo
exit "$status"
