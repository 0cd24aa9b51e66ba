# Faults of the whole service (POST /_demo/fault, /_demo/fault/clear), the
# controls' own port, the logouts received and the request log read from a
# point on. Sourced by test_demo.sh once the customer web session
# ($WEB_COOKIE), the courier's token ($STAFF_TOKEN) and web session
# ($staff_cookie) exist; uses its helpers (call, control, expect, json,
# resume, logout, exchange). Leaves no fault in force.

# on_control <METHOD> <control path> [curl arguments...]: a call to the controls' own port.
on_control() {
  local method=$1 path=$2
  shift 2
  STATUS=$(curl -sS --cacert "$CERT" -X "$method" -o "$WORK/body" -w '%{http_code}' "$@" \
    "$CONTROL_ORIGIN$path")
  BODY=$(<"$WORK/body")
}
# curl_exit <curl arguments...>: the exit status of a bare curl call to the service.
curl_exit() {
  curl -sS --cacert "$CERT" --max-time 20 -o /dev/null "$@" 2>/dev/null
  echo $?
}
# until_resumed <deadline-seconds>: the courier's resume answers 200 before the deadline.
until_resumed() {
  local deadline=$((SECONDS + $1))
  while ((SECONDS < deadline)); do
    resume "$STAFF_TOKEN" paket 2>/dev/null
    [[ $STATUS == 200 ]] && return 0
    sleep 0.1
  done
  return 1
}

customer_page() { call GET '/musteri-hesabim?service=esya' -H "Cookie: $WEB_COOKIE"; }
staff_page() { call GET /paket/kurye/7 -H "Cookie: $staff_cookie"; }

# --- The controls' port ----------------------------------------------------------
on_control GET /_demo/fault
expect "the controls' port answers the controls" "$STATUS $(jq -r .faults.down <<<"$BODY")" "200 no"
on_control GET '/musteri-giris?service=esya&app=ios'
expect "the controls' port answers nothing else" "$STATUS" 404

# --- A status for the next requests, or for a while ----------------------------------
control fault '{"kind":"status","status":503,"times":2}'
resume "$STAFF_TOKEN" paket
first=$STATUS
customer_page
expect "a counted status fault answers API calls and pages alike" "$first $STATUS" "503 503"
resume "$STAFF_TOKEN" paket
expect "a counted status fault is used up" "$STATUS" 200
control fault '{"kind":"status","status":500,"seconds":600}'
resume "$STAFF_TOKEN" paket
expect "a status fault for a while" "$STATUS" 500
call GET /_demo/fault
if jq -e '.faults.status == 500 and .faults.status_seconds_left > 500' <<<"$BODY" >/dev/null; then
  pass "the controls show the status fault and the time it has left"
else
  fail "the status fault as the controls show it: $BODY"
fi
control fault/clear
resume "$STAFF_TOKEN" paket
expect "clearing the faults ends the status fault" "$STATUS" 200
control fault '{"kind":"status","status":502,"seconds":0.3}'
if until_resumed 20; then
  pass "a status fault for a while ends by itself"
else
  fail "the status fault for 0.3 s still answers $STATUS"
fi

# --- One token refused -------------------------------------------------------------
exchange "$WEB_COOKIE" esya
OTHER_TOKEN=$(json .token)
control fault "{\"kind\":\"refuse_token\",\"token\":\"$STAFF_TOKEN\"}"
resume "$STAFF_TOKEN" paket
refused=$STATUS
resume "$OTHER_TOKEN" esya
expect "the refused token gets 401, another token its answer" "$refused $STATUS" "401 200"
call GET '/musteri-hesabim?service=esya' -H "Cookie: kestrin_customer=$OTHER_TOKEN"
other_page=$STATUS
control fault "{\"kind\":\"refuse_token\",\"token\":\"$OTHER_TOKEN\"}"
call GET '/musteri-hesabim?service=esya' -H "Cookie: kestrin_customer=$OTHER_TOKEN"
expect "a page with the refused token in its cookie goes to the sign-in page" \
  "$other_page $STATUS $(header Location)" "200 302 /musteri-giris?service=esya"
call POST /api/ios/push/devices -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
  --data "{\"token\":\"aa\",\"platform\":\"macos\",\"service\":\"esya\",\"workspace\":\"$ORIGIN/x\",\"environment\":\"development\",\"installation_id\":\"INST-1\",\"session_token\":\"$OTHER_TOKEN\"}"
