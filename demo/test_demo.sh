#!/usr/bin/env bash
# Walks the demo service over HTTPS on loopback: customer web sign-in, session
# exchange, resume and logout; staff user lookup, login and the one-time
# sign-in link; notification feeds, mark-read and push devices
# (test_demo_feeds.sh); forced answers, held requests, faults of the whole
# service and the controls' own port (test_demo_faults.sh) and a restart that
# keeps tokens and device bindings.
#
# usage: test_demo.sh <path to brevalo-demo>
set -uo pipefail

DEMO=${1:?usage: test_demo.sh <path to brevalo-demo>}
WORK=$(mktemp -d /tmp/brevalo-demo-test.XXXXXX)
DEMO_PID=""
DEMO_FD=""
PORT=0
ORIGIN=""
CONTROL_ORIGIN=""  # the port that answers only the controls
CERT="$WORK/certs/cert.pem"
FAILURES=0
BACKGROUND=()

cleanup() {
  local pid
  for pid in "${BACKGROUND[@]}" $DEMO_PID; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf -- "$WORK"
}
trap cleanup EXIT

pass() { printf 'PASS: %s\n' "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*"
  FAILURES=$((FAILURES + 1))
}
# expect <name> <actual> <wanted>
expect() {
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: got [$2], wanted [$3]"; fi
}
# expect_match <name> <actual> <regex>
expect_match() {
  if [[ $2 =~ $3 ]]; then pass "$1"; else fail "$1: [$2] does not match [$3]"; fi
}

# Starts the demo and reads its ready line from a pipe (no polling).
start_demo() {
  rm -f "$WORK/out" "$WORK/port"
  mkfifo "$WORK/out"
  "$DEMO" --port "$PORT" --cert-dir "$WORK/certs" --port-file "$WORK/port" \
    --state "$WORK/state.json" --control-port-file "$WORK/control-port" \
    >"$WORK/out" 2>>"$WORK/demo.err" &
  DEMO_PID=$!
  exec {DEMO_FD}<"$WORK/out"
  local line=""
  if ! read -r -t 30 -u "$DEMO_FD" line; then
    echo "demo did not start:" >&2
    cat "$WORK/demo.err" >&2
    exit 1
  fi
  local pattern='^demo: listening on (https://127\.0\.0\.1:([0-9]+)) cert=(.+)$'
  if [[ ! $line =~ $pattern ]]; then
    echo "unexpected ready line: $line" >&2
    exit 1
  fi
  ORIGIN=${BASH_REMATCH[1]}
  PORT=${BASH_REMATCH[2]}
  expect "ready line names the certificate" "${BASH_REMATCH[3]}" "$CERT"
  expect "port file holds the port" "$(<"$WORK/port")" "$PORT"
  CONTROL_ORIGIN=https://127.0.0.1:$(<"$WORK/control-port")
}

stop_demo() {
  kill -TERM "$DEMO_PID"
  wait "$DEMO_PID"
  expect "demo stops cleanly on SIGTERM" "$?" 0
  exec {DEMO_FD}<&-
  DEMO_PID=""
}

# call <METHOD> <path> [curl arguments...]: sets STATUS, BODY and HEADERS.
call() {
  local method=$1 path=$2
  shift 2
  STATUS=$(curl -sS --cacert "$CERT" -X "$method" -o "$WORK/body" -D "$WORK/headers" \
    -w '%{http_code}' "$@" "$ORIGIN$path")
  BODY=$(<"$WORK/body")
  HEADERS=$(tr -d '\r' <"$WORK/headers")
}
header() { printf '%s\n' "$HEADERS" | grep -i "^$1:" | head -n1 | cut -d' ' -f2-; }
json() { printf '%s' "$BODY" | jq -r "$1"; }
control() { call POST "/_demo/$1" -H 'Content-Type: application/json' --data "${2:-{\}}"; }

# Bearer-form calls as the desktop app sends them.
bearer() {
  local path=$1 token=$2 body=$3
  call POST "$path" -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
    -H "Authorization: Bearer $token" --data "$body"
}
resume() { bearer /api/ios/session/resume "$1" "{\"installation_id\":\"INST-1\",\"service\":\"${2:-esya}\"}"; }
logout() { bearer /api/ios/session/logout "$1" '{"installation_id":"INST-1","service":"esya"}'; }
# exchange <cookie header> <service> [origin]
exchange() {
  call POST /api/ios/session/exchange -H "Origin: ${3:-$ORIGIN}" -H "Cookie: $1" \
    -H 'Content-Type: application/json' \
    --data "{\"installation_id\":\"INST-1\",\"service\":\"$2\",\"workspace\":\"$ORIGIN/x\"}"
}

