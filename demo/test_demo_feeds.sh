# Notification feeds, mark-read and push device bindings. Sourced by
# test_demo.sh once the customer web session ($WEB_COOKIE), the revoked
# customer token ($TOKEN) and the courier's web session ($staff_cookie) exist;
# uses its helpers (call, control, expect, json, login, exchange).

# staff_sign_in <business> <username>: sets SIGNED_IN_COOKIE and SIGNED_IN_AT.
staff_sign_in() {
  login "{\"customer_id\":\"$1\",\"username\":\"$2\",\"password\":\"demo1234\"}"
  call GET "$(json .redirect)"
  SIGNED_IN_AT=$(header Location)
  local cookie
  cookie=$(header Set-Cookie)
  SIGNED_IN_COOKIE=${cookie%%;*}
}
# feed <path> <cookie header>: the feed request as a signed-in page sends it.
feed() { call GET "$1" -H "Origin: $ORIGIN" -H 'Content-Type: application/json' -H "Cookie: $2"; }
feed_ids() { json '[.notifications[].id | tostring] | join(",")'; }
ids_in() { # ids_in <feed path> [customer]: the ids the control API lists for that feed
  call GET /_demo/feeds
  json "[.feeds[] | select(.feed == \"$1\" and (.customer // \"\") == \"${2:-}\") | .items[].id | tostring] | join(\",\")"
}
mark_read() { # mark_read <cookie> <body> [origin]
  call POST /api/desktop/customer-notifications/read -H "Origin: ${3:-$ORIGIN}" \
    -H 'Content-Type: application/json' -H "Cookie: $1" --data "$2"
}

