#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# A saved session the service keeps sending back to its sign-in page: the
# service has forgotten its web sessions (and, for the customer, turns the
# customer cookie away too), so the workspace always redirects to "/giris"
# (staff) or "/musteri-giris" (customer). The app must not resume without
# end: it resumes at most twice at launch (its own resume and one more when
# the sign-in page comes back), then cancels the sign-in page and shows
# "Hesap erişimi doğrulanamadı." with "Tekrar dene". The button makes exactly
# one more resume, after which the same panel comes back and nothing more is
# sent. Once for a delivery manager (paket), once for a customer (esya).
#
# usage: bash test_journey_resume_loop.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"
# shellcheck source-path=SCRIPTDIR source=journey_lib.sh
source "$HERE/journey_lib.sh"

RESUME=/api/ios/session/resume
MESSAGE="Hesap erişimi doğrulanamadı."
RETRY="Tekrar dene"
INSTALLATION=7A3E9C41-5B2D-4F86-A0C7-1D9E4B6F2A58
e2e_begin "$@"
if ! e2e_start_demo || ! e2e_start_keyring || ! e2e_start_dunst; then
  e2e_abort "the demo service, the keyring or dunst did not start"
fi
e2e_app_env
# The panel's text is read from the app's accessible widgets.
unset NO_AT_BRIDGE

