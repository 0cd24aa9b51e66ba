#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# The staff road, driven like a person at the keyboard and mouse: with an
# empty keyring the home page shows; a click on "Paket Servis" opens the
# local sign-in page; business 42 lists only the delivery staff (the
# restaurant roles the service also answers with are left out); a wrong
# password shows the service's message; the delivery manager signs in with
# the right one, the one-time link opens the delivery workspace, the web
# sign-in is exchanged for a saved session, which is resumed with its bearer
# token and no customer cookie; the delivery feed is then polled and its
# count shows on the toolbar and follows the feed.
#
# usage: bash test_journey_staff.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"
e2e_begin "$@"
e2e_start_demo || e2e_abort "the demo did not start"
e2e_start_keyring || e2e_abort "no keyring"
WORKSPACE="$ORIGIN/paket/isletme/42/siparisler"
FEED=/api/delivery/notifications/manager/42

# set_feed <count>: the delivery manager's feed holds <count> pending items.
set_feed() {
  local items
  items=$(jq -cn --argjson n "$1" '[range($n) | {id: (100 + .), title: "Sipariş \(.)", body: "Yeni paket", created: "2026-01-01T00:00:00Z"}]')
  demo_post feed "{\"feed\":\"$FEED\",\"items\":$items}"
}

if [[ -z $(keyring_item) ]]; then pass "the keyring starts empty"; else fail "the keyring is not empty"; fi
set_feed 5

# --- Home page: choose "Paket Servis" with the mouse ----------------------------
e2e_app_env
e2e_start_app run "$BIN"
if ! wait_for_home || ! wait_for_painted "$STEP"; then
  fail "the home page did not show"
  exit 1
fi
screenshot journey-staff-home
WIN=$(main_window)
# The "Paket Servis" card: right column of the first row of cards.
click_in "$WIN" 900 390
if wait_for_log 'page finished: file:///.*/login\.html' "$STEP" && wait_for_painted "$STEP"; then
  pass "choosing Paket Servis opens the local sign-in page"
else
  fail "the sign-in page did not open"
  exit 1
fi
if [[ $(pref .selectedService) == paket ]]; then
  pass "the choice is kept in the preferences"
else
  fail "selectedService is '$(pref .selectedService)'"
fi

# Screen areas of the sign-in page: the second step (placeholder, then the
# list) and the strip above both steps where the page's message appears.
STEP2=430x300+620+340
MESSAGE=820x60+230+280
# region <geometry>: a checksum of that part of the screen.
region() {
  import -display "$DISPLAY" -window root -crop "$1" +repage rgb:- </dev/null 2>/dev/null | md5sum
}
changed_from() { [[ $(region "$1") != "$2" ]]; }
# settled <geometry>: true once two readings in a row agree.
LAST_REGION=""
settled() {
  local now
  now=$(region "$1")
  [[ $now == "$LAST_REGION" ]] && return 0
  LAST_REGION=$now
  return 1
}

# key <keys...>: keys for the main window (the sign-in page has the focus).
key() { xdotool key --clearmodifiers --delay 60 "$@" </dev/null; }
type_text() { xdotool type --delay 40 "$1" </dev/null; }

# --- Business 42: only the delivery staff are offered --------------------------
# The business number field has the focus when the page opens.
type_text 42
before=$(region "$STEP2")
key Return
has_requests() { (($(count_to "$1") >= ${2:-1})); }
if poll "$STEP" has_requests /api/auth/users; then
  lookup=$(requests_to /api/auth/users | jq -c '.[0]')
  if jq -e '.method == "GET" and .query == "customer_id=42" and .headers.origin == null and .headers.cookie == null' \
    <<<"$lookup" >/dev/null; then
    pass "the user lookup asks for business 42, without cookies or Origin"
  else
    fail "unexpected user lookup: $lookup"
  fi
  # The service answers with the restaurant roles as well: leaving them out
  # is the app's doing.
  roles=$(dcurl "$ORIGIN/api/auth/users?customer_id=42" | jq -c '[.users[].role] | unique')
  [[ $roles == *kitchen* ]] || fail "the service no longer lists other roles for business 42: $roles"
else
  fail "no user lookup reached the service"
  exit 1
fi

# The list is read back through the keyboard: the first entry has the focus,
# Down chooses the next one, Up the one before. A login with a wrong password
# after Down, then the real one after Up, show which users those were: the
# delivery manager (4) first, the courier (7) next. An unfiltered list
# (1, 2, 3, 4, 7) would give the kitchen (2) after Down.
login_user() { requests_to /api/auth/login | jq -r ".[$1].body | fromjson | .user_id"; }
if poll "$STEP" changed_from "$STEP2" "$before" && poll "$STEP" settled "$STEP2"; then
  screenshot journey-staff-users
else
  fail "the user list did not show"
  exit 1