start_demo

# --- Customer web sign-in -----------------------------------------------------
call GET '/musteri-giris?service=esya&app=ios'
expect "customer sign-in page loads" "$STATUS" 200
expect_match "sign-in page posts to itself" "$BODY" 'action="/musteri-giris\?service=esya&amp;app=ios"'

call POST '/musteri-giris?service=esya&app=ios' --data 'email=musteri%40ornek.com&password=yanlis'
expect "wrong customer password stays on the form" "$STATUS" 200
expect_match "wrong password is explained" "$BODY" 'E-posta veya şifre hatalı.'

call POST '/musteri-giris?service=esya&app=ios' --data 'email=musteri%40ornek.com&password=demo1234'
expect "customer sign-in redirects" "$STATUS" 302
expect "to the account page of the service" "$(header Location)" '/musteri-hesabim?service=esya'
set_cookie=$(header Set-Cookie)
expect_match "web session cookie is HttpOnly, Secure, Path=/" "$set_cookie" \
  '^brevalo_session=[A-Za-z0-9_-]{20,}; Path=/; Secure; HttpOnly'
if [[ $set_cookie == *Domain=* ]]; then fail "web session cookie is host-only"; else pass "web session cookie is host-only"; fi
WEB_COOKIE=${set_cookie%%;*}

call GET '/musteri-hesabim?service=esya' -H "Cookie: $WEB_COOKIE"
expect "account page with the web session" "$STATUS" 200
expect_match "account page shows who is signed in" "$BODY" 'Giriş yapan: Deniz Arslan'
call GET '/musteri-hesabim?service=evcil'
expect "account page without a session redirects" "$STATUS" 302
expect "to the customer sign-in of that service" "$(header Location)" '/musteri-giris?service=evcil'

# The tools page, its downloads, the payment stand-in and the report beacon.
call GET '/musteri-destek/araclar?service=esya' -H "Cookie: $WEB_COOKIE"
expect "tools page with the web session" "$STATUS" 200
expect_match "tools page holds an upload field for several files" "$BODY" 'type="file"[^>]* multiple'
expect_match "tools page links to the links page" "$BODY" 'id="baglantilar" href="/musteri-destek/baglantilar"'
call GET '/musteri-destek/araclar?service=esya'
expect "tools page without a session redirects" "$STATUS" 302

# The links page and its targets, requested as a browser sends them: brackets
# and "|" unescaped (-g keeps curl from reading the brackets).
call GET '/musteri-destek/baglantilar?service=esya' -H "Cookie: $WEB_COOKIE"
expect "links page with the web session" "$STATUS" 200
expect_match "links page holds the three links" "$BODY" \
  'id="filtre" href="/musteri-hesabim/siparisler\?service=esya&amp;filter\[status\]=1".*id="dikey" href="/musteri-destek/sss\|kargo\?service=esya".*id="telefon" href="tel:\+90 212 555 00 00"'
call GET '/musteri-destek/baglantilar?service=esya'
expect "links page without a session redirects" "$STATUS" 302
call GET '/musteri-hesabim/siparisler?service=esya&filter[status]=1' -g -H "Cookie: $WEB_COOKIE"
expect_match "orders page reads the bracketed filter" "$STATUS $BODY" '^200 .*Durum filtresi: 1'
for path in 'sss|kargo' 'sss%7Ckargo'; do
  call GET "/musteri-destek/$path?service=esya" -H "Cookie: $WEB_COOKIE"
  expect_match "shipping questions at $path" "$STATUS $BODY" '^200 .*<h1>Kargo soruları</h1>'
done
call GET '/musteri-destek/sss|kargo?service=esya'
expect "shipping questions without a session redirect" "$STATUS" 302
call GET /indir/rapor.pdf
expect "PDF download" "$STATUS $(header Content-Disposition)" "200 attachment; filename=rapor.pdf"
expect_match "PDF download is a PDF" "$BODY" '^%PDF-'
call GET /indir/satir.csv
expect "CSV without a disposition" "$STATUS $(header Content-Type) [$(header Content-Disposition)]" \
  "200 text/csv; charset=utf-8 []"
