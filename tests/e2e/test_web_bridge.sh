#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# The app against the demo service, signed in as a customer from a saved
# session: the front-page link is hidden on service pages, alert and confirm
# show dialogs answered from the keyboard, an attachment asks where to save
# (and saves nothing when cancelled), and a link with a target of its own
# opens in the same window.
#
# usage: bash test_web_bridge.sh <path-to-brevalo> <output-dir>
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <path-to-brevalo> <output-dir>" >&2
  exit 2
fi
BIN=$(realpath "$1")
DEMO=$(dirname "$BIN")/demo/brevalo-demo
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

STEP=45
for exe in "$BIN" "$DEMO"; do
  [[ -x $exe ]] || {
    fail "no executable at $exe"
    exit 1
  }
done
e2e_init "$2" || {
  fail "could not start Xvfb and a session bus"
  exit 1
}

# --- The demo service and a customer session saved in a private keyring ---------
DEMO_BIN=$DEMO
e2e_start_demo || {
  fail "the demo did not start"
  exit 1
}
INSTALLATION=e2e-installation-1
jar=$E2E_ROOT/cookies
dcurl -c "$jar" -o /dev/null --data-urlencode email=musteri@ornek.com \
  --data-urlencode password=demo1234 "$ORIGIN/musteri-giris?service=esya&app=ios"
TOKEN=$(dcurl -b "$jar" -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
  -d "{\"installation_id\":\"$INSTALLATION\",\"service\":\"esya\",\"workspace\":\"$ORIGIN/musteri-hesabim?service=esya\"}" \
  "$ORIGIN/api/ios/session/exchange" | jq -r .token)
[[ -n $TOKEN && $TOKEN != null ]] || {
  fail "no token from the demo"
  exit 1
}
e2e_start_keyring || {
  fail "no keyring"
  exit 1
}
keyring_store "$(jq -cn --arg t "$TOKEN" --arg w "$ORIGIN/musteri-hesabim?service=esya" \
  '{esya: {token: $t, workspace: $w}}')"
mkdir -p "$XDG_CONFIG_HOME/brevalo"
printf '{"selectedService":"esya","installationID":"%s"}\n' "$INSTALLATION" >"$(e2e_prefs_file)"

# --- The app ---------------------------------------------------------------------
e2e_app_env
e2e_start_app run "$BIN"
finished() { wait_for_log "page finished: ${1//[?.]/\\&}" "$STEP"; }
if ! finished "$ORIGIN/musteri-hesabim?service=esya"; then
  fail "the saved workspace did not load"
  exit 1
fi
pass "the saved session resumed into the workspace"
wait_for_painted "$STEP" || true
WIN=$(xdotool search --onlyvisible --name '^Brevalo$' </dev/null | head -n 1)
# A click on an empty spot low in the page gives the web view the keyboard.
xdotool windowfocus "$WIN" </dev/null
xdotool mousemove --window "$WIN" 400 560 click 1 </dev/null

# press <key>: focuses the main window and presses the key there.
press() {
  xdotool windowfocus --sync "$WIN" </dev/null 2>/dev/null || xdotool windowfocus "$WIN" </dev/null
  xdotool key --clearmodifiers "$1" </dev/null
}
# reported <query>: the page has sent /rapor?<query> (read from the request log).
reported() {
  dcurl "$ORIGIN/_demo/requests" | jq -e --arg q "$1" \
    '[.requests[] | select(.path == "/rapor" and .query == $q)] | length > 0' >/dev/null
}
visible_windows() { xdotool search --onlyvisible --name '' </dev/null 2>/dev/null | wc -l; }
MAIN_WINDOWS=$(visible_windows)
more_windows() { (($(visible_windows) > MAIN_WINDOWS)); }
no_more_windows() { (($(visible_windows) <= MAIN_WINDOWS)); }

TOOLS="$ORIGIN/musteri-destek/araclar?service=esya"
press a
if finished "$TOOLS" && wait_for_painted "$STEP"; then
  pass "the tools page loaded"
else
  fail "the tools page did not load"
  exit 1
fi
if poll "$STEP" reported home=none; then
  pass "the front-page link is hidden on a service page"
