#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus, with a throw-away home.
#
#   with_keyring.sh COMMAND [ARG...]
#       gnome-keyring's Secret Service with an unlocked login keyring (empty
#       password). Exports BREVALO_SECRET_SERVICE=private.
#   with_keyring.sh --locked COMMAND [ARG...]
#       gnome-keyring with a locked login keyring that holds the sessions
#       item; every unlock prompt fails at once (there is no display for the
#       prompter). The command may still open it with the keyring's password,
#       exported as BREVALO_KEYRING_PASSWORD, as a user would type it.
#       Exports BREVALO_SECRET_SERVICE=locked.
#   with_keyring.sh --without-secret-service COMMAND [ARG...]
#       No org.freedesktop.secrets, and none can be started: the bus knows no
#       activatable services at all. Exports BREVALO_SECRET_SERVICE=absent.
#   with_keyring.sh --hung-secret-service COMMAND [ARG...]
#       The same bare bus, for a command that takes org.freedesktop.secrets
#       itself and never answers on it (the test plays the hung service).
#       The bus gives up on an unanswered call after
#       BREVALO_BUS_REPLY_TIMEOUT_MS (exported, 3000), as a caller's own
#       timeout would after 25 s, so the test waits seconds, not minutes.
#       Exports BREVALO_SECRET_SERVICE=hung.
#
# The user's own keyring, bus and runtime directory are never touched. The
# private home is removed and the keyring daemons started here are ended
# (by their pids) on exit. The exit status is the command's.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=private_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"

readonly sessions_attributes=(service com.brevalo.mac.sessions account services)
readonly locked_keyring_password=locked-keyring-password

# Appends the pid of the Secret Service on the current bus to the list that
# the outer half ends on exit: gnome-keyring-daemon forks into the
# background and would otherwise outlive its bus for a while.
record_keyring_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
    awk '/uint32/ { print $2 }' >>"$BREVALO_KEYRING_PIDS"
}

# Creates (or opens) the login keyring with password $1 and unlocks it.
start_keyring() {
  # gnome-keyring takes all of stdin as the password, newlines included, and
  # creates no keyring from an empty stdin: the empty password goes as a lone
  # newline (the keyring is never unlocked by hand), any other one as it is.
  eval "$(printf '%s' "${1:-$'\n'}" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The daemon takes its bus name after it has answered us; a client that
  # came earlier would make the bus start a second daemon.
  gdbus wait --session --timeout 20 org.freedesktop.secrets
  record_keyring_pid
}

# The half that runs on the private bus: the script calls itself there.
if [[ ${1:-} == --on-private-bus ]]; then
  mode=$2
  shift 2
  case $mode in
    unlocked) start_keyring "" ;;
    prepare-locked)
      start_keyring "$locked_keyring_password"
      printf '%s' '{"esya":{"token":"stored before the lock"}}' |
        secret-tool store --label "Brevalo oturumları" "${sessions_attributes[@]}"
      exit 0
      ;;
    locked | absent | hung) ;; # the first client makes the bus start gnome-keyring (locked) or nothing
  esac
  status=0
  "$@" || status=$?
  # A daemon the bus started for the command (locked mode) is ended too.
  if [[ $mode == locked ]]; then record_keyring_pid 2>/dev/null || true; fi
  exit "$status"
fi

mode=unlocked
case ${1:-} in
  --locked) mode=locked && shift ;;
  --without-secret-service) mode=absent && shift ;;
  --hung-secret-service) mode=hung && shift ;;
esac
if (($# == 0)); then
  echo "usage: $0 [--locked | --without-secret-service | --hung-secret-service] COMMAND [ARG...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brevalo-keyring.XXXXXX")
export BREVALO_KEYRING_PIDS="$scratch/keyring.pids"
: >"$BREVALO_KEYRING_PIDS"

end_keyrings() {
  local pid
  while read -r pid; do
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  done <"$BREVALO_KEYRING_PIDS"
  : >"$BREVALO_KEYRING_PIDS"
}
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  end_keyrings
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' HUP INT TERM

# A fresh runtime directory per bus: gnome-keyring looks for a running
# daemon through the control socket kept there.
new_runtime_dir() {
  export XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR=$(mktemp -d "$scratch/run.XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
}

private_home "$scratch/home"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SECRET_BACKEND
new_runtime_dir

self=$(realpath "$0")
status=0
case $mode in
  unlocked)
    export BREVALO_SECRET_SERVICE=private
    dbus-run-session -- bash "$self" --on-private-bus unlocked "$@" || status=$?
    ;;
  locked)
    # First a bus that writes the keyring file with the item, then a new
    # bus whose daemon reads that file and keeps it locked. Without a
    # display the unlock prompter cannot start, so every prompt fails.
    unset DISPLAY WAYLAND_DISPLAY
    dbus-run-session -- bash "$self" --on-private-bus prepare-locked
    end_keyrings
    new_runtime_dir
    export BREVALO_SECRET_SERVICE=locked BREVALO_KEYRING_PASSWORD=$locked_keyring_password
    dbus-run-session -- bash "$self" --on-private-bus locked "$@" || status=$?
    ;;
  absent | hung)
    reply_timeout=
    if [[ $mode == hung ]]; then
      export BREVALO_BUS_REPLY_TIMEOUT_MS=3000
      reply_timeout=$BREVALO_BUS_REPLY_TIMEOUT_MS
    fi
    bus_config_without_services "$scratch/bus.conf" "$scratch" $reply_timeout
    export BREVALO_SECRET_SERVICE=$mode
    dbus-run-session --config-file="$scratch/bus.conf" -- bash "$self" --on-private-bus "$mode" "$@" ||
      status=$?
    ;;
esac
exit "$status"
