#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# New notices reach a user whose window is in the background, with no push
# service on this desktop: with a saved customer session (esya) whose feed
# holds one notice, the app resumes into the workspace and the user switches
# to another program. The demo's feed grows by two: dunst shows exactly one
# notification, "Brevalo" / "2 yeni bildirim", with the app's sound, and the
# pending count on the session bus says 3. Ticks over a feed that does not
# change post nothing more. A click on the notification in dunst brings the
# window back, marks the three notices read and opens the workspace. With
# the window active on esya, the next new notice shows no notification.
#
# usage: bash test_journey_new_notices.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

e2e_begin "$@"
# shellcheck source-path=SCRIPTDIR source=journey_lib.sh
source "$HERE/journey_lib.sh"
e2e_start_demo || e2e_abort "the demo did not start"

jr_saved_esya_with_one_notice e2e-installation-new-notices

e2e_start_dunst || e2e_abort "dunst did not start"
# Every notification the app asks dunst to show, with its texts and hints.
NOTIFY_LOG=$E2E_OUT/$E2E_NAME-notify.log
stdbuf -oL dbus-monitor --session \
  "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$NOTIFY_LOG" 2>&1 </dev/null &
e2e_track $!
monitoring() { [[ -s $NOTIFY_LOG ]]; }
poll "$STEP" monitoring || e2e_abort "dbus-monitor did not start"
notifies() { grep -c 'member=Notify' "$NOTIFY_LOG"; }

displayed() { dunstctl count displayed 2>/dev/null; }
counted() { [[ $(pref .diagnostic_notification_count.count) == "$1" ]]; }
pending_on_bus() {
  gdbus call --session --dest com.brevalo.Brevalo --object-path /com/brevalo/Brevalo \
    --method org.freedesktop.DBus.Properties.GetAll com.brevalo.Brevalo.Notices </dev/null 2>&1
}

e2e_app_env
e2e_start_app run "$BIN"
if wait_for_page "$WORKSPACE" && wait_for_painted "$STEP" && poll "$STEP" counted 1; then
  pass "esya resumes into its workspace and counts its one notice"
else
  fail "the esya workspace did not load or did not count 1"
  exit 1
fi
if [[ $(notifies) == 0 ]]; then
  pass "the notice the feed held at launch is not announced"
else
  fail "$(notifies) notification(s) posted at launch"
fi
jr_find_window "$STEP" || e2e_abort "no main window"

# --- In the background, the feed grows by two ----------------------------------------
jr_focus_away || e2e_abort "cannot move the focus away from the window"
demo_post feed/add "$(jq -cn --arg f "$FEED_ESYA" '{feed: $f, count: 2}')"
shown_one() { [[ $(displayed) == 1 ]]; }
if poll "$STEP" counted 3 && poll "$STEP" shown_one; then
  pass "the two new notices are counted and dunst shows one notification"
else
  fail "count $(pref .diagnostic_notification_count.count), dunst shows $(displayed)"
fi
# The summary and the body: the third and fourth text of the call (after the
# application's name and icon).
texts() {
  awk '/member=Notify/ { n = 0; next } /^   string / && ++n >= 3 && n <= 4 { sub(/^   string /, ""); print }' \
    "$NOTIFY_LOG" | paste -sd '|'
}
if [[ $(notifies) == 1 && $(texts) == '"Brevalo"|"2 yeni bildirim"' ]]; then
  pass "exactly one notification, \"Brevalo\" / \"2 yeni bildirim\""
else
  fail "$(notifies) Notify call(s), texts $(texts); see $NOTIFY_LOG"
fi
if grep -A1 'string "sound-file"' "$NOTIFY_LOG" | grep -q 'kestrin_standard\.wav"'; then
  pass "the notification plays the app's sound"
else
  fail "no sound-file hint with the app's sound; see $NOTIFY_LOG"
fi
delivered_esya() { [[ $(pref -c .diagnostic_delivered) == '[{"has_sound":true,"service":"esya"}]' ]]; }
if poll "$STEP" delivered_esya; then
  pass "the app lists the notification under esya, with its sound"
else
  fail "delivered snapshot: $(pref -c .diagnostic_delivered)"
fi
if [[ $(pending_on_bus) == "({'Count': <3>, 'Service': <'esya'>, 'Visible': <true>},)" ]]; then
  pass "the session bus offers the count 3 of esya"
else
  fail "the pending count on the bus: $(pending_on_bus)"
fi
screenshot journey-new-notices-shown

# --- A feed that does not change: nothing more ------------------------------------------
POLLS=$(count_to "$FEED")
polled_thrice() { (($(count_to "$FEED") >= POLLS + 3)); }
if poll "$STEP" polled_thrice && [[ $(notifies) == 1 && $(displayed) == 1 ]]; then
  pass "ticks over an unchanged feed post nothing"
else
  fail "after more ticks: $(notifies) Notify call(s), dunst shows $(displayed)"
fi

# --- The click opens the notices -------------------------------------------------------
LOADS_BEFORE=$(page_loads "$WORKSPACE")
if dunstctl action 0 </dev/null; then
  pass "dunst clicked the notification"
else
  fail "dunstctl action 0 failed"
fi
jr_check_notices_opened "$LOADS_BEFORE"
none_shown() { [[ $(displayed) == 0 ]]; }
delivered_none() { [[ $(pref -c .diagnostic_delivered) == '[]' ]]; }
if poll "$STEP" none_shown && poll "$STEP" delivered_none; then
  pass "the notification is gone"
else
  fail "dunst shows $(displayed), delivered $(pref -c .diagnostic_delivered)"
fi
if poll "$STEP" counted 0; then
  pass "the notices read, the count is 0"
else
  fail "count $(pref .diagnostic_notification_count.count) after the mark-read"
fi

# --- With the window active on esya: no notification ----------------------------------------
jr_focus_back
jr_settle
demo_post feed/add "$(jq -cn --arg f "$FEED_ESYA" '{feed: $f, count: 1}')"
asked() { [[ $(pref .diagnostic_notification_received.service) == esya ]]; }
if poll "$STEP" counted 1 && poll "$STEP" asked; then
  pass "the new notice is counted, and the app was asked how to show its alert"
else
  fail "count $(pref .diagnostic_notification_count.count)," \
    "received $(pref -c .diagnostic_notification_received)"
fi
if [[ $(notifies) == 1 && $(displayed) == 0 ]]; then
  pass "with the window active on esya, no notification is shown"
else
  fail "$(notifies) Notify call(s), dunst shows $(displayed)"
fi
screenshot journey-new-notices-end

e2e_finish