call GET /indir/yok.txt
expect "unknown download" "$STATUS" 404
call GET /odeme-test
expect "payment stand-in page" "$STATUS" 200
expect_match "payment stand-in goes back" "$BODY" 'id="geri" onclick="history.back\(\)"'

# The frames page: a same-origin and a sandboxed frame always; a frame and a
# payment link of the origin in "dis" only when it is a plain https origin.
call GET '/musteri-destek/cerceveler?service=esya'
expect "frames page without a session redirects" "$STATUS" 302
# name | dis | wanted: 1 when the outside frame is there
while IFS='|' read -r name dis outside; do
  call GET "/musteri-destek/cerceveler?service=esya&dis=$dis" -H "Cookie: $WEB_COOKIE"
  expect "frames page, $name" "$STATUS" 200
  expect_match "frames page, $name: own frames" "$BODY" \
    'src="/cerceve\?ad=ayni".*sandbox="allow-scripts" src="/cerceve\?ad=kum"'
  if [[ $outside == 1 ]]; then
    expect_match "frames page, $name: the outside frame and payment link" "$BODY" \
      "src=\"$dis/cerceve\\?ad=dis\".*href=\"$dis/odeme-test\" target=\"_blank\""
  elif [[ $BODY == *'id="dis"'* || $BODY == *'id="gecit"'* ]]; then
    fail "frames page, $name: no outside frame"
  else
    pass "frames page, $name: no outside frame"
  fi
done <<'EOF'
with an https origin|https://127.0.0.1:8443|1
without one||0
with a script URL|javascript:alert(1)|0
with an https URL that has a path|https://127.0.0.1/x|0
EOF
# name | query | the name the frame shows
while IFS='|' read -r name query shown; do
  call GET "/cerceve?$query"
  expect_match "frame content, $name" "$STATUS $BODY" "^200 .*<b id=\"ad\">$shown</b>"
done <<'EOF'
named|ad=ayni|ayni
with markup in the name|ad=%3Cb%3E|cerceve
unnamed||cerceve
EOF
call GET '/rapor?home=none'
expect "report beacon" "$STATUS" 204

# --- Exchange -----------------------------------------------------------------
# name | cookie | origin | status | Location
while IFS='|' read -r name cookie origin status location; do
  exchange "$cookie" esya "${origin:-$ORIGIN}"
  expect "exchange $name" "$STATUS" "$status"
  [[ -n $location ]] && expect "exchange $name: Location" "$(header Location)" "$location"
done <<EOF
without a cookie|other=1||302|/giris
with an unknown session|brevalo_session=nope||302|/giris
from another origin|$WEB_COOKIE|https://127.0.0.1:1|403|
EOF
call POST /api/ios/session/exchange -H "Origin: $ORIGIN" -H "Cookie: $WEB_COOKIE" --data '{"service":"esya"}'
expect "exchange without installation_id and workspace" "$STATUS" 400

exchange "$WEB_COOKIE" esya
expect "exchange with the web session" "$STATUS" 200
TOKEN=$(json .token)
expect_match "exchange gives a long token" "$TOKEN" '^[A-Za-z0-9_-]{40,}$'
expect "exchange gives the customer workspace" "$(json .workspace)" "$ORIGIN/musteri-hesabim?service=esya"

call GET '/musteri-hesabim?service=esya' -H "Cookie: kestrin_customer=$TOKEN"
expect "account page with only the customer token cookie" "$STATUS" 200

# --- Resume and logout ---------------------------------------------------------
resume "$TOKEN"
expect "resume with the token" "$STATUS" 200
expect "resume gives the workspace" "$(json .workspace)" "$ORIGIN/musteri-hesabim?service=esya"

# name | token | service | status
while IFS='|' read -r name token service status; do
  resume "$token" "$service"
  expect "resume $name" "$STATUS" "$status"
done <<EOF
for another service|$TOKEN|evcil|401
with an unknown token|not-a-token|esya|401
EOF
call POST /api/ios/session/resume -H "Authorization: Bearer $TOKEN" \
  --data '{"installation_id":"INST-1","service":"esya"}'
expect "resume without Origin" "$STATUS" 403

control accounts '{"user":"musteri@ornek.com","enabled":false}'
expect "account switched off" "$(json .account)" "customer:musteri@ornek.com"
resume "$TOKEN"
expect "resume of a disabled account" "$STATUS" 403
control accounts '{"user":"musteri@ornek.com","enabled":true}'
resume "$TOKEN"
expect "resume after the account is enabled again" "$STATUS" 200