else
  fail "the front-page link is not hidden: $(dcurl "$ORIGIN/_demo/requests" | jq -c '[.requests[]|select(.path=="/rapor")|.query]')"
fi

# alert: a dialog appears and Return closes it.
press 1
if poll "$STEP" more_windows; then
  screenshot web-bridge-alert
  pass "alert() shows a dialog"
  press_dialog() { xdotool key --clearmodifiers "$1" </dev/null; }
  dialog=$(xdotool search --onlyvisible --name '' </dev/null | grep -vx "$WIN" | tail -n 1)
  xdotool windowfocus "$dialog" </dev/null
  press_dialog Return
  if poll "$STEP" no_more_windows; then pass "Return closes the alert"; else fail "the alert stayed open"; fi
else
  fail "alert() showed no dialog"
fi

# confirm: Return answers true, Escape false.
for answer in Return:true Escape:false; do
  press 2
  if poll "$STEP" more_windows; then
    dialog=$(xdotool search --onlyvisible --name '' </dev/null | grep -vx "$WIN" | tail -n 1)
    xdotool windowfocus "$dialog" </dev/null
    xdotool key --clearmodifiers "${answer%%:*}" </dev/null
    if poll "$STEP" reported "confirm=${answer#*:}"; then
      pass "confirm() answered with ${answer%%:*} returns ${answer#*:}"
    else
      fail "confirm() answered with ${answer%%:*} did not return ${answer#*:}"
    fi
    poll "$STEP" no_more_windows || fail "the confirm dialog stayed open"
  else
    fail "confirm() showed no dialog"
  fi
done

# An attachment asks where to save: a typed path gets the bytes; Escape saves nothing.
SAVED=$E2E_ROOT/saved/rapor-kopya.pdf
mkdir -p "$(dirname "$SAVED")"
save_dialog() { xdotool search --onlyvisible --name '^Kaydet$' </dev/null >/dev/null 2>&1; }
no_save_dialog() { ! save_dialog; }
same_bytes() { [[ -f $SAVED ]] && cmp -s "$SAVED" "$E2E_ROOT/expected.pdf"; }
dcurl -o "$E2E_ROOT/expected.pdf" "$ORIGIN/indir/rapor.pdf"
press 3
if poll "$STEP" save_dialog; then
  screenshot web-bridge-save
  pass "an attachment opens the save dialog"
  dialog=$(xdotool search --onlyvisible --name '^Kaydet$' </dev/null | head -n 1)
  xdotool windowfocus "$dialog" </dev/null
  xdotool key --clearmodifiers ctrl+a </dev/null
  xdotool type --delay 20 "$SAVED" </dev/null
  xdotool key --clearmodifiers Return </dev/null
  if poll "$STEP" same_bytes; then pass "the download is saved where typed"; else fail "the download was not saved to $SAVED"; fi
else
  fail "an attachment opened no save dialog"
fi
poll "$STEP" no_save_dialog || true
before=$(find "$HOME" "$E2E_ROOT/saved" -name 'rapor*' | sort)
press 3
if poll "$STEP" save_dialog; then
  dialog=$(xdotool search --onlyvisible --name '^Kaydet$' </dev/null | head -n 1)
  xdotool windowfocus "$dialog" </dev/null
  xdotool key --clearmodifiers Escape </dev/null
  if poll "$STEP" no_save_dialog; then
    after=$(find "$HOME" "$E2E_ROOT/saved" -name 'rapor*' | sort)
    if [[ $before == "$after" ]]; then pass "a cancelled save writes nothing"; else fail "a cancelled save wrote: $after"; fi
  else
    fail "Escape did not close the save dialog"
  fi
else
  fail "the second download opened no save dialog"
fi

# A link with target=_blank opens in the same window.
press 4
if finished "$ORIGIN/musteri-hesabim/siparisler"; then
  pass "a target=_blank link to a service page loads in the main window"
  if (($(visible_windows) == MAIN_WINDOWS)); then pass "no second window opened"; else fail "a second window opened"; fi
else
  fail "the target=_blank link did not load"
fi
screenshot web-bridge-end

e2e_finish
