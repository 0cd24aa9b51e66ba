# shellcheck shell=bash
# shellcheck disable=SC2034  # globals here are read by the tests that source it
# Shared helpers for end-to-end tests of the real app.
#
# A test sources this file and calls `e2e_init <output-dir>`. That creates a
# private home (with its own XDG directories), starts an X server and a session
# bus of its own, and installs a trap that ends every process the helpers
# started - by pid, together with their descendants - and removes the private
# home, whether the test passes, fails or is interrupted.
#
# Logs and screenshots go to the output directory, prefixed with the test's
# name, so they survive the run.

E2E_NAME=$(basename "${BASH_SOURCE[1]:-e2e}" .sh)
E2E_ROOT=""        # private temporary directory; HOME lives inside it
E2E_OUT=""         # output directory: logs and screenshots
E2E_XVFB_PID=""
E2E_BUS_PID=""
E2E_APP_PID=""     # the app most recently started with e2e_start_app
E2E_APP_LOG=""     # its output (stdout and stderr)
E2E_STATUS=""      # exit status collected by e2e_wait_exit / e2e_run
E2E_FAILURES=0
E2E_TRACKED=()     # every pid started here, in start order

e2e_note() { printf '[%s] %s\n' "$E2E_NAME" "$*" >&2; }
pass() { printf 'PASS: %s\n' "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*"
  E2E_FAILURES=$((E2E_FAILURES + 1))
}

# Microseconds since the epoch (the shell's own clock; no date(1) needed).
e2e_now_us() { printf '%s\n' "${EPOCHREALTIME//[!0-9]/}"; }

