#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# A customer's first sign-in, driven like a person would, from an empty
# keyring and no preferences: the local home page offers the services; a click
# on "Eşya Hizmetleri" opens the service's sign-in page; the typed e-mail and
# password sign in on the web; the app exchanges that web sign-in for a saved
# session (keyring), resumes it with the customer cookie, loads the workspace,
# polls its notices and shows their number in the toolbar. At the next start
# the saved session is resumed directly - once, behind the panel
# "Hesabınız doğrulanıyor…", which the demo makes visible by holding the answer.
#
# usage: bash test_journey_customer.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"
# shellcheck source-path=SCRIPTDIR source=journey_lib.sh
source "$HERE/journey_lib.sh"

APP_ID=com.brevalo.Brevalo
EMAIL=musteri@ornek.com
PASSWORD=demo1234
e2e_begin "$@"
if ! e2e_start_demo || ! e2e_start_keyring || ! e2e_start_dunst; then
  e2e_abort "the demo service, the keyring or dunst did not start"
fi
e2e_app_env
WORKSPACE="$ORIGIN/musteri-hesabim?service=esya"
SIGN_IN="$ORIGIN/musteri-giris?service=esya&app=ios"
FEED_PATH=/api/desktop/customer-notifications
FEED="$FEED_PATH?service=esya"

# wait_finished <url> [times]: waits until that page has finished loading
# that many times (once by default).
wait_finished() { poll "$STEP" page_loads_at_least "$1" "${2:-1}"; }

if [[ $(saved_sessions) == '{}' && ! -e $(e2e_prefs_file) ]]; then
  pass "first start: the keyring holds no session and there are no preferences"
else
  fail "not a first start: keyring '$(saved_sessions)', preferences $(ls "$(e2e_prefs_file)" 2>&1)"
fi

# Three pending notices for the customer's "esya" feed.
demo_post feed "$(
  jq -cn --arg feed "$FEED" '{feed: $feed, customer: "musteri@ornek.com",
    items: [range(1; 4) | {id: "e2e-\(.)", title: "Sipariş \(.)", body: "Hazır", created: "2026-01-0\(.)T10:00:00Z"}]}'
)"
NOTICES=$(dcurl "$ORIGIN/_demo/feeds" | jq --arg feed "$FEED" \
  '[.feeds[] | select(.feed == $feed and .customer == "musteri@ornek.com") | .items | length] | first // 0')
if ((NOTICES == 3)); then
  pass "the demo holds $NOTICES pending notices for the customer's esya feed"
else
  fail "the demo feed has $NOTICES notices, not 3"
fi

# --- 1. The local home page: the service choice -----------------------------------
e2e_start_app first "$BIN"
if ! wait_for_home || ! jr_find_window 30; then
  fail "1. the local home page did not load"
  exit 1
fi
if poll "$STEP" jr_home_shown; then
  screenshot journey-customer-1-home
  pass "1. the local home page shows the service choice"
else
  screenshot journey-customer-1-home
  fail "1. no service cards on screen"
  exit 1
fi
jr_click_first_customer_card
if wait_finished "$SIGN_IN"; then
  pass "1. a click on \"Eşya Hizmetleri\" opens the service's sign-in page"
else
  fail "1. the click on the esya card did not open $SIGN_IN"
  exit 1
fi
if [[ $(pref .selectedService) == esya ]]; then
  pass "1. the choice is remembered: selectedService = esya"
else
  fail "1. selectedService is $(pref .selectedService)"
fi

# --- 2. Signing in on the service's own page ----------------------------------------
wait_for_painted "$STEP" || true
# A click on the page's header makes the page take the keyboard; the form's
# fields are the first controls after it.
xdotool mousemove $((JR_X + JR_W / 2)) $((JR_Y + JR_CONTENT_TOP + 20)) click 1 </dev/null
xdotool key --clearmodifiers Tab </dev/null
xdotool type --delay 15 "$EMAIL" </dev/null
xdotool key --clearmodifiers Tab </dev/null
xdotool type --delay 15 "$PASSWORD" </dev/null
screenshot journey-customer-2-sign-in
xdotool key --clearmodifiers Return </dev/null
signed_in() {
  requests_to /musteri-giris | jq -e --arg b "email=${EMAIL/@/%40}&password=$PASSWORD" \
    'any(.[]; .method == "POST" and .body == $b)' >/dev/null
}
if poll "$STEP" signed_in; then
  pass "2. the typed e-mail and password were posted to the sign-in page"
