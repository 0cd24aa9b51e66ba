#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# A click on a notification of an earlier run opens its service: with a
# saved customer session (esya) whose feed holds one notice, the app resumes
# into the workspace and the user switches to another program. The feed
# grows by two and the app posts its new-notice alert. The app is killed
# outright and started again; then the user clicks the alert the first run
# posted. The second run brings the window back, marks the three notices read,
# opens the workspace and lists no notification any more.
#
# The notification server is tests/e2e/notification_server.py, which
# broadcasts a click's signals to every connection as GNOME Shell does (dunst
# sends them only to the connection that posted, which died with the first
# run).
#
# usage: bash test_journey_click_after_restart.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

e2e_begin "$@"
# shellcheck source-path=SCRIPTDIR source=journey_lib.sh
source "$HERE/journey_lib.sh"
e2e_start_demo || e2e_abort "the demo did not start"

jr_saved_esya_with_one_notice e2e-installation-click-after-restart

/usr/bin/python3 -u "$HERE/notification_server.py" >"$E2E_OUT/$E2E_NAME-server.log" 2>&1 </dev/null &
e2e_track $!
gdbus wait --session --timeout 20 org.freedesktop.Notifications </dev/null ||
  e2e_abort "the notification server did not take org.freedesktop.Notifications"
server() {
  gdbus call --session --dest org.freedesktop.Notifications \
    --object-path /com/brevalo/TestNotifications --method "com.brevalo.TestNotifications.$1" \
    "${@:2}" </dev/null 2>&1
}
# The ids of the notifications on screen, one per line.
shown_ids() { server Shown | grep -o 'uint32 [0-9]*' | cut -d' ' -f2; }
shown_count() { shown_ids | grep -c .; }
counted() { [[ $(pref .diagnostic_notification_count.count) == "$1" ]]; }
delivered_is() { [[ $(pref -c .diagnostic_delivered) == "$1" ]]; }
ESYA='[{"has_sound":true,"service":"esya"}]'

# --- First run: the new-notice alert, then the app is killed -------------------------
e2e_app_env
e2e_start_app first "$BIN"
if wait_for_page "$WORKSPACE" && wait_for_painted "$STEP" && poll "$STEP" counted 1; then
  pass "the first run resumes esya into its workspace and counts its one notice"
else
  fail "the esya workspace did not load or did not count 1"
  exit 1
fi
jr_find_window "$STEP" || e2e_abort "no main window"
jr_focus_away || e2e_abort "cannot move the focus away from the window"
demo_post feed/add "$(jq -cn --arg f "$FEED_ESYA" '{feed: $f, count: 2}')"
shown_one() { [[ $(shown_count) == 1 ]]; }
if poll "$STEP" shown_one && poll "$STEP" delivered_is "$ESYA"; then
  pass "the first run posts one alert for the two new notices: $(server Shown)"
else
  fail "the server shows $(server Shown); delivered $(pref -c .diagnostic_delivered)"
  exit 1
fi
ALERT=$(shown_ids)

e2e_kill_app

# --- Second run: the first run's alert is still the app's ----------------------------
POLLS=$(count_to "$FEED")
e2e_start_app second "$BIN"
# Two feed requests of this run: the first one's answer has been taken in
# (one request at a time), so the app knows the three notices.
polled_twice() { (($(count_to "$FEED") >= POLLS + 2)); }
if wait_for_page "$WORKSPACE" && wait_for_painted "$STEP" && poll "$STEP" polled_twice; then
  pass "the second run resumes esya and reads its feed"
else
  fail "the second run did not load the workspace or read the feed"
  exit 1
fi
if delivered_is "$ESYA" && [[ $(shown_ids) == "$ALERT" ]]; then
  pass "the second run lists the first run's alert as shown"
else
  fail "delivered $(pref -c .diagnostic_delivered); the server shows $(server Shown)"
fi
jr_find_window "$STEP" || e2e_abort "no main window in the second run"
jr_focus_away || e2e_abort "cannot move the focus away from the window"

# --- The click on the first run's alert --------------------------------------------------
LOADS_BEFORE=$(page_loads "$WORKSPACE")
if [[ $(server Click "$ALERT") == "(true,)" ]]; then
  pass "the user clicks the first run's alert"
else
  fail "the server could not click notification $ALERT"
fi
jr_check_notices_opened "$LOADS_BEFORE"
focused() { [[ $(xdotool getwindowfocus </dev/null 2>/dev/null) == "$JR_WIN" ]]; }
if poll "$STEP" focused; then
  pass "the click brings the main window back (it has the input focus)"
else
  fail "the input focus is on $(xdotool getwindowfocus </dev/null 2>&1), not on the main window $JR_WIN"
fi
none_shown() { [[ $(shown_count) == 0 ]]; }
if poll "$STEP" none_shown && poll "$STEP" delivered_is "[]" && poll "$STEP" counted 0; then
  pass "no notification is shown or listed, and the count is 0"
else
  fail "the server shows $(server Shown); delivered $(pref -c .diagnostic_delivered);" \
    "count $(pref .diagnostic_notification_count.count)"
fi
screenshot journey-click-after-restart-end

e2e_finish
