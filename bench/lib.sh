# shellcheck shell=bash
# shellcheck disable=SC2034  # globals here are read by the tests that source it
# Shared helpers for the benchmarks that run the real app (startup.sh,
# service_page.sh, soak.sh); the e2e tests have the same in Python
# (tests/e2e/harness.py).
#
# A benchmark sources this file and calls `e2e_begin "$@"` with its own arguments
# (or `e2e_init <output-dir>`). That creates a private home (with its own XDG
# directories), starts an X server and a session bus of its own, and installs
# a trap that ends every process the helpers started - by pid, together with
# their descendants - and removes the private home, whether the test passes,
# fails or is interrupted.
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
BIN=""             # the app under test (e2e_begin sets it)

STEP=45            # seconds a test waits for one step: a page, a dialog, a request

e2e_note() { printf '[%s] %s\n' "$E2E_NAME" "$*" >&2; }
pass() { printf 'PASS: %s\n' "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*"
  E2E_FAILURES=$((E2E_FAILURES + 1))
}
# e2e_abort <message>: a failure the test cannot go on after.
e2e_abort() {
  fail "$*"
  exit 1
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
    [[ $ppid =~ ^[0-9]+$ ]] && children[$ppid]+="$pid "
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

# e2e_kill_app: the app (E2E_APP_PID) ends as in a crash, with SIGKILL; its
# web and network processes, orphaned, are ended after it. Clears E2E_APP_PID.
e2e_kill_app() {
  local pids pid
  mapfile -t pids < <(e2e_tree "$E2E_APP_PID")
  kill -KILL "$E2E_APP_PID"
  e2e_wait_exit "$E2E_APP_PID" 10
  for pid in "${pids[@]:1}"; do e2e_kill_tree "$pid" 5; done
  E2E_APP_PID=""
}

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

# e2e_begin [--without-demo] <path-to-brevalo> <output-dir>: how a test starts,
# given its own arguments. Sets BIN to the app's absolute path and DEMO_BIN to
# the demo service built next to it (<dir>/demo/brevalo-demo), checks that
# both are executables (only the app with --without-demo), then calls e2e_init.
e2e_begin() {
  local with_demo=1 exe
  if [[ ${1:-} == --without-demo ]]; then
    with_demo=0
    shift
  fi
  if [[ $# -ne 2 ]]; then
    echo "usage: $0 <path-to-brevalo> <output-dir>" >&2
    exit 2
  fi
  BIN=$(realpath -m -- "$1")
  DEMO_BIN=$(dirname "$BIN")/demo/brevalo-demo
  local needed=("$BIN")
  ((with_demo)) && needed+=("$DEMO_BIN")
  for exe in "${needed[@]}"; do
    [[ -x $exe ]] || e2e_abort "no executable at $exe"
  done
  e2e_init "$2" || e2e_abort "could not start Xvfb and a session bus"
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

# wait_for_page <url> [deadline-seconds]: waits for the app to log that the
# page at <url> (or one whose address starts with it) finished loading.
wait_for_page() { wait_for_log "page finished: ${1//[?.]/\\&}" "${2:-$STEP}"; }

# wait_for_home [deadline-seconds]: waits for the bundled home page to finish loading.
# shellcheck disable=SC2120  # the deadline is optional
wait_for_home() { wait_for_log 'page finished: file:///.*/home\.html' "${1:-$STEP}"; }

# page_loads <url>: how many times a page whose address holds <url> finished
# loading in the current app's log.
page_loads() { grep -cF -- "page finished: $1" "$E2E_APP_LOG" 2>/dev/null; }
page_loads_at_least() { (($(page_loads "$1") >= $2)); }

# The X windows of the app: the main window's id; how many windows are
# mapped, and whether that is more than (or at most) <n>; the newest mapped
# window other than the given one (a dialog).
main_window() { xdotool search --onlyvisible --name '^Brevalo$' </dev/null 2>/dev/null | head -n 1; }
visible_windows() { xdotool search --onlyvisible --name '' </dev/null 2>/dev/null | wc -l; }
more_windows() { (($(visible_windows) > $1)); }
no_more_windows() { (($(visible_windows) <= $1)); }
newest_window_but() { xdotool search --onlyvisible --name '' </dev/null 2>/dev/null | grep -vx "$1" | tail -n 1; }

# focus_window <id>: gives the window the X input focus (and waits for it to
# have it, where the server says so).
focus_window() {
  xdotool windowfocus --sync "$1" </dev/null 2>/dev/null || xdotool windowfocus "$1" </dev/null
}

# click_in <window> <x> <y>: focuses the window and clicks at that point of it.
click_in() {
  xdotool windowfocus "$1" </dev/null
  xdotool mousemove --window "$1" "$2" "$3" click 1 </dev/null
}

# press <key>: focuses the test's main window (WIN) and presses the key there.
press() {
  focus_window "$WIN"
  xdotool key --clearmodifiers "$1" </dev/null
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
DEMO_BIN=""       # e2e_begin sets it: next to the app, <dir>/demo/brevalo-demo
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
  # shellcheck disable=SC2317  # called through poll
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

# requests_to <path>: the logged requests to that path, as a JSON array.
requests_to() { demo_requests "[.requests[] | select(.path == \"$1\")]"; }
# count_to <path>: how many requests to that path the demo has logged.
count_to() { demo_requests "[.requests[] | select(.path == \"$1\")] | length"; }
demo_clear_requests() { dcurl -o /dev/null -X POST "$ORIGIN/_demo/requests/clear"; }

# demo_post <control-path> <json>: a POST to the demo's control API, /_demo/<control-path>.
demo_post() { dcurl -o /dev/null -H 'Content-Type: application/json' -d "$2" "$ORIGIN/_demo/$1"; }

# reports: the queries the demo's pages sent to /rapor, one a line.
reports() { dcurl "$ORIGIN/_demo/requests" | jq -r '.requests[] | select(.path == "/rapor") | .query'; }
# reported <query>: a page has sent /rapor?<query>.
reported() { reports | grep -Fxq -- "$1"; }

# demo_token_revoked <token>: the demo lists the token as revoked.
demo_token_revoked() {
  dcurl "$ORIGIN/_demo/tokens" | jq -e --arg t "$1" 'any(.tokens[]; .token == $t and .revoked)' >/dev/null
}

# demo_customer_token <service> <installation-id> [e-mail]: signs the customer
# in on the demo's web page (password demo1234) and exchanges that web sign-in
# for a saved-session token of <service>, as the app does; prints the token.
demo_customer_token() {
  local service=$1 installation=$2 email=${3:-musteri@ornek.com} jar=$E2E_ROOT/cookies token
  dcurl -c "$jar" -o /dev/null --data-urlencode "email=$email" --data-urlencode password=demo1234 \
    "$ORIGIN/musteri-giris?service=$service&app=ios"
  token=$(dcurl -b "$jar" -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
    -d "$(jq -cn --arg i "$installation" --arg s "$service" --arg w "$ORIGIN/musteri-hesabim?service=$service" \
      '{installation_id: $i, service: $s, workspace: $w}')" \
    "$ORIGIN/api/ios/session/exchange" | jq -r .token)
  [[ -n $token && $token != null ]] || {
    e2e_note "no $service token from the demo"
    return 1
  }
  printf '%s\n' "$token"
}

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

# saved_sessions: the keyring item as JSON ({} when there is none).
saved_sessions() {
  local item
  item=$(keyring_item)
  if [[ -n $item ]]; then printf '%s\n' "$item"; else echo '{}'; fi
}

# The app's preferences file.
e2e_prefs_file() { printf '%s\n' "$XDG_CONFIG_HOME/brevalo/preferences.json"; }

# pref [jq-options] <filter>: a value from the preferences file; strings raw,
# anything else as compact JSON ("null" when the file is missing or unreadable).
pref() { jq -cr "$@" "$(e2e_prefs_file)" 2>/dev/null || echo null; }

# e2e_write_prefs <service> <installation-id>: the preferences an earlier run
# leaves: that service chosen, that installation id.
e2e_write_prefs() {
  mkdir -p "$(dirname "$(e2e_prefs_file)")"
  printf '{"selectedService":"%s","installationID":"%s"}\n' "$1" "$2" >"$(e2e_prefs_file)"
}

# e2e_saved_customer_session <service> <installation-id> [e-mail]: what a
# customer's earlier sign-in leaves behind: a token from the demo saved in the
# keyring as {<service>: {token, workspace}}, and the preferences choosing
# that service. Sets TOKEN and WORKSPACE. Needs the demo and the keyring.
e2e_saved_customer_session() {
  WORKSPACE="$ORIGIN/musteri-hesabim?service=$1"
  TOKEN=$(demo_customer_token "$@") || return 1
  keyring_store "$(jq -cn --arg s "$1" --arg t "$TOKEN" --arg w "$WORKSPACE" \
    '{($s): {token: $t, workspace: $w}}')" || return 1
  e2e_write_prefs "$1" "$2"
}

# e2e_saved_staff_session <service> <business> <user-id> <installation-id>:
# what a staff member's earlier sign-in leaves behind: signed in through the
# demo's login API (password demo1234) and its one-time link, that web
# sign-in exchanged for a saved-session token of <service> as the app does,
# saved in the keyring as {<service>: {token, workspace}}, and the
# preferences choosing that service. Sets TOKEN and WORKSPACE. Needs the demo
# and the keyring.
e2e_saved_staff_session() {
  local service=$1 business=$2 user=$3 installation=$4 jar=$E2E_ROOT/staff-cookies link answer
  link=$(dcurl -H 'Content-Type: application/json' \
    -d "$(jq -cn --arg b "$business" --arg u "$user" '{customer_id: $b, user_id: $u, password: "demo1234"}')" \
    "$ORIGIN/api/auth/login" | jq -r '.redirect // ""')
  [[ $link == /oturum/* ]] || {
    e2e_note "the demo did not sign in user $user of business $business"
    return 1
  }
  WORKSPACE=$(dcurl -c "$jar" -o /dev/null -w '%{redirect_url}' "$ORIGIN$link")
  answer=$(dcurl -b "$jar" -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
    -d "$(jq -cn --arg i "$installation" --arg s "$service" --arg w "$WORKSPACE" \
      '{installation_id: $i, service: $s, workspace: $w}')" \
    "$ORIGIN/api/ios/session/exchange")
  TOKEN=$(jq -r '.token // ""' <<<"$answer")
  WORKSPACE=$(jq -r '.workspace // ""' <<<"$answer")
  [[ -n $TOKEN && -n $WORKSPACE ]] || {
    e2e_note "no $service token from the demo: $answer"
    return 1
  }
  keyring_store "$(jq -cn --arg s "$service" --arg t "$TOKEN" --arg w "$WORKSPACE" \
    '{($s): {token: $t, workspace: $w}}')" || return 1
  e2e_write_prefs "$service" "$installation"
}

# e2e_resumed_workspace: the app just started on a saved customer session
# opens WORKSPACE (the test stops when it does not); a click on an empty spot
# low in the page then gives the web view the keyboard. Sets WIN.
e2e_resumed_workspace() {
  wait_for_page "$WORKSPACE" || e2e_abort "the saved workspace did not load"
  pass "the saved session resumed into the workspace"
  wait_for_painted "$STEP" || true
  WIN=$(main_window)
  click_in "$WIN" 400 560
}

# --- What a running app writes and sends -------------------------------------
# e2e_watch_dir <dir> <out-file>: records every file written, created or
# renamed into <dir> as it happens, one line per event ("close_write NAME
# TIME", "moved_to NAME TIME", "create NAME TIME"; TIME in seconds since the
# epoch), until the test ends. <dir> must exist.
e2e_watch_dir() {
  /usr/bin/python3 -u - "$1" >"$2" 2>&1 <<'PY' &
import ctypes, os, struct, sys, time
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_CLOEXEC)
events = {0x8: "close_write", 0x80: "moved_to", 0x100: "create"}
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), sum(events)) < 0:
    sys.exit("cannot watch %s: %s" % (sys.argv[1], os.strerror(ctypes.get_errno())))
print("watching", flush=True)
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        _, mask, _, size = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + size].rstrip(b"\0").decode(errors="replace")
        at += 16 + size
        for bit, label in events.items():
            if mask & bit:
                print(label, name, "%.3f" % time.time(), flush=True)
PY
  local pid=$!
  e2e_track "$pid"
  # shellcheck disable=SC2317  # called through poll
  watching() { grep -qx watching "$2" 2>/dev/null || ! e2e_alive "$pid"; }
  poll 20 watching "$1" "$2" && grep -qx watching "$2"
}

# e2e_bus_monitor <out-file>: records every message on the session bus, one
# line each in dbus-monitor's profile format (type, time, serial, sender,
# destination, path, interface, member), until the test ends.
e2e_bus_monitor() {
  stdbuf -oL dbus-monitor --session --profile >"$1" 2>&1 </dev/null &
  local pid=$!
  e2e_track "$pid"
  # shellcheck disable=SC2317  # called through poll
  monitoring() { grep -q '^#type' "$1" 2>/dev/null || ! e2e_alive "$pid"; }
  poll 20 monitoring "$1" && grep -q '^#type' "$1"
}

# e2e_bus_names_of <pid>: the unique bus names held by that process and its
# descendants, one a line.
e2e_bus_names_of() {
  local -A tree=()
  local pid name owner _
  while read -r pid; do tree[$pid]=1; done < <(e2e_tree "$1")
  busctl --address="$DBUS_SESSION_BUS_ADDRESS" list --unique --no-legend </dev/null 2>/dev/null |
    while read -r name owner _; do
      [[ -n ${tree[$owner]:-} ]] && printf '%s\n' "$name"
    done
}

# e2e_bus_messages <monitor-file> <after-line> <names...>: the messages after
# that line of the monitor's record that one of the names sent or received.
e2e_bus_messages() {
  local file=$1 after=$2
  shift 2
  tail -n +"$((after + 1))" "$file" | awk -F'\t' -v names="$*" '
    BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) ours[list[i]] = 1 }
    $1 !~ /^#/ && NF >= 4 && (($4 in ours) || ($5 in ours))'
}

# e2e_io <pid>: "<write_bytes> <syscw>" from /proc/<pid>/io: bytes the process
# caused to be written to storage, and its write system calls (files, sockets,
# pipes) so far.
e2e_io() {
  awk '$1 == "write_bytes:" { b = $2 } $1 == "syscw:" { c = $2 } END { print b + 0, c + 0 }' \
    "/proc/$1/io" 2>/dev/null || echo "0 0"
}

# --- Notifications -----------------------------------------------------------
# e2e_start_dunst: dunst owns org.freedesktop.Notifications on the private bus
# and keeps every notification shown until it is acted on.
E2E_DUNSTRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests" && pwd)/dunstrc
e2e_start_dunst() {
  local rc=$E2E_DUNSTRC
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
