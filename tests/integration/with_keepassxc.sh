#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus whose Secret Service is
# KeePassXC, with a throw-away home:
#
#   with_keepassxc.sh COMMAND [ARG...]
#
# A new database is made for the run (keepassxc-cli), its root group exposed
# to the Secret Service, and KeePassXC started on it without a display
# (QT_QPA_PLATFORM=offscreen), unlocked. The command may lock and open it
# again over KeePassXC's own D-Bus interface (org.keepassxc.KeePassXC.MainWindow
# at /keepassxc: lockAllDatabases, openDatabase(file, password)), as a user
# would from its window. Exports BREVALO_SECRET_SERVICE=keepassxc,
# BREVALO_KEEPASSXC_DATABASE and BREVALO_KEEPASSXC_PASSWORD.
#
# The bus knows no activatable services, so nothing else (gnome-keyring)
# can take org.freedesktop.secrets. Without KeePassXC installed the run
# fails. The user's own KeePassXC, bus and runtime directory are never
# touched; the KeePassXC started here is ended by its pid on exit. The exit
# status is the command's.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=private_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"

readonly password=keepassxc-test-password

# The half that runs on the private bus: the script calls itself there.
if [[ ${1:-} == --on-private-bus ]]; then
  shift
  QT_QPA_PLATFORM=offscreen keepassxc "$BREVALO_KEEPASSXC_DATABASE" \
    >"$scratch_dir/keepassxc.log" 2>&1 </dev/null &
  echo $! >"$scratch_dir/keepassxc.pid"
  if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
    echo "with_keepassxc.sh: KeePassXC did not offer the Secret Service:" >&2
    cat "$scratch_dir/keepassxc.log" >&2
    exit 1
  fi
  gdbus wait --session --timeout 30 org.keepassxc.KeePassXC.MainWindow
  # Opened as the user would with its password; the call returns once the
  # database is unlocked.
  gdbus call --session --dest org.keepassxc.KeePassXC.MainWindow --object-path /keepassxc \
    --method org.keepassxc.KeePassXC.MainWindow.openDatabase \
    "$BREVALO_KEEPASSXC_DATABASE" "$password" >/dev/null
  "$@"
  exit
fi

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in keepassxc keepassxc-cli; do
  if ! command -v "$tool" >/dev/null; then
    echo "with_keepassxc.sh: $tool is missing (scripts/setup.sh installs keepassxc)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brevalo-kpxc.XXXXXX")
export scratch_dir=$scratch

# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local pid
  pid=$(cat "$scratch/keepassxc.pid" 2>/dev/null || true)
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    # A search held in KeePassXC's unlock wait keeps it from quitting on
    # SIGTERM, so it gets a few seconds, then SIGKILL.
    kill -TERM "$pid" 2>/dev/null || true
    timeout 5 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' HUP INT TERM

private_home "$scratch/home"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SECRET_BACKEND DISPLAY \
  WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$scratch/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# KeePassXC keeps its single-instance lock and socket in the temporary
# directory: a private one, so a KeePassXC of the user's is not taken for ours.
export TMPDIR=$scratch/tmp
mkdir -m 700 "$TMPDIR"

mkdir -p "$XDG_CONFIG_HOME/keepassxc"
cat >"$XDG_CONFIG_HOME/keepassxc/keepassxc.ini" <<'INI'
[General]
ConfigVersion=2
RememberLastDatabases=false
RememberLastKeyFiles=false
UpdateCheckMessageShown=true

[GUI]
ShowTrayIcon=false
MinimizeOnStartup=false
CheckForUpdates=false

[FdoSecrets]
Enabled=true
ShowNotification=false
ConfirmAccessItem=false
ConfirmDeleteItem=false
INI

# The database: made empty, exported, its root group named as the one the
# Secret Service exposes (FDO_SECRETS_EXPOSED_GROUP in the metadata's custom
# data, the group's UUID with braces), and imported again.
database=$scratch/sessions.kdbx
printf '%s\n%s\n' "$password" "$password" |
  keepassxc-cli db-create -q -p -t 100 "$scratch/empty.kdbx" >/dev/null 2>"$scratch/cli.log"
printf '%s\n' "$password" |
  keepassxc-cli export -q "$scratch/empty.kdbx" >"$scratch/empty.xml" 2>>"$scratch/cli.log"
python3 - "$scratch/empty.xml" "$scratch/exposed.xml" <<'PY'
import base64, re, sys, uuid

xml = open(sys.argv[1], encoding="utf-8").read()
root = re.search(r"<Root>\s*<Group>\s*<UUID>([^<]+)</UUID>", xml)
group = uuid.UUID(bytes=base64.b64decode(root.group(1)))
item = ("<Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{%s}</Value></Item>" % group)
meta, rest = xml.split("</Meta>", 1)
if "<CustomData/>" in meta:
    meta = meta.replace("<CustomData/>", "<CustomData>%s</CustomData>" % item, 1)
elif "<CustomData>" in meta:
    meta = meta.replace("<CustomData>", "<CustomData>" + item, 1)
else:
    meta += "<CustomData>%s</CustomData>" % item
open(sys.argv[2], "w", encoding="utf-8").write(meta + "</Meta>" + rest)
PY
printf '%s\n%s\n' "$password" "$password" |
  keepassxc-cli import -q -p -t 100 "$scratch/exposed.xml" "$database" >/dev/null 2>>"$scratch/cli.log"
export BREVALO_SECRET_SERVICE=keepassxc BREVALO_KEEPASSXC_DATABASE=$database \
  BREVALO_KEEPASSXC_PASSWORD=$password

bus_config_without_services "$scratch/bus.conf" "$scratch"
status=0
dbus-run-session --config-file="$scratch/bus.conf" -- bash "$(realpath "$0")" --on-private-bus "$@" ||
  status=$?
exit "$status"
