#!/usr/bin/env bash
# Runs a command on a private Xvfb display and a private D-Bus session bus.
#
#   with_display.sh COMMAND [ARG...]
#
# Xvfb picks a free display itself and writes its number to the -displayfd
# descriptor once it accepts connections, so tests started side by side
# never race for one (as `xvfb-run -a` does, which picks a number first and
# starts the server after). The bus is dbus-run-session's, ended with the
# command. Xvfb is ended by its pid on exit. The exit status is the command's.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brevalo-display.XXXXXX")
xvfb=

# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' HUP INT TERM

unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
# A FIFO: the read below blocks until Xvfb writes its number, and ends
# with nothing when Xvfb exits without writing it.
mkfifo "$scratch/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset \
  9>"$scratch/display" </dev/null >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
num=
read -r -t 20 num <"$scratch/display" || true
if ! [[ $num =~ ^[0-9]+$ ]]; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$num

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