logout "$TOKEN"
expect "logout" "$STATUS" 200
logout "$TOKEN"
expect "logout of a revoked token" "$STATUS" 200
logout not-a-token
expect "logout of an unknown token" "$STATUS" 401
resume "$TOKEN"
expect "resume after logout" "$STATUS" 401
call GET '/musteri-hesabim?service=esya' -H "Cookie: kestrin_customer=$TOKEN"
expect "revoked token cookie no longer signs in" "$STATUS" 302
call GET /_demo/tokens
expect "tokens list shows the revocation" \
  "$(printf '%s' "$BODY" | jq -r --arg t "$TOKEN" '.tokens[] | select(.token == $t) | .revoked')" true

# --- Staff sign-in ------------------------------------------------------------
call GET '/api/auth/users?customer_id=42'
expect "users of business 42" "$STATUS" 200
expect "every staff role is listed" "$(json '[.users[].role] | sort | join(",")')" \
  "courier,delivery_manager,kitchen,manager,waiter"
expect "users carry id, username, name and role" \
  "$(json '[.users[] | has("id") and has("username") and has("name") and has("role")] | all')" true
call GET '/api/auth/users?customer_id=99'
expect "users of an unknown business" "$STATUS" 404

login() { call POST /api/auth/login -H 'Content-Type: application/json' --data "$1"; }

# name | body | status | detail
while IFS='|' read -r name body status detail; do
  login "$body"
  expect "login $name" "$STATUS" "$status"
  expect "login $name: detail" "$(json .detail)" "$detail"
done <<'EOF'
with a wrong password|{"customer_id":"42","password":"yanlis"}|401|Kullanıcı adı veya şifre hatalı.
of another business's user|{"customer_id":"43","username":"kurye","password":"demo1234"}|401|Kullanıcı adı veya şifre hatalı.
of an unknown business|{"customer_id":"99","password":"demo1234"}|404|İşletme bulunamadı.
EOF

# name | body | workspace pattern (path)
while IFS='|' read -r name body pattern; do
  login "$body"
  expect "login $name" "$STATUS" 200
  expect "login $name: detail" "$(json .detail)" "Giriş başarılı"
  code_path=$(json .redirect)
  expect_match "login $name: one-time link" "$code_path" '^/oturum/[A-Za-z0-9_-]+$'
  call GET "$code_path"
  expect "link of $name redirects" "$STATUS" 302
  workspace=$(header Location)
  expect_match "link of $name leads to the workspace" "$workspace" "$pattern"
  staff_cookie=$(header Set-Cookie)
  staff_cookie=${staff_cookie%%;*}
  expect_match "link of $name sets the web session" "$staff_cookie" '^brevalo_session='
  call GET "$workspace" -H "Cookie: $staff_cookie"
  expect "workspace of $name opens with the cookie" "$STATUS" 200
  call GET "$workspace"
  expect "workspace of $name without the cookie" "$(header Location)" /giris
  call GET "$code_path"
  expect "link of $name works once" "$STATUS" 404
done <<'EOF'
of the first user with that password|{"customer_id":"42","password":"demo1234"}|^/yonetim/panel\?sid=[A-Za-z0-9_-]+$
as the kitchen|{"customer_id":"42","username":"mutfak","password":"demo1234"}|^/mutfak/ekran\?sid=[A-Za-z0-9_-]+$
as a waiter|{"customer_id":"42","username":"garson","password":"demo1234"}|^/garson/masalar\?sid=[A-Za-z0-9_-]+$
as the delivery manager|{"customer_id":"42","username":"paketsorumlusu","password":"demo1234"}|^/paket/isletme/42/siparisler$
as a courier by user id|{"customer_id":"42","user_id":"7","password":"demo1234"}|^/paket/kurye/7$
EOF

# The last staff member signed in (the courier) exchanges the web session too.
exchange "$staff_cookie" paket
expect "staff exchange" "$STATUS" 200
STAFF_TOKEN=$(json .token)
expect "staff exchange gives the courier workspace" "$(json .workspace)" "$ORIGIN/paket/kurye/7"
resume "$STAFF_TOKEN" paket
expect "staff resume" "$(json .workspace)" "$ORIGIN/paket/kurye/7"

