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

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"
e2e_begin "$@"

# --- The demo service and a customer session saved in a private keyring ---------
e2e_start_demo || e2e_abort "the demo did not start"
e2e_start_keyring || e2e_abort "no keyring"
e2e_saved_customer_session esya e2e-installation-1 || e2e_abort "no saved customer session"

# --- The app ---------------------------------------------------------------------
e2e_app_env
e2e_start_app run "$BIN"
e2e_resumed_workspace

MAIN_WINDOWS=$(visible_windows)

TOOLS="$ORIGIN/musteri-destek/araclar?service=esya"
press a
if wait_for_page "$TOOLS" && wait_for_painted "$STEP"; then
  pass "the tools page loaded"
else
  fail "the tools page did not load"
  exit 1
fi
if poll "$STEP" reported home=none; then
  pass "the front-page link is hidden on a service page"
else
  fail "the front-page link is not hidden: $(reports | tr '\n' ' ')"
fi

# alert: a dialog appears and Return closes it.
press 1
if poll "$STEP" more_windows "$MAIN_WINDOWS"; then
  screenshot web-bridge-alert
  pass "alert() shows a dialog"
  press_dialog() { xdotool key --clearmodifiers "$1" </dev/null; }
  dialog=$(newest_window_but "$WIN")
  xdotool windowfocus "$dialog" </dev/null
  press_dialog Return
  if poll "$STEP" no_more_windows "$MAIN_WINDOWS"; then pass "Return closes the alert"; else fail "the alert stayed open"; fi
else
  fail "alert() showed no dialog"
fi

# confirm: Return answers true, Escape false.
for answer in Return:true Escape:false; do
  press 2
  if poll "$STEP" more_windows "$MAIN_WINDOWS"; then
    dialog=$(newest_window_but "$WIN")
    xdotool windowfocus "$dialog" </dev/null
    xdotool key --clearmodifiers "${answer%%:*}" </dev/null
    if poll "$STEP" reported "confirm=${answer#*:}"; then
      pass "confirm() answered with ${answer%%:*} returns ${answer#*:}"
    else
      fail "confirm() answered with ${answer%%:*} did not return ${answer#*:}"
    fi
    poll "$STEP" no_more_windows "$MAIN_WINDOWS" || fail "the confirm dialog stayed open"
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
if wait_for_page "$ORIGIN/musteri-hesabim/siparisler"; then
  pass "a target=_blank link to a service page loads in the main window"
  if (($(visible_windows) == MAIN_WINDOWS)); then pass "no second window opened"; else fail "a second window opened"; fi
else
  fail "the target=_blank link did not load"
fi
screenshot web-bridge-end

e2e_finish