COURIER_COOKIE=$staff_cookie
staff_sign_in 42 paketsorumlusu
MANAGER_COOKIE=$SIGNED_IN_COOKIE
staff_sign_in 42 garson
WAITER_COOKIE=$SIGNED_IN_COOKIE
WAITER_SID=${SIGNED_IN_AT#*sid=}
exchange "$WEB_COOKIE" evcil
CUSTOMER_TOKEN=$(json .token)
MANAGER_FEED=/api/delivery/notifications/manager/42
COURIER_FEED=/api/delivery/notifications/courier/7
MOBILE_FEED="/api/mobile/notifications?sid=$WAITER_SID"
ESYA_FEED="/api/desktop/customer-notifications?service=esya"
EVCIL_FEED="/api/desktop/customer-notifications?service=evcil"

# --- Feeds --------------------------------------------------------------------
# name | path | cookie | status
while IFS='|' read -r name path cookie status; do
  feed "$path" "$cookie"
  expect "feed $name" "$STATUS" "$status"
  [[ $status == 40? ]] && expect "feed $name: detail" "$(json 'has("detail")')" true
done <<EOF
of the delivery manager|$MANAGER_FEED|$MANAGER_COOKIE|200
of the delivery manager without a session|$MANAGER_FEED|other=1|401
of the delivery manager with an unknown session|$MANAGER_FEED|brevalo_session=nope|401
of another business|/api/delivery/notifications/manager/43|$MANAGER_COOKIE|403
of the delivery manager for the courier|$MANAGER_FEED|$COURIER_COOKIE|403
of the courier|$COURIER_FEED|$COURIER_COOKIE|200
of the courier without a session|$COURIER_FEED|other=1|401
of another courier|/api/delivery/notifications/courier/12|$COURIER_COOKIE|403
of the waiter's sign-in|$MOBILE_FEED|$WAITER_COOKIE|200
of the waiter's sign-in without a session|$MOBILE_FEED|other=1|401
of another sid|/api/mobile/notifications?sid=other|$WAITER_COOKIE|403
of the waiter's sid for the courier|$MOBILE_FEED|$COURIER_COOKIE|403
of the customer by web session|$ESYA_FEED|$WEB_COOKIE|200
of the customer by token cookie|$EVCIL_FEED|kestrin_customer=$CUSTOMER_TOKEN|200
of the customer without cookies|$ESYA_FEED|other=1|401
of the customer with a revoked token cookie|$ESYA_FEED|kestrin_customer=$TOKEN|401
of the customer for a staff session|$ESYA_FEED|$COURIER_COOKIE|403
EOF

# name | path | cookie | id pattern (the ids joined by ",")
while IFS='|' read -r name path cookie pattern; do
  feed "$path" "$cookie"
  expect_match "new $name feed holds two items" "$(feed_ids)" "$pattern"
  expect "items of the $name feed carry id, title and body" \
    "$(json '[.notifications[] | has("id") and has("title") and has("body")] | all')" true
done <<EOF
delivery manager|$MANAGER_FEED|$MANAGER_COOKIE|^[0-9]+,[0-9]+$
table-service|$MOBILE_FEED|$WAITER_COOKIE|^m-[0-9]+,m-[0-9]+$
customer|$ESYA_FEED|$WEB_COOKIE|^([0-9]+,c-[0-9]+|c-[0-9]+,[0-9]+)$
EOF
feed "$MANAGER_FEED" "$MANAGER_COOKIE"
expect "delivery ids are JSON numbers" "$(json '[.notifications[].id | type] | unique | join(",")')" number

control accounts '{"user":"7","enabled":false}'
feed "$COURIER_FEED" "$COURIER_COOKIE"
expect "feed of a disabled courier" "$STATUS" 403
control accounts '{"user":"7","enabled":true}'
control accounts '{"user":"musteri@ornek.com","enabled":false}'
feed "$EVCIL_FEED" "kestrin_customer=$CUSTOMER_TOKEN"
expect "customer feed of a disabled account by token cookie" "$STATUS" 403
control accounts '{"user":"musteri@ornek.com","enabled":true}'

# --- Feed controls -------------------------------------------------------------
control feed/add "{\"feed\":\"$COURIER_FEED\",\"count\":3}"
feed "$COURIER_FEED" "$COURIER_COOKIE"
expect "items added to the courier feed" "$(json '.notifications | length')" 5
control feed "{\"feed\":\"$ORIGIN$MOBILE_FEED\",\"items\":[{\"id\":\"x-1\",\"title\":\"t\"},{\"title\":\"no id\"}]}"
expect "a feed named by its whole URL" "$(json .feed)" "$MOBILE_FEED"
feed "$MOBILE_FEED" "$WAITER_COOKIE"
expect "a feed answers the items a test set" "$(printf '%s' "$BODY" | jq -c .notifications)" '[{"id":"x-1","title":"t"},{"title":"no id"}]'
# name | body | status
while IFS='|' read -r name body status; do
  control feed "$body"
  expect "feed control $name" "$STATUS" "$status"
done <<'EOF'
without a feed|{"items":[]}|400
with an unknown feed|{"feed":"/api/other","items":[]}|400
without items|{"feed":"/api/delivery/notifications/courier/7"}|400
for an unknown customer|{"feed":"/api/desktop/customer-notifications?service=esya","customer":"x@y.z","items":[]}|404
EOF
control feed/add '{"feed":"/api/delivery/notifications/courier/7","count":0}'
expect "adding no items" "$STATUS" 400

# --- Mark-read -------------------------------------------------------------------
control feed "{\"feed\":\"$ESYA_FEED\",\"items\":[{\"id\":\"shared\"},{\"id\":8},{\"id\":\"c-9\"}]}"
control feed "{\"feed\":\"$EVCIL_FEED\",\"items\":[{\"id\":\"shared\"},{\"id\":7}]}"
control feed "{\"feed\":\"$EVCIL_FEED\",\"customer\":\"evcil@ornek.com\",\"items\":[{\"id\":\"shared\"}]}"
# name | cookie | body | origin | status
while IFS='|' read -r name cookie body origin status; do
  mark_read "$cookie" "$body" "${origin:-$ORIGIN}"
  expect "mark-read $name" "$STATUS" "$status"
done <<EOF
without cookies|other=1|{"ids":["8"]}||401
from another origin|$WEB_COOKIE|{"ids":["8"]}|https://127.0.0.1:1|403
with a number in ids|$WEB_COOKIE|{"ids":[8]}||400
with ids that are not a list|$WEB_COOKIE|{"ids":"8"}||400
with a body that is not JSON|$WEB_COOKIE|ids=8||400
EOF
expect "refused mark-reads leave the feed" "$(ids_in "$ESYA_FEED" musteri@ornek.com)" "shared,8,c-9"
mark_read "$WEB_COOKIE" '{"ids":["shared","8","7"]}'
expect "mark-read" "$STATUS $(json .ok)" "200 true"
feed "$ESYA_FEED" "$WEB_COOKIE"
expect "mark-read removes text and numeric ids from the feed" "$(feed_ids)" c-9
expect "mark-read reaches every feed of the customer" "$(ids_in "$EVCIL_FEED" musteri@ornek.com)" ""
expect "mark-read leaves other customers' feeds" "$(ids_in "$EVCIL_FEED" evcil@ornek.com)" shared
mark_read "kestrin_customer=$CUSTOMER_TOKEN" '{"ids":["c-9"]}'
expect "mark-read by token cookie" "$STATUS $(ids_in "$ESYA_FEED" musteri@ornek.com)" "200 "

control feed '{"feed":"all","items":[]}'
call GET /_demo/feeds
expect "emptying all feeds" "$(json '[.feeds[].items | length] | add')" 0
feed "/api/desktop/customer-notifications?service=ceppos" "$WEB_COOKIE"
expect "a feed made after emptying all starts empty" "$(json '.notifications | length')" 0
control feed/add '{"feed":"all","count":1}'
call GET /_demo/feeds
expect "adding to all feeds" "$(json '[.feeds[].items | length] | unique | join(",")')" 1

# --- Push devices ----------------------------------------------------------------
# register_device <cookie> <service> <session token> [origin]
register_device() {
  call POST /api/ios/push/devices -H "Origin: ${4:-$ORIGIN}" -H "Cookie: $1" \
    -H 'Content-Type: application/json' \
    --data "{\"token\":\"a1b2c3\",\"platform\":\"macos\",\"service\":\"$2\",\"workspace\":\"$ORIGIN/x\",\"environment\":\"development\",\"installation_id\":\"INST-1\",\"session_token\":\"$3\"}"
}
remove_device() {
  call POST /api/ios/push/devices/remove -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
    --data "{\"token\":\"a1b2c3\",\"installation_id\":\"INST-1\",\"service\":\"esya\",\"environment\":\"development\",\"workspace\":\"\",\"removal_secret\":\"$1\"}"
}

# name | cookie | service | session token | origin | status
while IFS='|' read -r name cookie service token origin status; do
  register_device "$cookie" "$service" "$token" "${origin:-$ORIGIN}"
  expect "device register $name" "$STATUS" "$status"
done <<EOF
without cookies or session token|other=1|esya|||401
with a revoked session token|other=1|esya|$TOKEN||401
with the session token of another service|other=1|esya|$CUSTOMER_TOKEN||401
from another origin|$WEB_COOKIE|esya||https://127.0.0.1:1|403
EOF
call POST /api/ios/push/devices -H "Origin: $ORIGIN" -H "Cookie: $WEB_COOKIE" \
  --data '{"token":"a1b2c3","service":"esya","installation_id":"INST-1"}'
expect "device register without every member" "$STATUS" 400

register_device "$WEB_COOKIE" esya ""
expect "device register by cookie" "$STATUS" 200
COOKIE_SECRET=$(json .removal_secret)
expect_match "register answers a removal secret" "$COOKIE_SECRET" '^[A-Za-z0-9_-]{20,}$'
register_device other=1 evcil "$CUSTOMER_TOKEN"
expect "device register by session token alone" "$STATUS" 200
TOKEN_SECRET=$(json .removal_secret)
call GET /_demo/devices
expect "devices list both bindings" \
  "$(json '[.devices[] | [.service, .auth, .account, .session_token == "", .removed] | map(tostring) | join(" ")] | join(",")')" \
  "esya cookie customer:musteri@ornek.com true false,evcil session_token customer:musteri@ornek.com false false"

remove_device "$COOKIE_SECRET"
expect "device remove by secret" "$STATUS" 200
remove_device "$COOKIE_SECRET"
expect "device remove of a removed binding" "$STATUS" 404
remove_device ""
expect "device remove with an empty secret" "$STATUS" 404
call GET /_demo/devices
expect "devices list the removal" "$(json '[.devices[].removed | tostring] | join(",")')" "true,false"
