#!/usr/bin/env bash
# shellcheck disable=SC2317  # the functions of the table are called indirectly
# The app killed outright (SIGKILL) at awkward moments, then started again:
#   exchanged     the customer has just signed in on the service's page and
#                 the exchange stored the session; its first resume is held
#   polling       the workspace is open and the feed is being polled
#   resume-held   a resume at launch is held by the service
#   logout-queued the user logged out while the service was unreachable: the
#                 session waits in the keyring as a revoked entry
# After every kill the keyring item and the preferences file still parse and
# nothing saved is lost; the next start carries on: it resumes the saved
# session into the workspace, or delivers the logout that was waiting.
#
# usage: bash test_journey_crash.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"
e2e_begin "$@"
e2e_start_demo || e2e_abort "the demo did not start"
e2e_start_keyring || e2e_abort "no keyring"
e2e_app_env
WORKSPACE="$ORIGIN/musteri-hesabim?service=esya"
FEED=/api/desktop/customer-notifications

# --- Helpers -----------------------------------------------------------------------
hold() { demo_post override "{\"path\":\"$1\",\"hang\":true}"; }
release() { demo_post override/clear "{\"path\":\"$1\"}"; }
saved_token() { keyring_item | jq -r ".${1}.token // empty" 2>/dev/null; }
revoked_entries() { keyring_item | jq -c '[to_entries[] | select(.key | startswith("_revoked_")) | .value]' 2>/dev/null; }
WIN=""

RUN=0
start_app() {
  RUN=$((RUN + 1))
  demo_clear_requests
  e2e_start_app "run$RUN-$1" "$BIN"
}

# crash: SIGKILL for the app alone; its web processes lose their parent and
# end by themselves (or are ended here once they outstay a deadline).
crash() {
  local pids pid
  mapfile -t pids < <(e2e_tree "$E2E_APP_PID")
  kill -KILL "$E2E_APP_PID"
  e2e_wait_exit "$E2E_APP_PID" 10
  orphans_gone() {
    local p
    for p in "${pids[@]:1}"; do e2e_alive "$p" && return 1; done
    return 0
  }
  if ! poll 10 orphans_gone; then
    e2e_note "web processes outlived the app; ending them"
    for pid in "${pids[@]:1}"; do e2e_kill_tree "$pid" 2; done
  fi
  E2E_APP_PID=""
}

# quit_app: the app from the last start quits through its own quit action.
quit_app() {
  e2e_quit_app com.brevalo.Brevalo >/dev/null
  if e2e_wait_exit "$E2E_APP_PID" 20; then
    E2E_APP_PID=""
  else
    fail "the app did not quit"
    crash
  fi
}

# Everything stored must still be readable after a crash.
check_stores() {
  local point=$1 item
  item=$(keyring_item)
  if [[ -z $item ]] || jq -e 'type == "object"' <<<"$item" >/dev/null 2>&1; then
    pass "$point: the keyring item parses"
  else
    fail "$point: the keyring item does not parse: $item"
  fi
  if [[ ! -e $(e2e_prefs_file) ]] || jq -e 'type == "object"' "$(e2e_prefs_file)" >/dev/null 2>&1; then
    pass "$point: the preferences file parses"
  else
    fail "$point: the preferences file does not parse: $(head -c 300 "$(e2e_prefs_file)")"
  fi
}

# carries_on <point> <token>: the restarted app resumes esya with that token
# and opens the workspace; the keyring still holds the token.
carries_on() {
  local point=$1 token=$2
  resumed() {
    requests_to /api/ios/session/resume |
      jq -e --arg t "Bearer $token" 'any(.[]; .headers.authorization == $t)' >/dev/null
  }
  if poll "$STEP" resumed; then
    pass "$point: the next start resumes the saved session"
  else
    fail "$point: no resume with the saved token after the restart"
  fi
  if wait_for_page "$WORKSPACE"; then
    pass "$point: the workspace opens again"
  else
    fail "$point: the workspace did not open after the restart"
  fi
  if (($(count_to /api/ios/session/resume) == 1)); then
    pass "$point: the start sent one resume"
  else
    fail "$point: the start sent $(count_to /api/ios/session/resume) resumes"
  fi
  if [[ $(saved_token esya) == "$token" ]]; then
    pass "$point: the saved session is still in the keyring"
  else
    fail "$point: the keyring lost the session: '$(keyring_item)'"
  fi
}

# --- The kill points: arrange_<point> brings the app there, expect_<point>
# checks the next start. TOKEN is the session the keyring holds at the kill.
TOKEN=""

arrange_exchanged() {
  hold /api/ios/session/resume
  start_app exchanged
  if ! wait_for_home || ! wait_for_painted "$STEP"; then
    fail "exchanged: the home page did not show"
    return 1
  fi
  WIN=$(main_window)
  # The "Eşya Hizmetleri" card: left column of the second row.
  click_in "$WIN" 380 600
  wait_for_page "$ORIGIN/musteri-giris?service=esya&app=ios" || {
    fail "exchanged: the customer sign-in page did not open"
    return 1
  }
  wait_for_painted "$STEP" || true
  # The e-mail field, then the password, then Return.
  xdotool mousemove --window "$WIN" 373 301 click 1 </dev/null
  xdotool type --delay 30 musteri@ornek.com </dev/null
  xdotool key --clearmodifiers Tab </dev/null
  xdotool type --delay 30 demo1234 </dev/null
  xdotool key --clearmodifiers Return </dev/null
  stored_and_resuming() { [[ -n $(saved_token esya) ]] && (($(count_to /api/ios/session/resume) >= 1)); }
  if ! poll "$STEP" stored_and_resuming; then
    fail "exchanged: no saved session with a resume in flight: '$(keyring_item)'"
    return 1
  fi
  TOKEN=$(saved_token esya)
  screenshot journey-crash-exchanged
}
expect_exchanged() {
  release /api/ios/session/resume
  start_app after-exchanged
  carries_on "exchanged" "$TOKEN"
}