fi
key Down
key Tab
type_text yanlis
before=$(region "$MESSAGE")
key Return
if poll "$STEP" has_requests /api/auth/login 1; then
  first=$(login_user 0)
  # The page answers with the service's message above the form.
  if poll "$STEP" changed_from "$MESSAGE" "$before" && poll "$STEP" settled "$MESSAGE"; then
    screenshot journey-staff-wrong-password
  else
    fail "the wrong password left the page unchanged"
  fi
  # Back to the list (Shift+Tab lands on the chosen entry), one step up.
  key shift+Tab Up Tab
  key ctrl+a
  type_text demo1234
  key Return
  poll "$STEP" has_requests /api/auth/login 2
  second=$(login_user 1)
  if [[ $first == 7 && $second == 4 ]]; then
    pass "the sign-in page lists only the delivery manager and the courier"
  else
    fail "the list read back as user $first then $second (expected 7 then 4)"
  fi
else
  fail "no login request reached the service"
  exit 1
fi
login=$(requests_to /api/auth/login | jq -c '.[1]')
if jq -e '(.body | fromjson) == {customer_id: "42", password: "demo1234", user_id: "4", username: "paketsorumlusu"}
          and .method == "POST" and .headers["content-type"] == "application/json"
          and .headers.cookie == null and .headers.origin == null' <<<"$login" >/dev/null; then
  pass "the delivery manager signs in with the typed password"
else
  fail "unexpected login request: $login"
fi

# --- The one-time link opens the workspace; the sign-in is exchanged -------------
if wait_for_page "$WORKSPACE"; then
  pass "the login's one-time link opens the delivery workspace"
else
  fail "the delivery workspace did not load"
  exit 1
fi
if demo_requests '[.requests[] | select(.path | startswith("/oturum/"))] | length == 1' | grep -qx true; then
  pass "the one-time link was followed once"
else
  fail "the one-time link was not followed exactly once"
fi
saved_paket() { keyring_item | jq -e '.paket.token' >/dev/null 2>&1; }
if poll "$STEP" saved_paket; then
  pass "the exchange stored a session in the keyring"
else
  fail "no saved session for paket: '$(keyring_item)'"
  exit 1
fi
exchange=$(requests_to /api/ios/session/exchange | jq -c '.')
INSTALLATION=$(pref .installationID)
if jq -e --arg o "$ORIGIN" --arg w "$WORKSPACE" --arg i "$INSTALLATION" '
     length == 1 and (.[0] | .method == "POST" and .headers.origin == $o
       and (.headers.cookie | test("brevalo_session="))
       and ((.body | fromjson) == {installation_id: $i, service: "paket", workspace: $w}))' \
  <<<"$exchange" >/dev/null; then
  pass "one exchange with the web session cookie, the origin and the workspace"
else
  fail "unexpected exchange: $exchange (installation '$INSTALLATION')"
fi
TOKEN=$(keyring_item | jq -r .paket.token)
if keyring_item | jq -e --arg w "$WORKSPACE" '.paket | keys == ["token", "workspace"] and .workspace == $w' >/dev/null &&
  dcurl "$ORIGIN/_demo/tokens" |
  jq -e --arg t "$TOKEN" '[.tokens[] | select(.token == $t and .service == "paket" and .revoked == false)] | length == 1' >/dev/null; then
  pass "the keyring holds exactly the service's token and the workspace"
else
  fail "keyring item '$(keyring_item)' does not match the token the service issued"
fi

# --- Resumed with the bearer token, never with the customer cookie ---------------
if poll "$STEP" page_loads_at_least "$WORKSPACE" 2; then
  pass "the resume opens the workspace again"
else
  fail "the workspace did not load after the resume"
fi
resume=$(requests_to /api/ios/session/resume | jq -c '.')
if jq -e --arg t "Bearer $TOKEN" --arg i "$INSTALLATION" --arg o "$ORIGIN" 'length == 1 and (.[0] |
     .headers.authorization == $t and .headers.cookie == null and .headers.origin == $o
     and ((.body | fromjson) == {installation_id: $i, service: "paket"}))' <<<"$resume" >/dev/null; then
  pass "the saved session is resumed once, with its bearer token"
else
  fail "unexpected resume: $resume"
fi
if [[ $(pref .selectedService) == paket ]]; then pass "selectedService stays paket"; else fail "selectedService is '$(pref .selectedService)'"; fi

# --- The delivery feed drives the count on the toolbar ---------------------------
count_is() { [[ $(pref '.diagnostic_notification_count.count') == "$1" ]]; }
if poll "$STEP" count_is 5; then
  wait_for_painted 5 || true
  screenshot journey-staff-count-5
  pass "the feed's five items show as the count"
else
  fail "the count did not become 5 (now '$(pref '.diagnostic_notification_count.count')')"
fi
set_feed 3
if poll "$STEP" count_is 3; then
  pass "the count follows the feed on the next poll"
else
  fail "the count did not follow the feed to 3"
fi
feeds=$(requests_to "$FEED")
if jq -e 'length >= 2 and all(.[]; (.headers.cookie | test("brevalo_session=")) and (.headers.cookie | test("kestrin_customer") | not))' \
  <<<"$feeds" >/dev/null; then
  pass "the feed is polled with the staff web session"
else
  fail "unexpected feed requests: $(jq -c '[.[] | .headers.cookie]' <<<"$feeds")"
fi
if demo_requests '[.requests[] | select(.headers.cookie // "" | test("kestrin_customer"))] | length' | grep -qx 0; then
  pass "no request of the staff road carries the customer cookie"
else
  fail "a request carried the customer cookie"
fi
screenshot journey-staff-end

e2e_finish