else
  fail "2. no sign-in POST with the typed credentials: $(requests_to /musteri-giris | jq -c 'map({method, body})')"
fi

# --- 3.-4. Exchange, saved session, resume, customer cookie --------------------------
# The web sign-in lands on the workspace (exchange), the resume loads it again.
if wait_finished "$WORKSPACE" 2; then
  pass "3./4. the workspace loaded after the web sign-in and again after the resume"
else
  fail "3./4. the workspace did not load twice (sign-in, then resume): $(page_loads "$WORKSPACE")"
fi
INSTALLATION=$(pref '.installationID // ""')
exchanges=$(requests_to /api/ios/session/exchange)
expected_body=$(jq -cn --arg i "$INSTALLATION" --arg w "$WORKSPACE" \
  '{installation_id: $i, service: "esya", workspace: $w}')
if jq -e --argjson want "$expected_body" --arg origin "$ORIGIN" 'length == 1 and (.[0] |
    .method == "POST" and (.headers.cookie // "" | test("brevalo_session=")) and
    .headers.origin == $origin and (.headers.authorization == null) and
    (.body | fromjson) == $want)' <<<"$exchanges" >/dev/null && [[ -n $INSTALLATION ]]; then
  pass "3. one exchange POST with the web cookies and {installation_id, service, workspace}"
else
  fail "3. exchange requests not as expected (want body $expected_body): $exchanges"
fi

saved=$(saved_sessions)
TOKEN=$(jq -r '.esya.token // ""' <<<"$saved")
if jq -e --arg w "$WORKSPACE" 'keys == ["esya"] and (.esya | keys == ["token", "workspace"]) and
    .esya.workspace == $w and (.esya.token | length > 0)' <<<"$saved" >/dev/null; then
  pass "3. the keyring holds the esya session: {token, workspace}"
else
  fail "3. the keyring holds: $saved"
fi
if dcurl "$ORIGIN/_demo/tokens" | jq -e --arg t "$TOKEN" --arg i "$INSTALLATION" \
  'any(.tokens[]; .token == $t and .service == "esya" and .installation_id == $i and
    (.account | endswith("musteri@ornek.com")) and (.revoked | not))' >/dev/null; then
  pass "3. the saved token is the one the service issued for this installation"
else
  fail "3. the saved token is not an active esya token of this installation: $(dcurl "$ORIGIN/_demo/tokens" | jq -c .)"
fi

