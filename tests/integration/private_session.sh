# shellcheck shell=bash
# Pieces both bus wrappers (with_keyring.sh, with_notifications.sh) use.

# private_home <dir>: a throw-away HOME with its XDG directories, exported.
# The runtime directory is left to the caller (the keyring wants one per bus).
private_home() {
  export HOME=$1
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$HOME"
}

# bus_config_without_services <file> <socket-dir> [reply-timeout-ms]: a
# session bus configuration without <servicedir>, so nothing is ever
# auto-started on it, whatever the machine has installed under
# /usr/share/dbus-1/services. With a reply timeout, the bus itself answers a
# method call that got no reply in that time with the error NoReply (a
# session bus otherwise waits for ever and leaves it to the caller's own
# timeout, 25 s in GDBus).
bus_config_without_services() {
  local limit=
  if [[ -n ${3:-} ]]; then limit="<limit name=\"reply_timeout\">$3</limit>"; fi
  cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  $limit
</busconfig>
CONF
}