arrange_polling() {
  # The app from the last start is in the workspace.
  polled_twice() { (($(count_to "$FEED") >= 2)); }
  if ! poll "$STEP" polled_twice; then
    fail "polling: the feed is not being polled"
    return 1
  fi
  TOKEN=$(saved_token esya)
}
expect_polling() {
  start_app after-polling
  carries_on "polling" "$TOKEN"
  polled() { (($(count_to "$FEED") >= 1)); }
  if poll "$STEP" polled; then
    pass "polling: the feed is polled again"
  else
    fail "polling: no feed request after the restart"
  fi
}

arrange_resume_held() {
  quit_app # the app from the last start
  hold /api/ios/session/resume
  start_app resume-held
  held() { (($(count_to /api/ios/session/resume) >= 1)); }
  if ! poll "$STEP" held; then
    fail "resume-held: no resume reached the service"
    return 1
  fi
  TOKEN=$(saved_token esya)
  screenshot journey-crash-resume-held
}
expect_resume_held() {
  release /api/ios/session/resume
  start_app after-resume-held
  carries_on "resume-held" "$TOKEN"
}

arrange_logout_queued() {
  TOKEN=$(saved_token esya)
  # No feed items: the notices button stays hidden and "Çıkış yap" is the
  # rightmost button of the toolbar.
  demo_post feed "{\"feed\":\"$FEED?service=esya\",\"items\":[]}"
  quit_app # the app from the last start
  start_app logout-queued
  if ! wait_for_page "$WORKSPACE" || ! wait_for_painted "$STEP"; then
    fail "logout-queued: the workspace did not open"
    return 1
  fi
  e2e_stop_demo
  WIN=$(main_window)
  click_in "$WIN" 1208 71
  dialog_open() { [[ -n $(newest_window_but "$WIN") ]]; }
  if ! poll "$STEP" dialog_open; then
    fail "logout-queued: the logout button asked nothing"
    return 1
  fi
  local dialog
  dialog=$(newest_window_but "$WIN")
  xdotool windowfocus "$dialog" </dev/null
  xdotool key --clearmodifiers Return </dev/null
  queued() {
    [[ -z $(saved_token esya) ]] &&
      revoked_entries | jq -e --arg t "$TOKEN" '. == [{service: "esya", token: $t, workspace: .[0].workspace}]' >/dev/null
  }
  if ! poll "$STEP" queued; then
    fail "logout-queued: no revoked entry waits in the keyring: '$(keyring_item)'"
    return 1
  fi
  if [[ $(pref 'has("selectedService")') == false ]]; then
    pass "logout-queued: the logout forgot the chosen service"
  else
    fail "logout-queued: selectedService is still '$(pref .selectedService)'"
  fi
  if wait_for_painted "$STEP"; then
    pass "logout-queued: the home page shows after the logout"
  else
    fail "logout-queued: the content area stays blank after the logout"
  fi
  screenshot journey-crash-logout-queued
}
expect_logout_queued() {
  e2e_start_demo || {
    fail "logout-queued: the demo did not start again"
    return 1
  }
  start_app after-logout-queued
  delivered() {
    requests_to /api/ios/session/logout |
      jq -e --arg t "Bearer $TOKEN" 'any(.[]; .headers.authorization == $t and (.body | fromjson | .service) == "esya")' >/dev/null
  }
  if poll "$STEP" delivered; then
    pass "logout-queued: the next start delivers the waiting logout"
  else
    fail "logout-queued: the logout was not sent after the restart"
  fi
  forgotten() { [[ $(keyring_item | jq -c .) == '{}' ]]; }
  if poll "$STEP" forgotten; then
    pass "logout-queued: the delivered logout leaves the keyring empty"
  else
    fail "logout-queued: the keyring still holds '$(keyring_item)'"
  fi
  if demo_token_revoked "$TOKEN"; then
    pass "logout-queued: the service revoked the token"
  else
    fail "logout-queued: the token is still active on the service"
  fi
  if wait_for_home &&
    (($(count_to /api/ios/session/resume) == 0)); then
    pass "logout-queued: the next start shows the home page without resuming"
  else
    fail "logout-queued: the home page did not show, or a resume was sent"
  fi
}

# --- The table, in the order the states follow each other -------------------------
POINTS=(
  exchanged
  polling
  resume-held
  logout-queued
)
for point in "${POINTS[@]}"; do
  e2e_note "--- kill point: $point"
  if ! "arrange_${point//-/_}"; then
    screenshot "journey-crash-$point-failed"
    break
  fi
  before=$(keyring_item)
  crash
  check_stores "$point"
  if [[ $(keyring_item) == "$before" ]]; then
    pass "$point: the crash left the keyring as it was"
  else
    fail "$point: the keyring changed across the crash: '$before' -> '$(keyring_item)'"
  fi
  "expect_${point//-/_}"
  check_stores "$point (after the restart)"
done
wait_for_painted "$STEP" || true
screenshot journey-crash-end

e2e_finish
