#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# Notifications outlive the run that posted them: with a saved customer
# session (esya), the app posts two test notifications, shown by dunst, and
# is killed outright. Started again, it still lists both as shown, and the
# logout takes both off the screen.
#
# dunst sends a click's ActionInvoked signal only to the connection that
# posted the notification, which died with the first run, so a click is not
# part of this journey; test_journey_click_after_restart.sh clicks an earlier
# run's notification through a server that broadcasts as GNOME Shell does.
#
# usage: bash test_journey_notification_restart.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
e2e_begin "$@"
e2e_start_demo || e2e_abort "the demo did not start"

INSTALLATION=e2e-installation-notification-restart
TOKEN=$(demo_customer_token esya "$INSTALLATION") || e2e_abort "no esya token from the demo"
e2e_start_keyring || e2e_abort "no keyring"
keyring_store "$(jq -cn --arg e "$TOKEN" --arg o "$ORIGIN" \
  '{esya: {token: $e, workspace: "\($o)/musteri-hesabim?service=esya"}}')"
e2e_write_prefs esya "$INSTALLATION"
e2e_start_dunst || e2e_abort "dunst did not start"
e2e_app_env
# No feed items: the notices button stays hidden throughout.
demo_post feed '{"feed":"/api/desktop/customer-notifications?service=esya","items":[]}'

WORKSPACE="$ORIGIN/musteri-hesabim?service=esya"
displayed() { dunstctl count displayed 2>/dev/null; }
delivered_is() { [[ $(pref -c '.diagnostic_delivered') == "$1" ]]; }
ESYA='{"has_sound":true,"service":"esya"}'

# --- First run: two notifications, then the app is killed ---------------------------
e2e_start_app first "$BIN"
if wait_for_page "$WORKSPACE" && wait_for_painted "$STEP"; then
  pass "the first run resumes esya into its workspace"
else
  fail "the esya workspace did not load"
  exit 1
fi
shown_one() { [[ $(displayed) == 1 ]]; }
shown_two() { [[ $(displayed) == 2 ]]; }
gapplication action "$APP_ID" test-notification </dev/null
poll "$STEP" shown_one >/dev/null
gapplication action "$APP_ID" test-notification </dev/null
if poll "$STEP" shown_two && poll "$STEP" delivered_is "[$ESYA,$ESYA]"; then
  pass "dunst shows both test notifications and the app lists both"
else
  fail "dunst shows $(displayed); delivered: $(pref -c .diagnostic_delivered)"
  exit 1
fi

e2e_kill_app
if [[ $(displayed) == 2 ]]; then
  pass "the notifications stay on screen after the app was killed"
else
  fail "dunst shows $(displayed) notification(s) after the kill"
fi

# --- Second run: the notifications of the first run are still ours --------------------
e2e_start_app second "$BIN"
if wait_for_page "$WORKSPACE" && wait_for_painted "$STEP"; then
  pass "the second run resumes esya into its workspace"
else
  fail "the esya workspace did not load in the second run"
  exit 1
fi
if poll "$STEP" delivered_is "[$ESYA,$ESYA]"; then
  pass "the second run lists the first run's notifications as shown"
else
  fail "delivered snapshot: $(pref -c .diagnostic_delivered)"
fi

# --- The logout takes the first run's notifications away -----------------------------
# "Çıkış yap" is the rightmost button of the toolbar (the notices button is
# hidden; dunst shows its notifications at the bottom of the screen).
WIN=$(main_window)
click_in "$WIN" 1208 71
# The question: a window of the app's own other than WIN (dunst's are visible too).
question() {
  xdotool search --onlyvisible --pid "$E2E_APP_PID" </dev/null 2>/dev/null | grep -vx "$WIN" | tail -n 1
}
dialog_open() { [[ -n $(question) ]]; }
if poll "$STEP" dialog_open; then
  xdotool windowfocus "$(question)" </dev/null
  xdotool key --clearmodifiers Return </dev/null
else
  fail "the logout button asked nothing"
fi
none_shown() { [[ $(displayed) == 0 ]]; }
if poll "$STEP" none_shown; then
  pass "the logout removed the first run's notifications from dunst"
else
  fail "dunst still shows $(displayed) notification(s) after the logout"
fi
if poll "$STEP" delivered_is "[]"; then
  pass "the app lists no notification after the logout"
else
  fail "delivered snapshot after the logout: $(pref -c .diagnostic_delivered)"
fi
screenshot journey-notification-restart-end

e2e_finish
