#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# Two journeys of a customer with a saved session.
#
# Refused account: the account was switched off on the service, so the resume
# at launch is refused; the status panel says so and offers "Tekrar dene".
# Once the account is on again, the button resumes the session (behind the
# panel "Hesabınız doğrulanıyor…") and the workspace loads.
#
# Offline logout: with the service unreachable, "Çıkış yap" in the toolbar
# (confirmed in its alert; "Vazgeç" changes nothing) logs out locally at once:
# the home page shows and the keyring keeps only a revoked entry. When the
# service is back, the next activation of the app delivers the logout and the
# entry leaves the keyring.
#
# usage: bash test_journey_refused_and_offline.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"
# shellcheck source-path=SCRIPTDIR source=journey_lib.sh
source "$HERE/journey_lib.sh"

EMAIL=musteri@ornek.com
INSTALLATION=4D1C7E0A-2B5F-4C8E-9A31-6F0B2D7E5C19
RESUME=/api/ios/session/resume
LOGOUT=/api/ios/session/logout
e2e_begin "$@"
if ! e2e_start_demo || ! e2e_start_keyring || ! e2e_start_dunst; then
  e2e_abort "the demo service, the keyring or dunst did not start"
fi

# --- A saved esya session of a customer whose account is then switched off ------------
e2e_saved_customer_session esya "$INSTALLATION" "$EMAIL" || e2e_abort "no saved customer session"
demo_post accounts "{\"user\": \"$EMAIL\", \"enabled\": false}"
demo_post feed '{"feed": "/api/desktop/customer-notifications?service=esya", "items": [
  {"id": "r-1", "title": "Sipariş", "body": "Hazır", "created": "2026-01-01T10:00:00Z"},
  {"id": "r-2", "title": "Sipariş", "body": "Yolda", "created": "2026-01-02T10:00:00Z"}]}'
demo_clear_requests

# --- Refused: the message with "Tekrar dene" --------------------------------------------
# The refusal comes back before the window has even taken the focus; that
# focus, arriving afterwards, is still the launch's own activation and must
# not send the resume a second time.
e2e_app_env
e2e_start_app run "$BIN"
resume_sent() { (($(count_to "$RESUME") >= 1)); }
if ! poll "$STEP" resume_sent || ! jr_find_window 30; then
  fail "refused: no resume at launch, or no window"
  exit 1
fi
xdotool mousemove $((JR_X + JR_W / 2)) $((JR_Y + JR_H / 2)) </dev/null
jr_settle
refused() { [[ $(pref .diagnostic_resume.status) =~ ^40[13]$ ]]; }
if poll "$STEP" refused && poll "$STEP" jr_panel_shown with-button; then
  screenshot journey-refused-panel
  pass "refused: the resume answered $(pref .diagnostic_resume.status); the panel shows its message and a button"
else
  screenshot journey-refused-panel
  fail "refused: no refusal panel (resume $(pref .diagnostic_resume), bands: $(jr_panel_rows | tr '\n' ' '))"
fi
if [[ $(saved_sessions | jq -r '.esya.token // ""') == "$TOKEN" ]] && (($(page_loads "$WORKSPACE") == 0)) &&
  (($(count_to "$RESUME") == 1)); then
  pass "refused: one resume at launch; the saved session stays in the keyring; no workspace is loaded"
else
  fail "refused: keyring $(saved_sessions); workspace loads $(page_loads "$WORKSPACE"); resumes $(count_to "$RESUME")"
fi

# The account is switched on again; "Tekrar dene" resumes. The service holds
# that answer for a moment so that the panel in between can be seen.
demo_post accounts "{\"user\": \"$EMAIL\", \"enabled\": true}"
demo_post override '{"path": "/api/ios/session/resume", "method": "POST", "hang": true, "times": 1}'
before=$(count_to "$RESUME")
jr_click_panel_button
one_more_resume() { (($(count_to "$RESUME") == before + 1)); }
if poll "$STEP" one_more_resume && poll "$STEP" jr_panel_shown without-button; then
  screenshot journey-refused-retrying
  pass "retry: \"Tekrar dene\" sent one resume; the panel shows its message and no button meanwhile"
else
  screenshot journey-refused-retrying
  fail "retry: resumes $before -> $(count_to "$RESUME"); bands: $(jr_panel_rows | tr '\n' ' ')"
fi
demo_post override/clear '{"path": "/api/ios/session/resume"}'
if poll "$STEP" page_loads_at_least "$WORKSPACE" 1 && wait_for_painted "$STEP"; then
  pass "retry: the resume succeeded and the workspace loaded"
else
  fail "retry: the workspace did not load"
fi
# The feed's answer puts the notices button beside "Çıkış yap".
counted() { [[ $(pref .diagnostic_notification_count.count) == 2 ]]; }
poll "$STEP" counted || fail "retry: the feed's 2 notices were not counted"
if (($(count_to "$RESUME") == before + 1)); then
  pass "retry: no further resume once the workspace is open"
