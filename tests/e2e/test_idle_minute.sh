#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# An app left alone for a minute, signed in as a customer on a feed that does
# not change, sends nothing but its feed requests: no D-Bus message sent or
# received, no line logged, no other request.
#
# The feed's count goes to the preferences file when it is first shown. After
# that each tick only moves the time of that record, which the app keeps in
# memory and writes at most once a minute: in the idle minute the file is
# written once at most, and nothing in it changes but the times of records.
# At the end the app quits through its own action and writes the record it
# kept; started again, it does the same when the session ends it with
# SIGTERM.
#
# It counts; it times nothing. The minute takes a minute of real time.
#
# usage: bash test_idle_minute.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
IDLE_SECONDS=60
FEED_PATH=/api/desktop/customer-notifications
e2e_begin "$@"
if ! e2e_start_demo || ! e2e_start_keyring || ! e2e_start_dunst; then
  e2e_abort "the demo service, the keyring or dunst did not start"
fi
e2e_saved_customer_session esya e2e-installation-idle || e2e_abort "no saved customer session"
demo_post feed "$(jq -cn --arg feed "$FEED_PATH?service=esya" '{feed: $feed,
  customer: "musteri@ornek.com", items: [{id: "idle-1", title: "Sipariş", body: "Hazır",
  created: "2026-01-01T10:00:00Z"}, {id: 2, title: "Sipariş", body: "Hazır",
  created: "2026-01-02T10:00:00Z"}]}')"

BUS_LOG=$E2E_OUT/$E2E_NAME-bus.tsv
WRITES_LOG=$E2E_OUT/$E2E_NAME-writes.log
e2e_bus_monitor "$BUS_LOG" || e2e_abort "dbus-monitor did not start"
e2e_watch_dir "$(dirname "$(e2e_prefs_file)")" "$WRITES_LOG" ||
  e2e_abort "cannot watch the preferences directory: $(cat "$WRITES_LOG")"

