#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus, with a throw-away home.
#
#   with_keyring.sh COMMAND [ARG...]
#       The bus has gnome-keyring's Secret Service with an unlocked login
#       keyring (empty password) kept under the private home.
#       BREVALO_SECRET_SERVICE=private is exported.
#   with_keyring.sh --without-secret-service COMMAND [ARG...]
#       The bus has no org.freedesktop.secrets and cannot start one (it knows
#       no activatable services at all). BREVALO_SECRET_SERVICE=absent.
#
# The user's own keyring, bus and runtime directory are never touched. The
# private home and everything started here are removed on exit.
set -euo pipefail

mode=keyring
if [[ ${1:-} == --without-secret-service ]]; then
  mode=absent
  shift
fi
if (($# == 0)); then
  echo "usage: $0 [--without-secret-service] COMMAND [ARG...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brevalo-keyring.XXXXXX")
keyring_pid_file="$scratch/keyring.pid"

cleanup() {
  # gnome-keyring-daemon forks into the background; it leaves when its bus
  # goes away, but end it by its own pid so that nothing outlives the run.
  if [[ -s $keyring_pid_file ]]; then
    local pid
    pid=$(<"$keyring_pid_file")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SECRET_BACKEND

status=0
if [[ $mode == absent ]]; then
  # A session bus without <servicedir>: nothing can be auto-started on it.
  cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  export BREVALO_SECRET_SERVICE=absent
  dbus-run-session --config-file="$scratch/bus.conf" -- "$@" || status=$?
else
  export BREVALO_SECRET_SERVICE=private
  export BREVALO_KEYRING_PID_FILE="$keyring_pid_file"
  # The login keyring is created and unlocked with the password read from
  # stdin; it must be a newline, an empty stdin creates no keyring.
  # shellcheck disable=SC2016
  dbus-run-session -- bash -c '
    set -e
    eval "$(echo "" | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    # The daemon takes its bus name after it has answered; until then a
    # client would make the bus start a second one.
    gdbus wait --session --timeout 20 org.freedesktop.secrets
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
      awk "/uint32/ { print \$2 }" >"$BREVALO_KEYRING_PID_FILE"
    unset BREVALO_KEYRING_PID_FILE
    exec "$@"' with_keyring "$@" || status=$?
fi
exit "$status"