expect "the refused token in a push registration's body gets 401" "$STATUS" 401
control fault/clear

# --- Answers cut off halfway --------------------------------------------------------
control fault '{"kind":"reset","times":1}'
# 18: the answer ended before its length; 56: the connection was reset.
expect_match "a reset connection leaves the client with a broken answer" \
  "$(curl_exit -X POST -H "Origin: $ORIGIN" -H "Authorization: Bearer $STAFF_TOKEN" \
    --data '{"installation_id":"INST-1","service":"paket"}' "$ORIGIN/api/ios/session/resume")" \
  '^(18|56)$'
resume "$STAFF_TOKEN" paket
expect "a counted reset is used up" "$STATUS" 200

# --- Page loads sent to the sign-in page ------------------------------------------------
control fault '{"kind":"sign_in_redirect"}'
customer_page
customer="$STATUS $(header Location)"
staff_page
staff="$STATUS $(header Location)"
call GET '/musteri-giris?service=esya&app=ios'
sign_in=$STATUS
resume "$STAFF_TOKEN" paket
expect "page loads go to their sign-in page; the sign-in page and the API answer as ever" \
  "$customer | $staff | $sign_in | $STATUS" "302 /musteri-giris?service=esya | 302 /giris | 200 | 200"
control fault/clear

# --- Every request held -------------------------------------------------------------
control fault '{"kind":"hang"}'
curl -sS --cacert "$CERT" --max-time 60 -o /dev/null -w '%{http_code}' \
  -X POST -H "Origin: $ORIGIN" -H "Authorization: Bearer $STAFF_TOKEN" \
  --data '{"installation_id":"INST-1","service":"paket"}' \
  "$ORIGIN/api/ios/session/resume" >"$WORK/hung.status" &
HUNG=$!
BACKGROUND+=("$HUNG")
for ((i = 0; i < 200; i++)); do
  call GET /_demo/fault
  [[ $(json '.held.now["/api/ios/session/resume"] // 0') == 1 ]] && break
  sleep 0.1
done
expect "the controls count the held request" "$(json '.held.now["/api/ios/session/resume"]')" 1
# A second client gives up on its held request: it is no longer counted.
curl -sS --cacert "$CERT" --max-time 1 -o /dev/null -X POST "$ORIGIN/api/ios/session/resume" 2>/dev/null
for ((i = 0; i < 200; i++)); do
  call GET /_demo/fault
  [[ $(json '.held.now["/api/ios/session/resume"]') == 1 ]] && break
  sleep 0.1
done
expect "a request whose client gave up is no longer held" \
  "$(json '.held.now["/api/ios/session/resume"]')" 1
control fault/clear
wait "$HUNG"
expect "clearing the faults answers the held request" "$(<"$WORK/hung.status")" 200

# --- The service down, the controls still up ------------------------------------------
for mode in refuse reset; do
  control fault "{\"kind\":\"down\",\"mode\":\"$mode\",\"seconds\":600}"
  down=$(curl_exit "$ORIGIN/")
  on_control GET /_demo/fault
  shown=$(jq -r .faults.down <<<"$BODY")
  on_control POST /_demo/fault/clear -H 'Content-Type: application/json' --data '{}'
  # 7: connection refused; 52: closed without an answer; 56: reset.
  wanted=$([[ $mode == refuse ]] && echo '7' || echo '(52|56)')
  if until_resumed 20; then up=up; else up="still down ($STATUS)"; fi
  expect_match "down ($mode): the service fails, the controls' port answers, clearing brings it back" \
    "$down $shown $up" "^$wanted $mode up\$"
done
control fault '{"kind":"down","mode":"refuse","seconds":0.5}'
if until_resumed 20; then
  pass "the service comes back up by itself when its time is over"
else
  fail "the service did not come back after 0.5 s down"
fi

# --- Logouts received, the request log from a point on ---------------------------------
call GET /_demo/requests
seen=$(json '.requests[-1].seq')
logout "$OTHER_TOKEN"
logout "$OTHER_TOKEN"
call GET /_demo/logouts
expect "each logout received is listed, with whether the token was already revoked" \
  "$(json "[.logouts[] | select(.token == \"$OTHER_TOKEN\") | \"\(.service) \(.was_revoked)\"] | join(\",\")")" \
  "esya false,esya true"
call GET "/_demo/requests?after=$seen"
expect "the request log from a point on" "$(json '[.requests[].path] | join(",")')" \
  "/api/ios/session/logout,/api/ios/session/logout"