e2e_app_env
e2e_start_app run "$BIN"
wait_for_page "$WORKSPACE" || e2e_abort "the saved workspace did not load"
# The start's last records: the count shown, the notification permission
# answered, the push registration failed (this desktop has no push service).
started() {
  [[ $(pref '[.diagnostic_notification_count.count == 2, .diagnostic_notification_permission,
    .diagnostic_apns_failed] | all') == true ]]
}
if poll "$STEP" started; then
  pass "the feed's count 2 is shown and written"
else
  e2e_abort "the start did not finish: $(pref -c .)"
fi

# --- The idle minute -----------------------------------------------------------
# The preferences file with the time of every record left out.
untimed_prefs() { pref -S 'map_values(if type == "object" then del(.at) else . end)'; }
PREFS_BEFORE=$(untimed_prefs)
IO_BEFORE=$(e2e_io "$E2E_APP_PID")
demo_clear_requests
LOG_MARK=$(wc -l <"$E2E_APP_LOG")
BUS_MARK=$(wc -l <"$BUS_LOG")
WRITES_MARK=$(wc -l <"$WRITES_LOG")

sleep "$IDLE_SECONDS"

WRITES_END=$(wc -l <"$WRITES_LOG")
BUS_END=$(wc -l <"$BUS_LOG")
LOG_END=$(wc -l <"$E2E_APP_LOG")
read -r WRITE_BYTES SYSCW < <(e2e_io "$E2E_APP_PID")
FEED_REQUESTS=$(count_to "$FEED_PATH")
OTHER_REQUESTS=$(demo_requests "[.requests[] | select(.path != \"$FEED_PATH\")] | length")
e2e_alive "$E2E_APP_PID" || e2e_abort "the app ended during the idle minute"
read -r WRITE_BYTES_BEFORE SYSCW_BEFORE <<<"$IO_BEFORE"
# between <first> <last> <file>: lines first+1 to last of the file.
between() { awk -v first="$1" -v last="$2" 'NR > first && NR <= last' "$3"; }
FILE_EVENTS=$(between "$WRITES_MARK" "$WRITES_END" "$WRITES_LOG")
REWRITES=$(grep -c '^moved_to preferences\.json ' <<<"$FILE_EVENTS")
OTHER_FILES=$(grep -v ' \.\?preferences\.json\(\.[A-Za-z0-9]\{6\}\)\? ' <<<"$FILE_EVENTS")
mapfile -t APP_NAMES < <(e2e_bus_names_of "$E2E_APP_PID")
between "$BUS_MARK" "$BUS_END" "$BUS_LOG" >"$E2E_ROOT/idle-bus.tsv"
mapfile -t MESSAGES < <(e2e_bus_messages "$E2E_ROOT/idle-bus.tsv" 0 "${APP_NAMES[@]}")
LOG_LINES=$(between "$LOG_MARK" "$LOG_END" "$E2E_APP_LOG")
e2e_note "in the idle minute: $FEED_REQUESTS feed requests, $REWRITES rewrites of the preferences," \
  "$((WRITE_BYTES - WRITE_BYTES_BEFORE)) bytes written to storage," \
  "$((SYSCW - SYSCW_BEFORE)) write calls (sockets included)"

if ((${#APP_NAMES[@]} > 0)); then
  pass "the app is on the session bus as ${APP_NAMES[*]}"
else
  fail "the app holds no name on the session bus"
fi
if ((FEED_REQUESTS > 0)) && ((OTHER_REQUESTS == 0)); then
  pass "the app kept polling its feed ($FEED_REQUESTS requests) and sent nothing else"
else
  fail "$FEED_REQUESTS feed requests and $OTHER_REQUESTS others: $(demo_requests '[.requests[].path]')"
fi
if ((REWRITES <= 1)) && [[ -z $OTHER_FILES && $(untimed_prefs) == "$PREFS_BEFORE" ]]; then
  pass "the preferences file was written $REWRITES time(s), with nothing changed but times"
else
  fail "in the preferences directory: $(tr '\n' ' ' <<<"$FILE_EVENTS")"
  fail "preferences apart from times, before: $PREFS_BEFORE; after: $(untimed_prefs)"
fi
if ((${#MESSAGES[@]} == 0)); then
  pass "no D-Bus message went to or came from the app"
else
  fail "${#MESSAGES[@]} D-Bus messages of the app, first: ${MESSAGES[0]}"
fi
if [[ -z $LOG_LINES ]]; then
  pass "the app logged nothing"
else
  fail "the app logged: $(head -n 3 <<<"$LOG_LINES" | tr '\n' ' ')"
fi

# --- Quitting writes the record kept in memory ----------------------------------
# One more tick moves the record's time in memory (by 2.5 s: to a later second).
AT_ON_DISK=$(pref .diagnostic_notification_count.at)
polled_again() { (($(count_to "$FEED_PATH") > FEED_REQUESTS)); }
poll "$STEP" polled_again || fail "no feed request after the idle minute"
e2e_quit_app "$APP_ID" >/dev/null || fail "could not ask the app to quit"
e2e_wait_exit "$E2E_APP_PID" "$STEP" || e2e_abort "the app did not quit"
AT_AFTER=$(pref .diagnostic_notification_count.at)
if [[ $E2E_STATUS == 0 && $(untimed_prefs) == "$PREFS_BEFORE" && $AT_AFTER > $AT_ON_DISK ]]; then
  pass "quitting wrote the count's record with its latest time ($AT_ON_DISK on disk before, then $AT_AFTER)"
else
  fail "after quitting (status $E2E_STATUS): count record $(pref -c .diagnostic_notification_count), was at $AT_ON_DISK"
fi

# --- So does the end of the session (SIGTERM) --------------------------------------
e2e_start_app run "$BIN"
wait_for_page "$WORKSPACE" || e2e_abort "the saved workspace did not load again"
poll "$STEP" started || e2e_abort "the second start did not finish: $(pref -c .)"
AT_ON_DISK=$(pref .diagnostic_notification_count.at)
TICKS_FROM=$(count_to "$FEED_PATH")
two_more_ticks() { (($(count_to "$FEED_PATH") >= TICKS_FROM + 2)); }
poll "$STEP" two_more_ticks || fail "no feed requests after the second start"
kill -TERM "$E2E_APP_PID"
e2e_wait_exit "$E2E_APP_PID" "$STEP" || e2e_abort "the app did not end on SIGTERM"
AT_AFTER=$(pref .diagnostic_notification_count.at)
if [[ $E2E_STATUS == 0 && $AT_AFTER > $AT_ON_DISK ]]; then
  pass "SIGTERM ended the app normally and wrote the count's latest time ($AT_ON_DISK, then $AT_AFTER)"
else
  fail "after SIGTERM (status $E2E_STATUS): count record $(pref -c .diagnostic_notification_count), was at $AT_ON_DISK"
fi

e2e_finish
