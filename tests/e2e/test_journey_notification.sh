#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# A desktop notification opened from the notification server brings its
# service back: with two saved customer sessions (esya, evcil) and esya
# chosen, the app resumes esya; the test notification it posts on request is
# shown by dunst; the user walks away from the workspace to another page;
# a click on the notification in dunst resumes esya again with its own token
# (never evcil's), stores the choice and opens esya's workspace.
#
# The app offers no way from one saved service to another one except through
# a notification of that other service, and the test notification always
# names the service in use when it is posted; so the notification clicked
# here names the service the app is in.
#
# usage: bash test_journey_notification.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
e2e_begin "$@"
e2e_start_demo || e2e_abort "the demo did not start"

# --- Two saved customer sessions, esya chosen --------------------------------------
INSTALLATION=e2e-installation-notification
declare -A TOKEN
for key in esya evcil; do
  TOKEN[$key]=$(demo_customer_token "$key" "$INSTALLATION") || e2e_abort "no $key token from the demo"
done
e2e_start_keyring || e2e_abort "no keyring"
keyring_store "$(jq -cn --arg e "${TOKEN[esya]}" --arg v "${TOKEN[evcil]}" --arg o "$ORIGIN" \
  '{esya: {token: $e, workspace: "\($o)/musteri-hesabim?service=esya"},
    evcil: {token: $v, workspace: "\($o)/musteri-hesabim?service=evcil"}}')"
VAULT_BEFORE=$(keyring_item | jq -cS .)
e2e_write_prefs esya "$INSTALLATION"
demo_clear_requests

# --- dunst first, then the app -----------------------------------------------------
e2e_start_dunst || e2e_abort "dunst did not start"
e2e_app_env
e2e_start_app run "$BIN"
WORKSPACE="$ORIGIN/musteri-hesabim?service=esya"
# resumes_with <service>: how many resumes carried that service's token.
resumes_with() {
  demo_requests "[.requests[] | select(.path == \"/api/ios/session/resume\"
    and .headers.authorization == \"Bearer ${TOKEN[$1]}\")] | length"
}
if wait_for_page "$WORKSPACE" && wait_for_painted "$STEP"; then
  pass "the chosen service esya resumes into its workspace"
else
  fail "the esya workspace did not load"
  exit 1
fi
WIN=$(main_window)

# --- The test notification, shown by dunst -----------------------------------------
shown_by_dunst() { [[ $(dunstctl count displayed 2>/dev/null) == 1 ]]; }
if gapplication action "$APP_ID" test-notification </dev/null && poll "$STEP" shown_by_dunst; then
  pass "the test notification is shown by dunst"
else
  fail "dunst shows $(dunstctl count displayed 2>/dev/null) notification(s) after the test notification"
  exit 1
fi
posted() { [[ $(pref '.diagnostic_local_test | has("error")') == true ]]; }
if poll "$STEP" posted && [[ $(pref .diagnostic_local_test.error) == "" ]]; then
  pass "the app recorded the test notification as delivered without an error"
else
  fail "local_test record: $(pref -c .diagnostic_local_test)"
fi
delivered_esya() {
  [[ $(pref -c '.diagnostic_delivered') == '[{"has_sound":true,"service":"esya"}]' ]]
}
if poll "$STEP" delivered_esya; then
  pass "the app keeps the shown notification under the service esya"
else
  fail "delivered snapshot: $(pref -c .diagnostic_delivered)"
fi
screenshot journey-notification-shown

# --- The user walks away from the workspace ----------------------------------------
TOOLS="$ORIGIN/musteri-destek/araclar?service=esya"
click_in "$WIN" 400 560
xdotool key --clearmodifiers a </dev/null
if wait_for_page "$TOOLS"; then
  pass "the user left the workspace for the tools page"
else
  fail "the tools page did not load"
fi
RESUMES_BEFORE=$(resumes_with esya)
LOADS_BEFORE=$(page_loads "$WORKSPACE")

# --- A click on the notification in dunst ------------------------------------------
if dunstctl action 0 </dev/null; then
  pass "dunst clicked the notification"
else
  fail "dunstctl action 0 failed"
fi
opened() { [[ $(pref .diagnostic_notification_open.service) == esya ]]; }
if poll "$STEP" opened; then
  pass "the app received the click on the esya notification"
else
  fail "no notification_open record: $(pref -c .diagnostic_notification_open)"
fi
resumed_again() { (($(resumes_with esya) > RESUMES_BEFORE)); }
if poll "$STEP" resumed_again; then
  pass "the click resumes esya with its own token"
else
  fail "no resume with the esya token after the click"
fi
reloaded() { (($(page_loads "$WORKSPACE") > LOADS_BEFORE)); }
if poll "$STEP" reloaded && wait_for_painted "$STEP"; then
  pass "esya's workspace is open again"
else
  fail "the workspace did not load after the click"
fi
last=$(requests_to /api/ios/session/resume | jq -c last)
if jq -e --arg i "$INSTALLATION" '(.body | fromjson) == {installation_id: $i, service: "esya"} and .headers.cookie == null' \
  <<<"$last" >/dev/null; then
  pass "the resume names esya and this installation"
else
  fail "unexpected resume after the click: $last"
fi
if [[ $(pref .selectedService) == esya ]]; then
  pass "selectedService is esya"
else
  fail "selectedService is '$(pref .selectedService)'"
fi
if [[ $(resumes_with evcil) == 0 && $(keyring_item | jq -cS .) == "$VAULT_BEFORE" ]]; then
  pass "the other saved session (evcil) is neither used nor changed"
else
  fail "evcil was resumed $(resumes_with evcil) time(s), or the vault changed: $(keyring_item)"
fi
screenshot journey-notification-end

e2e_finish