# True while the process exists and is not a zombie.
e2e_alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# Prints the pid and every descendant of it, parents first.
e2e_tree() {
  local -A children=()
  local f line rest pid ppid
  for f in /proc/[0-9]*/stat; do
    { read -r line <"$f"; } 2>/dev/null || continue
    pid=${line%% *}
    rest=${line##*) }
    rest=${rest#* }
    ppid=${rest%% *}
    children[$ppid]+="$pid "
  done
  local queue=("$1") next
  while ((${#queue[@]})); do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    printf '%s\n' "$next"
    # shellcheck disable=SC2206
    queue+=(${children[$next]:-})
  done
}

# Ends a process and its descendants: TERM, then KILL after a deadline.
# The tree is read before anything is signalled, since orphans lose their parent.
e2e_kill_tree() {
  local root=$1 grace=${2:-5} pid
  e2e_alive "$root" || return 0
  local pids
  mapfile -t pids < <(e2e_tree "$root")
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  local deadline=$(($(e2e_now_us) + grace * 1000000)) any
  while :; do
    any=0
    for pid in "${pids[@]}"; do e2e_alive "$pid" && any=1 && break; done
    ((any)) || return 0
    (($(e2e_now_us) < deadline)) || break
    sleep 0.05
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

e2e_track() { E2E_TRACKED+=("$1"); }

# Services the private bus activates (the accessibility bus WebKit asks for,
# the keyring) are detached from the bus daemon's tree. They all carry the
# private home in their environment, which is how they are found here.
e2e_kill_strays() {
  [[ -n $E2E_ROOT ]] || return 0
  local f pid files
  mapfile -t files < <(grep -lsaF -- "$E2E_ROOT/" /proc/[0-9]*/environ)
  for f in "${files[@]}"; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    e2e_kill_tree "$pid" 2
  done
}

e2e_cleanup() {
  local status=$? i
  trap - EXIT INT TERM
  # Newest first: the app before the bus it talks to, the bus before the display.
  for ((i = ${#E2E_TRACKED[@]} - 1; i >= 0; i--)); do
    e2e_kill_tree "${E2E_TRACKED[i]}" 5
  done
  e2e_kill_strays
  # Reap our own children so no zombie outlives the test.
  for ((i = 0; i < ${#E2E_TRACKED[@]}; i++)); do
    wait "${E2E_TRACKED[i]}" 2>/dev/null || true
  done
  if [[ -n $E2E_ROOT && -d $E2E_ROOT ]]; then
    rm -rf -- "$E2E_ROOT" 2>/dev/null || true
  fi
  exit "$status"
}

# e2e_init <output-dir>: private home, X server, session bus, cleanup trap.
e2e_init() {
  E2E_OUT=$1
  mkdir -p "$E2E_OUT"
  E2E_OUT=$(cd "$E2E_OUT" && pwd)
  trap e2e_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/brevalo-e2e.XXXXXX")
  e2e_make_home "$E2E_ROOT/home"

  # Nothing of the caller's desktop may leak in.
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER XAUTHORITY \
    DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN BREVALO_RESOURCES
  export GDK_BACKEND=x11
  export NO_AT_BRIDGE=1             # no accessibility bus (a second dbus-daemon)
  export GSETTINGS_BACKEND=memory   # no dconf service writing into the home
  export LC_ALL=C.UTF-8

  e2e_start_xvfb || return 1
  e2e_start_bus || return 1
}

# e2e_make_home <dir>: a fresh HOME with XDG directories; exports them.
e2e_make_home() {
  local home=$1
  mkdir -p "$home"/{.config,.local/share,.cache,.runtime}
  chmod 0700 "$home" "$home/.runtime"
  export HOME=$home
  export XDG_CONFIG_HOME=$home/.config
  export XDG_DATA_HOME=$home/.local/share
  export XDG_CACHE_HOME=$home/.cache
  export XDG_RUNTIME_DIR=$home/.runtime
}

# Starts Xvfb on the first free display; the server writes the number it took
# to the -displayfd descriptor once it accepts connections.
e2e_start_xvfb() {
  local numfile=$E2E_ROOT/display log=$E2E_OUT/$E2E_NAME-xvfb.log
  : >"$numfile"
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset \
    9>"$numfile" </dev/null >"$log" 2>&1 &
  E2E_XVFB_PID=$!
  e2e_track "$E2E_XVFB_PID"
  local deadline=$(($(e2e_now_us) + 20 * 1000000)) num
  while :; do
    # read succeeds only once the whole line, newline included, is there.
    if read -r num <"$numfile" && [[ $num =~ ^[0-9]+$ ]]; then
      export DISPLAY=:$num
      e2e_note "Xvfb pid $E2E_XVFB_PID on $DISPLAY"
      return 0
    fi
    if ! e2e_alive "$E2E_XVFB_PID" || (($(e2e_now_us) >= deadline)); then
      e2e_note "Xvfb did not start:"
      cat "$log" >&2
      return 1
    fi
    sleep 0.05
  done
}

# Starts a private session bus whose socket lives in the private directory.
# Services it activates inherit DISPLAY and the private home.
e2e_start_bus() {
  local out
  out=$(dbus-daemon --session --fork --nopidfile --address="unix:path=$E2E_ROOT/bus" \
    --print-address=1 --print-pid=1 </dev/null) || {
    e2e_note "dbus-daemon did not start"
    return 1
  }
  local lines
  mapfile -t lines <<<"$out"
  export DBUS_SESSION_BUS_ADDRESS=${lines[0]}
  E2E_BUS_PID=${lines[1]}
  e2e_track "$E2E_BUS_PID"
  e2e_note "session bus pid $E2E_BUS_PID at $DBUS_SESSION_BUS_ADDRESS"
}

# e2e_start_app <log-name> <binary> [args...]: starts the app in the
# background with its debug lines on. Both streams go to one log,
# <out>/<test>-<log-name>.log: GLib writes debug lines to stdout unless the
# program routes them to stderr.
e2e_start_app() {
  local name=$1
  shift
  E2E_APP_LOG=$E2E_OUT/$E2E_NAME-$name.log
  G_MESSAGES_DEBUG=Brevalo "$@" </dev/null >"$E2E_APP_LOG" 2>&1 &
  E2E_APP_PID=$!
  e2e_track "$E2E_APP_PID"
  e2e_note "started $* (pid $E2E_APP_PID, log $E2E_APP_LOG)"
}

# wait_for_log <extended-regex> <deadline-seconds> [file]: polls the file
# (the current app's log by default) until a line matches. Gives up early when
# the app has exited without writing it.
wait_for_log() {
  local re=$1 secs=$2 file=${3:-$E2E_APP_LOG}
  local deadline=$(($(e2e_now_us) + secs * 1000000))
  while :; do
    grep -Eq -- "$re" "$file" 2>/dev/null && return 0
    if [[ -n $E2E_APP_PID ]] && ! e2e_alive "$E2E_APP_PID"; then
      grep -Eq -- "$re" "$file" 2>/dev/null && return 0
      e2e_note "app exited before /$re/ appeared; last lines of $file:"
      tail -n 30 "$file" >&2 2>/dev/null
      return 1
    fi
    if (($(e2e_now_us) >= deadline)); then
      e2e_note "no /$re/ within ${secs}s; last lines of $file:"
      tail -n 30 "$file" >&2 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
}

# screenshot <name>: the whole screen as <out>/<name>.png.
screenshot() {
  import -display "$DISPLAY" -window root "$E2E_OUT/$1.png" </dev/null
}

# wait_for_painted <deadline-seconds>: polls the screen until the band where
# the page's content sits (below any toolbar) shows more than a flat colour:
# a load can finish before the first frame is drawn.
wait_for_painted() {
  local secs=$1 colours
  local deadline=$(($(e2e_now_us) + secs * 1000000))
  while :; do
    colours=$(import -display "$DISPLAY" -window root -crop 1280x300+0+350 +repage \
      miff:- 2>/dev/null </dev/null | identify -format '%k' - 2>/dev/null)
    [[ $colours =~ ^[0-9]+$ ]] && ((colours > 32)) && return 0
    (($(e2e_now_us) < deadline)) || return 1
    sleep 0.1
  done
}

# window_exists <title>: a mapped window whose title is exactly <title>.
window_exists() {
  local escaped
  # shellcheck disable=SC2016  # a sed bracket expression, not an expansion
  escaped=$(printf '%s' "$1" | sed 's/[][\\.*^$(){}?+|]/\\&/g')
  xdotool search --onlyvisible --name "^${escaped}\$" </dev/null >/dev/null 2>&1
}

# e2e_wait_exit <pid> <deadline-seconds>: waits for a child of this shell to
# exit and puts its status in E2E_STATUS. Returns 1 when it is still running.
e2e_wait_exit() {
  local pid=$1 secs=$2
  local deadline=$(($(e2e_now_us) + secs * 1000000))
  while e2e_alive "$pid"; do
    (($(e2e_now_us) < deadline)) || return 1
    sleep 0.05
  done
  E2E_STATUS=0
  wait "$pid" 2>/dev/null || E2E_STATUS=$?
  return 0
}

# e2e_run <deadline-seconds> <stdout-file> <stderr-file> <command...>: runs a
# command to completion; E2E_STATUS is its exit status, or 124 when it ran past
# the deadline (it is then ended).
e2e_run() {
  local secs=$1 out=$2 err=$3
  shift 3
  "$@" </dev/null >"$out" 2>"$err" &
  local pid=$!
  e2e_track "$pid"
  if ! e2e_wait_exit "$pid" "$secs"; then
    e2e_kill_tree "$pid" 2
    wait "$pid" 2>/dev/null || true
    E2E_STATUS=124
  fi
}

# Action names the running app exports on the bus (one a line).
e2e_app_actions() {
  gdbus call --session --timeout 10 --dest "$1" --object-path "$2" \
    --method org.gtk.Actions.List </dev/null 2>/dev/null |
    grep -o "'[^']*'" | tr -d "'"
}

# e2e_quit_app <app-id>: asks the current app to quit through its own "quit"
# action; when it exports none, presses Ctrl+Q in its window instead.
# Prints the way it used.
e2e_quit_app() {
  local id=$1 path
  path=/${id//./\/}
  if e2e_app_actions "$id" "$path" | grep -qx quit; then
    gdbus call --session --timeout 10 --dest "$id" --object-path "$path" \
      --method org.gtk.Actions.Activate "'quit'" "@av []" "@a{sv} {}" </dev/null >/dev/null
    echo "quit action"
  else
    local wid
    wid=$(xdotool search --onlyvisible --name '^Brevalo$' </dev/null | head -n 1)
    [[ -n $wid ]] || return 1
    xdotool windowfocus "$wid" </dev/null
    xdotool key --clearmodifiers ctrl+q </dev/null
    echo "Ctrl+Q"
  fi
}

# poll <deadline-seconds> <command...>: true once the command succeeds.
poll() {
  local secs=$1
  shift
  local deadline=$(($(e2e_now_us) + secs * 1000000))
  until "$@"; do
    (($(e2e_now_us) < deadline)) || return 1
    sleep 0.1
  done
}

# --- The demo service --------------------------------------------------------
DEMO_BIN=""       # set by the test (usually next to the app: build/demo/brevalo-demo)
DEMO_PID=""
DEMO_LOG=""
DEMO_PORT=""      # kept across restarts so the app's origin stays the same
DEMO_STATE=""     # --state file: tokens and sessions survive a restart
ORIGIN=""
CERT=""

# e2e_start_demo: starts the demo service on loopback (a free port the first
# time, the same port afterwards) with its state in the private directory,
# and waits until it accepts requests. Sets ORIGIN and CERT.
e2e_start_demo() {
  [[ -x $DEMO_BIN ]] || {
    e2e_note "no demo service at '$DEMO_BIN'"
    return 1
  }
  DEMO_STATE=$E2E_ROOT/demo-state.json
  DEMO_LOG=$E2E_OUT/$E2E_NAME-demo.log
  local portfile=$E2E_ROOT/demo-port
  rm -f "$portfile"
  [[ -n $DEMO_PORT ]] || : >"$DEMO_LOG"
  "$DEMO_BIN" --port "${DEMO_PORT:-0}" --cert-dir "$E2E_ROOT/cert" --port-file "$portfile" \
    --state "$DEMO_STATE" </dev/null >>"$DEMO_LOG" 2>&1 &
  DEMO_PID=$!
  e2e_track "$DEMO_PID"
  # Up once the port is written; a demo that died is not waited for.
  demo_up() { [[ -s $portfile ]] || ! e2e_alive "$DEMO_PID"; }
  if ! poll 30 demo_up || [[ ! -s $portfile ]]; then
    e2e_note "the demo service did not start:"
    tail -n 20 "$DEMO_LOG" >&2
    return 1
  fi
  DEMO_PORT=$(<"$portfile")
  ORIGIN=https://127.0.0.1:$DEMO_PORT
  CERT=$E2E_ROOT/cert/cert.pem
  e2e_note "demo service pid $DEMO_PID at $ORIGIN"
}

# e2e_stop_demo: ends the demo service (its state file stays).
e2e_stop_demo() {
  [[ -n $DEMO_PID ]] || return 0
  e2e_kill_tree "$DEMO_PID" 5
  wait "$DEMO_PID" 2>/dev/null || true
  DEMO_PID=""
}

# dcurl [curl args...]: curl that trusts the demo's certificate.
dcurl() { curl -sS --max-time 20 --cacert "$CERT" "$@"; }

# demo_requests [jq-filter]: the demo's request log, filtered by jq
# (for example '[.requests[] | select(.path == "/api/ios/session/resume")] | length').
demo_requests() { dcurl "$ORIGIN/_demo/requests" | jq -c "${1:-.}"; }

# e2e_app_env: points the app at the demo service and trusts its certificate.
e2e_app_env() {
  export BREVALO_SERVICE_ORIGIN=$ORIGIN BREVALO_EXTRA_CERTIFICATE=$CERT
  export BREVALO_PAYMENT_HOSTS=${BREVALO_PAYMENT_HOSTS:-localhost}
}

# --- The keyring -------------------------------------------------------------
# e2e_start_keyring: an unlocked gnome-keyring on the private bus.
e2e_start_keyring() {
  local out
  out=$(echo "" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null) || {
    e2e_note "gnome-keyring-daemon did not start"
    return 1
  }
  eval "$out"
  export GNOME_KEYRING_CONTROL
  gdbus wait --session --timeout 20 org.freedesktop.secrets </dev/null || {
    e2e_note "no Secret Service on the private bus"
    return 1
  }
}

# keyring_item: the saved-sessions item's secret ("" when there is none).
keyring_item() {
  secret-tool lookup service com.brevalo.mac.sessions account services </dev/null 2>/dev/null
}

# keyring_store <json>: replaces the saved-sessions item.
keyring_store() {
  printf '%s' "$1" | secret-tool store --label "Brevalo oturumları" \
    service com.brevalo.mac.sessions account services
}

# The app's preferences file.
e2e_prefs_file() { printf '%s\n' "$XDG_CONFIG_HOME/brevalo/preferences.json"; }

# --- Notifications -----------------------------------------------------------
# e2e_start_dunst: dunst owns org.freedesktop.Notifications on the private bus
# and keeps every notification shown until it is acted on.
e2e_start_dunst() {
  local rc=$E2E_ROOT/dunstrc
  cat >"$rc" <<'RC'
[global]
    follow = none
    idle_threshold = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
RC
  dunst -config "$rc" </dev/null >"$E2E_OUT/$E2E_NAME-dunst.log" 2>&1 &
  e2e_track $!
  gdbus wait --session --timeout 20 org.freedesktop.Notifications </dev/null || {
    e2e_note "dunst did not take org.freedesktop.Notifications"
    return 1
  }
}

# Prints the summary and exits 1 when any check failed.
e2e_finish() {
  if ((E2E_FAILURES)); then
    printf 'FAIL: %s: %d check(s) failed; logs in %s\n' "$E2E_NAME" "$E2E_FAILURES" "$E2E_OUT"
    exit 1
  fi
  printf 'PASS: %s\n' "$E2E_NAME"
  exit 0
}
