#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus, with a throw-away home.
#
#   with_notifications.sh COMMAND [ARG...]
#       notification-daemon owns org.freedesktop.Notifications, on a private
#       Xvfb display. Exports BREVALO_NOTIFICATION_SERVER=daemon.
#   with_notifications.sh --dunst COMMAND [ARG...]
#       dunst owns org.freedesktop.Notifications, on a private Xvfb display,
#       with a minimal configuration of its own. Exports
#       BREVALO_NOTIFICATION_SERVER=dunst.
#   with_notifications.sh --without-server COMMAND [ARG...]
#       Nobody owns org.freedesktop.Notifications, and nothing can be
#       started for it: the bus knows no activatable services at all. A test
#       may own the name itself. Exports BREVALO_NOTIFICATION_SERVER=absent.
#
# The user's own bus, display and notification server are never touched.
# Everything started here is ended by its pid on exit and the private home
# is removed. The exit status is the command's.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=private_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"

mode=daemon
case ${1:-} in
  --without-server)
    mode=absent
    shift
    ;;
  --dunst)
    mode=dunst
    shift
    ;;
esac
if (($# == 0)); then
  echo "usage: $0 [--without-server|--dunst] COMMAND [ARG...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brevalo-notify.XXXXXX")
pids=()

# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' HUP INT TERM

alive() { kill -0 "$1" 2>/dev/null; }
# Microseconds since the epoch, from the shell's own clock.
now_us() { printf '%s\n' "${EPOCHREALTIME//[!0-9]/}"; }

private_home "$scratch/home"
export XDG_RUNTIME_DIR="$HOME/.runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER
export NO_AT_BRIDGE=1           # no accessibility bus (another dbus-daemon)
export GSETTINGS_BACKEND=memory # no dconf service
export GDK_BACKEND=x11

# Nothing is ever auto-started on this bus.
bus_config_without_services "$scratch/bus.conf" "$scratch"
bus=$(dbus-daemon --config-file="$scratch/bus.conf" --fork --nopidfile \
  --print-address=1 --print-pid=1 </dev/null)
mapfile -t bus_lines <<<"$bus"
export DBUS_SESSION_BUS_ADDRESS=${bus_lines[0]}
pids+=("${bus_lines[1]}")

# Starts Xvfb on the first free display; it writes the number it took to
# the -displayfd descriptor once it accepts connections.
start_xvfb() {
  local numfile=$scratch/display num deadline
  : >"$numfile"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset \
    9>"$numfile" </dev/null >"$scratch/xvfb.log" 2>&1 &
  pids+=("$!")
  deadline=$(($(now_us) + 20 * 1000000))
  until read -r num <"$numfile" && [[ $num =~ ^[0-9]+$ ]]; do
    if ! alive "${pids[-1]}" || (($(now_us) >= deadline)); then
      echo "Xvfb did not start:" >&2
      cat "$scratch/xvfb.log" >&2
      return 1
    fi
    sleep 0.05
  done
  export DISPLAY=:$num
}

# Waits until the server started last owns org.freedesktop.Notifications.
await_server() {
  if ! gdbus wait --session --timeout 20 org.freedesktop.Notifications; then
    echo "$1 did not take its bus name:" >&2
    cat "$scratch/daemon.log" >&2
    exit 1
  fi
}

case $mode in
  daemon)
    export BREVALO_NOTIFICATION_SERVER=daemon
    start_xvfb
    /usr/lib/notification-daemon/notification-daemon </dev/null >"$scratch/daemon.log" 2>&1 &
    pids+=("$!")
    await_server notification-daemon
    ;;
  dunst)
    export BREVALO_NOTIFICATION_SERVER=dunst
    start_xvfb
    dunst -config "$(dirname "${BASH_SOURCE[0]}")/../dunstrc" </dev/null >"$scratch/daemon.log" 2>&1 &
    pids+=("$!")
    await_server dunst
    ;;
  absent)
    export BREVALO_NOTIFICATION_SERVER=absent
    ;;
esac

status=0
"$@" || status=$?
if [[ $mode != absent ]] && ! alive "${pids[-1]}"; then
  echo "the notification server ($mode) ended during the run:" >&2
  cat "$scratch/daemon.log" >&2
  if ((status == 0)); then status=1; fi
fi
exit "$status"