# path_of <url>: the path of a URL of the service, without its query.
path_of() {
  local rest=${1#"$ORIGIN"}
  printf '%s\n' "${rest%%\?*}"
}

# The failure panel: its message and button on screen, read both from the
# screen (a message band over a button band) and from the widgets.
failure_panel() { jr_panel_shown with-button && jr_shows label "$MESSAGE" && jr_shows button "$RETRY"; }
resumes() { count_to "$RESUME"; }
# resumes_with_token: every resume so far carried the saved token.
resumes_with_token() {
  requests_to "$RESUME" | jq -e --arg a "Bearer $TOKEN" 'all(.[]; .headers.authorization == $a)' >/dev/null
}

# journey <name> <sign-in-path>: the app starts on the saved session (TOKEN,
# WORKSPACE) while every workspace request is sent to <sign-in-path>.
journey() {
  local name=$1 sign_in=$2 workspace_path
  workspace_path=$(path_of "$WORKSPACE")
  demo_clear_requests
  e2e_start_app "$name" "$BIN"
  if ! jr_find_window 30; then
    fail "$name: no main window"
    return 1
  fi
  # The pointer in the window, as a person's would be; the focus this gives
  # is still the launch's own activation.
  xdotool mousemove $((JR_X + JR_W / 2)) $((JR_Y + JR_H / 2)) </dev/null
  jr_settle

  # --- Launch: a bounded number of resumes, then the panel -----------------------
  # The wait for the panel is the settle period: whatever the launch resumes
  # happens before it shows.
  if poll "$STEP" failure_panel; then
    pass "$name: the panel \"$MESSAGE\" with \"$RETRY\" shows"
  else
    fail "$name: no panel \"$MESSAGE\" with \"$RETRY\" after $(resumes) resumes; widgets: $(jr_shown_texts | tr '\t\n' ': ')"
    screenshot "journey-resume-loop-$name-no-panel"
    return 1
  fi
  screenshot "journey-resume-loop-$name-panel"
  local launched
  launched=$(resumes)
  if ((launched >= 1 && launched <= 2)) && resumes_with_token; then
    pass "$name: $launched resume(s) with the saved token before the panel"
  else
    fail "$name: $launched resumes before the panel (at most 2, all with the saved token)"
  fi
  if (($(count_to "$sign_in") == 0)) && (($(page_loads "$ORIGIN$sign_in") == 0)); then
    pass "$name: the sign-in page the service sent back to was never loaded"
  else
    fail "$name: the app went to $sign_in ($(count_to "$sign_in") requests)"
  fi
  if (($(count_to "$workspace_path") >= 1)); then
    pass "$name: the workspace was asked for and redirected"
  else
    fail "$name: the workspace $workspace_path was never asked for"
  fi

  # --- "Tekrar dene": exactly one more resume, then the panel again ---------------
  local before=$launched workspaces
  workspaces=$(count_to "$workspace_path")
  jr_click_panel_button
  one_more_resume() { (($(resumes) >= before + 1)); }
  workspace_again() { (($(count_to "$workspace_path") >= workspaces + 1)); }
  # The resume, then the workspace it leads to, then the panel: the panel
  # seen after those is the one that came back, not the one clicked.
  if poll "$STEP" one_more_resume && poll "$STEP" workspace_again && poll "$STEP" failure_panel; then
    pass "$name: \"$RETRY\" resumed, the workspace was redirected again and the panel came back"
  else
    fail "$name: after \"$RETRY\": resumes $before -> $(resumes), workspace requests $workspaces -> $(count_to "$workspace_path"); widgets: $(jr_shown_texts | tr '\t\n' ': ')"
  fi
  # No feed page ever loads here, so the app's 2.5 s tick sends nothing to
  # wait for. A further resume would start from the same handling of the
  # redirect that shows the panel; two round trips through the app's main
  # loop, a screenshot and a read of its widgets (a third round trip) come
  # after anything sent then, and the count is read on both sides of them.
  jr_settle
  screenshot "journey-resume-loop-$name-retried"
  local settled
  settled=$(resumes)
  if failure_panel; then
    pass "$name: the panel stays"
  else
    fail "$name: the panel went away; widgets: $(jr_shown_texts | tr '\t\n' ': ')"
  fi
  if ((settled == before + 1 && $(resumes) == before + 1)) && resumes_with_token; then
    pass "$name: exactly one resume, with the saved token, for the click; the count stays at $settled"
  else
    fail "$name: $settled, then $(resumes) resumes after the click (expected $((before + 1)), all with the saved token)"
  fi
  if (($(count_to "$sign_in") == 0)); then
    pass "$name: still no request for $sign_in"
  else
    fail "$name: the app went to $sign_in after the click"
  fi
}

# quit_app <name>: asks the current app to quit and waits for it; one that
# does not is ended, so the next journey starts an app of its own.
quit_app() {
  local app=$E2E_APP_PID how
  how=$(e2e_quit_app "$JR_APP_ID") || fail "$1: could not ask the app to quit"
  if e2e_wait_exit "$app" 20 && ((E2E_STATUS == 0)); then
    pass "$1: the app quit ($how)"
  else
    fail "$1: the app did not quit cleanly (status ${E2E_STATUS:-running})"
    e2e_kill_tree "$app"
    wait "$app" 2>/dev/null || true
  fi
}

# --- Staff: a delivery manager whose web session the service has forgotten --------
# Staff resumes set no cookie, so the workspace goes to /giris every time.
e2e_saved_staff_session paket 42 4 "$INSTALLATION" || e2e_abort "no saved staff session"
demo_post sessions/clear '{}'
if [[ $(dcurl -o /dev/null -w '%{http_code} %{redirect_url}' "$WORKSPACE") == "302 $ORIGIN/giris" ]]; then
  pass "staff: without a web session the workspace redirects to /giris"
else
  fail "staff: the demo does not send the workspace to /giris"
fi
journey staff /giris
quit_app staff

# --- Customer: the service turns the customer cookie away as well ------------------
e2e_saved_customer_session esya "$INSTALLATION" || e2e_abort "no saved customer session"
demo_post sessions/clear '{}'
# The customer cookie the app sets would open the workspace; the service
# answers every workspace request with its sign-in page instead.
demo_post override "$(jq -cn --arg p "$(path_of "$WORKSPACE")" \
  '{path: $p, method: "GET", status: 302, location: "/musteri-giris?service=esya"}')"
if [[ $(dcurl -o /dev/null -w '%{http_code} %{redirect_url}' -b "kestrin_customer=$TOKEN" "$WORKSPACE") == \
  "302 $ORIGIN/musteri-giris?service=esya" ]]; then
  pass "customer: the workspace redirects to /musteri-giris even with the customer cookie"
else
  fail "customer: the demo does not send the workspace to /musteri-giris"
fi
journey customer /musteri-giris
quit_app customer

e2e_finish