# --- Forced answers ------------------------------------------------------------
control override '{"path":"/api/ios/session/resume","status":500,"body":"boom","times":1}'
resume "$STAFF_TOKEN" paket
expect "forced resume answer: status" "$STATUS" 500
expect "forced resume answer: body" "$BODY" boom
resume "$STAFF_TOKEN" paket
expect "a forced answer for one request is used up" "$STATUS" 200

control override '{"path":"/api/ios/session/resume","status":302,"location":"/giris"}'
resume "$STAFF_TOKEN" paket
resume "$STAFF_TOKEN" paket
expect "a forced redirect lasts until cleared" "$STATUS $(header Location)" "302 /giris"
control override/clear '{"path":"/api/ios/session/resume"}'
resume "$STAFF_TOKEN" paket
expect "cleared forced answer" "$STATUS" 200

# --- Held requests -------------------------------------------------------------
control requests/clear
control override '{"path":"/api/ios/session/resume","hang":true}'
curl -sS --cacert "$CERT" --max-time 60 -o "$WORK/held.body" -w '%{http_code}' \
  -X POST -H "Origin: $ORIGIN" -H "Authorization: Bearer $STAFF_TOKEN" \
  --data '{"installation_id":"INST-1","service":"paket"}' \
  "$ORIGIN/api/ios/session/resume" >"$WORK/held.status" &
HELD=$!
BACKGROUND+=("$HELD")
# Wait until the held request has reached the demo (deadline 20 s).
for ((i = 0; i < 200; i++)); do
  call GET /_demo/requests
  [[ $(json '.requests | length') == 1 ]] && break
  sleep 0.1
done
expect "the held request is logged" "$(json '.requests[0].path')" /api/ios/session/resume
if kill -0 "$HELD" 2>/dev/null; then pass "the held request is unanswered"; else fail "the held request is unanswered"; fi
# A client that gives up on a held request leaves the demo working.
curl -sS --cacert "$CERT" --max-time 1 -o /dev/null -X POST "$ORIGIN/api/ios/session/resume" 2>/dev/null
expect "a client giving up on a held request ends with a timeout" "$?" 28
control override/clear
wait "$HELD"
expect "clearing answers the held request" "$(<"$WORK/held.status")" 200
expect "held request answered by its route" "$(jq -r .workspace "$WORK/held.body")" "$ORIGIN/paket/kurye/7"

# --- Request log ----------------------------------------------------------------
control requests/clear
exchange "$WEB_COOKIE" esya
call GET /_demo/requests
expect "only service requests are logged" "$(json '.requests | length')" 1
expect "log keeps the method and path" "$(json '.requests[0] | .method + " " + .path')" \
  "POST /api/ios/session/exchange"
expect "log keeps the headers" "$(json '.requests[0].headers.origin')" "$ORIGIN"
expect "log keeps the cookies" "$(json '.requests[0].headers.cookie')" "$WEB_COOKIE"
expect "log keeps the body" "$(json '.requests[0].body | fromjson | .service')" esya
call GET '/api/auth/users?customer_id=42&x=%20'
call GET /_demo/requests
expect "log keeps the raw query" "$(json '.requests[1].query')" 'customer_id=42&x=%20'

# --- Feeds, mark-read and push devices ---------------------------------------------
source "$(dirname "${BASH_SOURCE[0]}")/test_demo_feeds.sh"

# --- Faults of the whole service, logouts received ----------------------------------
source "$(dirname "${BASH_SOURCE[0]}")/test_demo_faults.sh"

# --- Restart with a state file ---------------------------------------------------
stop_demo
start_demo
resume "$STAFF_TOKEN" paket
expect "a token survives a restart" "$STATUS" 200
call GET /_demo/devices
expect "device bindings survive a restart" "$(json '[.devices[].removed | tostring] | join(",")')" \
  "true,false"
remove_device "$TOKEN_SECRET"
expect "a binding made before a restart is removed by its secret" "$STATUS" 200
resume "$TOKEN"
expect "a revoked token stays revoked after a restart" "$STATUS" 401
call GET /paket/kurye/7 -H "Cookie: $staff_cookie"
expect "a web session survives a restart" "$STATUS" 200

control reset
call GET /_demo/tokens
expect "reset forgets the tokens" "$(json '.tokens | length')" 0
call GET /_demo/devices
expect "reset forgets the device bindings" "$(json '.devices | length')" 0
resume "$STAFF_TOKEN" paket
expect "resume after reset" "$STATUS" 401
stop_demo

if ((FAILURES)); then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