else
  fail "retry: $(count_to "$RESUME") resumes in all, $before before the retry"
fi
screenshot journey-refused-end

# --- Offline logout ------------------------------------------------------------------
e2e_stop_demo
mapfile -t buttons < <(jr_toolbar_buttons)
# "Çıkış yap" is the rightmost button unless the notices button shows beside it.
logout_index=$((${#buttons[@]} >= 2 ? 2 : 1))
MAIN_WINDOWS=$(visible_windows)
# answer_alert <key>: focuses the confirmation alert, presses the key and,
# once the alert has gone, gives the focus back to the main window, as a
# window manager does with the parent of a closed dialog.
answer_alert() {
  focus_window "$(newest_window_but "$JR_WIN")"
  xdotool key --clearmodifiers "$1" </dev/null
  poll "$STEP" no_more_windows "$MAIN_WINDOWS" && jr_focus_back
}

jr_click_toolbar "$logout_index"
if poll "$STEP" more_windows "$MAIN_WINDOWS"; then
  screenshot journey-logout-confirm
  answer_alert Escape
  if poll "$STEP" no_more_windows "$MAIN_WINDOWS" && [[ $(saved_sessions | jq -r '.esya.token // ""') == "$TOKEN" &&
    $(pref .selectedService) == esya ]]; then
    pass "logout: \"Çıkış yap\" asks first; \"Vazgeç\" (Escape) keeps the session"
  else
    fail "logout: after \"Vazgeç\": keyring $(saved_sessions), selectedService $(pref .selectedService)"
  fi
else
  fail "logout: \"Çıkış yap\" (toolbar button $logout_index from the right of: ${buttons[*]}) showed no alert"
fi

jr_click_toolbar "$logout_index"
if poll "$STEP" more_windows "$MAIN_WINDOWS"; then
  answer_alert Return
else
  fail "logout: the second click showed no alert"
fi
revoked_only() {
  saved_sessions | jq -e --arg t "$TOKEN" 'keys | length == 1' >/dev/null &&
    saved_sessions | jq -e --arg t "$TOKEN" 'to_entries[0] |
      (.key | test("^_revoked_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")) and
      .value.token == $t and .value.service == "esya"' >/dev/null
}
if poll "$STEP" revoked_only; then
  pass "logout offline: the keyring holds only _revoked_<UUID> with the token and its service"
else
  fail "logout offline: the keyring holds $(saved_sessions)"
fi
one_button() { (($(jr_toolbar_buttons | wc -l) == 1)); }
if poll "$STEP" jr_home_shown && poll "$STEP" one_button && [[ $(pref .selectedService) == null ]]; then
  screenshot journey-logout-home
  pass "logout offline: the local home page shows at once, the notices button is gone; selectedService is removed"
else
  screenshot journey-logout-home
  fail "logout offline: home page not shown or selectedService kept ($(pref .selectedService))"
fi
# The user turns to another program while the service is unreachable.
jr_focus_away

# --- The service is back: the next activation delivers the logout ----------------------
e2e_start_demo || e2e_abort "the demo did not start again"
demo_clear_requests
if ! demo_token_revoked "$TOKEN" && (($(count_to "$LOGOUT") == 0)); then
  pass "offline: the service has not heard of the logout yet"
else
  fail "offline: the token is already revoked or a logout arrived before the app was active again"
fi
jr_focus_back
logout_delivered() {
  requests_to "$LOGOUT" | jq -e --arg auth "Bearer $TOKEN" --arg i "$INSTALLATION" --arg o "$ORIGIN" 'any(.[];
    .method == "POST" and .headers.authorization == $auth and .headers.cookie == null and
    .headers.origin == $o and
    (.body | fromjson) == {installation_id: $i, service: "esya"})' >/dev/null
}
if poll "$STEP" logout_delivered; then
  pass "back online: becoming active sent POST $LOGOUT with the revoked token as bearer"
else
  fail "back online: no logout request: $(requests_to "$LOGOUT" | jq -c 'map({headers, body})')"
fi
no_revoked_left() { saved_sessions | jq -e 'keys | map(select(startswith("_revoked_"))) | length == 0' >/dev/null; }
if poll "$STEP" no_revoked_left && [[ $(saved_sessions | jq -c 'keys') == '[]' ]]; then
  pass "back online: the confirmed revocation left the keyring (now $(saved_sessions))"
else
  fail "back online: the keyring still holds $(saved_sessions)"
fi
if demo_token_revoked "$TOKEN"; then
  pass "back online: the service lists the token as revoked"
else
  fail "back online: the token is not revoked: $(dcurl "$ORIGIN/_demo/tokens" | jq -c .)"
fi
if (($(count_to "$RESUME") == 0)) && jr_home_shown; then
  pass "back online: no resume; the home page stays"
else
  fail "back online: $(count_to "$RESUME") resume(s) after the logout, or the home page is gone"
fi
screenshot journey-logout-end

e2e_finish