# The session request right after the exchange is the resume, in the bearer
# form. (The tick may poll the feed in between: the page set its feed when it
# finished loading.)
# shellcheck disable=SC2016  # $i is jq's
after_exchange=$(demo_requests '[.requests[] | select(.path | startswith("/api/ios/session/"))] |
  (map(.path == "/api/ios/session/exchange") | index(true)) as $i | .[$i + 1] // {}')
if jq -e --arg auth "Bearer $TOKEN" --arg i "$INSTALLATION" --arg o "$ORIGIN" \
  '.path == "/api/ios/session/resume" and .method == "POST" and .headers.authorization == $auth and
    .headers.origin == $o and
    .headers.cookie == null and (.body | fromjson) == {installation_id: $i, service: "esya"}' \
  <<<"$after_exchange" >/dev/null; then
  pass "4. a resume POST with the new token as bearer follows the exchange at once"
else
  fail "4. the session request after the exchange is: $after_exchange"
fi
customer_cookie_sent() {
  requests_to /musteri-hesabim | jq -e --arg c "kestrin_customer=$TOKEN" \
    'any(.[]; .headers.cookie // "" | split("; ") | index($c))' >/dev/null
}
if customer_cookie_sent; then
  pass "4. the customer cookie kestrin_customer=<token> came with the workspace request"
else
  fail "4. no workspace request carried kestrin_customer=<token>"
fi
if [[ $(pref '.diagnostic_customer_cookie | [.http_only, .secure]') == '[true,true]' ]]; then
  pass "4. the customer cookie was set HttpOnly and secure"
else
  fail "4. customer_cookie diagnostic: $(pref .diagnostic_customer_cookie)"
fi

# --- 5. Notices polled and counted; push registration tried -------------------------
feed_polled() {
  requests_to "$FEED_PATH" | jq -e --arg c "kestrin_customer=$TOKEN" \
    'any(.[]; .method == "GET" and .query == "service=esya" and
      (.headers.cookie // "" | split("; ") | index($c)))' >/dev/null
}
if poll "$STEP" feed_polled; then
  pass "5. the workspace's feed is polled with the customer cookie"
else
  fail "5. the feed $FEED was not polled"
fi
counted() { [[ $(pref .diagnostic_notification_count.count) == "$NOTICES" ]]; }
two_buttons() { (($(jr_toolbar_buttons | wc -l) == 2)); }
if poll "$STEP" counted && poll "$STEP" two_buttons; then
  pass "5. $NOTICES notices counted; the notices button shows beside \"Çıkış yap\""
else
  fail "5. count $(pref .diagnostic_notification_count), toolbar buttons: $(jr_toolbar_buttons | tr '\n' ' ')"
fi
screenshot journey-customer-5-workspace
if [[ $(pref .diagnostic_notification_permission.granted) == true ]] &&
  [[ -n $(pref '.diagnostic_apns_failed.error // ""') ]] &&
  grep -q '^APNs: ' "$E2E_APP_LOG"; then
  pass "5. notification permission granted; push registration tried and its failure logged ($(pref .diagnostic_apns_failed.error))"
else
  fail "5. push diagnostics: permission $(pref .diagnostic_notification_permission), apns $(pref .diagnostic_apns_failed)"
fi
if (($(count_to /api/ios/push/devices) == 0)); then
  pass "5. without a device token no push binding is sent"
else
  fail "5. a push binding was sent without a device token: $(requests_to /api/ios/push/devices | jq -c 'map(.body)')"
fi
if (($(count_to /api/ios/session/exchange) == 1 && $(count_to /api/ios/session/resume) == 1)); then
  pass "6. still exactly one exchange and one resume while the workspace is in use"
else
  fail "6. exchanges $(count_to /api/ios/session/exchange), resumes $(count_to /api/ios/session/resume)"
fi
if [[ $(pref .selectedService) == esya ]]; then
  pass "the preferences keep selectedService = esya"
else
  fail "selectedService is $(pref .selectedService)"
fi

# --- 7. The next start resumes the saved session directly ----------------------------
first=$E2E_APP_PID
how=$(e2e_quit_app "$APP_ID") || fail "could not ask the app to quit"
if e2e_wait_exit "$first" 20 && ((E2E_STATUS == 0)); then
  pass "the app quit ($how)"
else
  fail "the app did not quit cleanly (status ${E2E_STATUS:-running})"
  e2e_kill_tree "$first"
fi
demo_clear_requests
# The service holds the next resume answer until released.
demo_post override '{"path": "/api/ios/session/resume", "method": "POST", "hang": true, "times": 1}'
e2e_start_app second "$BIN"
resume_held() { (($(count_to /api/ios/session/resume) == 1)); }
if poll "$STEP" resume_held && jr_find_window 30 && poll "$STEP" jr_panel_shown without-button; then
  screenshot journey-customer-7-verifying
  pass "7. while the resume is unanswered the status panel shows its message and no button"
else
  screenshot journey-customer-7-verifying
  fail "7. no status panel while the resume is held (bands: $(jr_panel_rows | tr '\n' ' '))"
fi
if (($(page_loads "$WORKSPACE") == 0)); then
  pass "7. the workspace waits for the resume answer"
else
  fail "7. the workspace loaded before the resume was answered"
fi
demo_post override/clear '{"path": "/api/ios/session/resume"}'
if wait_finished "$WORKSPACE" && wait_for_painted "$STEP"; then
  pass "7. once answered, the saved session's workspace loads"
else
  fail "7. the workspace did not load after the resume was answered"
fi
# Two feed polls after the load: the launch, its activation and the load are over.
feed_polls_since_load() { (($(count_to "$FEED_PATH") >= 2)); }
poll "$STEP" feed_polls_since_load || fail "7. the feed was not polled after the relaunch"
resumes=$(requests_to /api/ios/session/resume)
if jq -e --arg auth "Bearer $TOKEN" 'length == 1 and .[0].headers.authorization == $auth' \
  <<<"$resumes" >/dev/null && (($(count_to /api/ios/session/exchange) == 0)); then
  pass "7. exactly one resume request, with the saved token, and no exchange"
else
  fail "7. resumes: $resumes; exchanges: $(count_to /api/ios/session/exchange)"
fi
if [[ $(saved_sessions | jq -r .esya.token) == "$TOKEN" ]]; then
  pass "7. the keyring still holds the same session"
else
  fail "7. the keyring changed: $(saved_sessions)"
fi
poll "$STEP" two_buttons || true
screenshot journey-customer-end

e2e_finish
