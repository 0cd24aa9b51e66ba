#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# The app against the demo service, signed in as a customer from a saved
# session, on the demo's tools and frames pages:
# - an upload field opens the open-file dialog; the page gets the files typed
#   there (names, sizes and contents) and none when the dialog is cancelled;
# - clicked links to another site, tel: and mailto: go to the desktop's
#   default handler (a private .desktop file that writes down what it got)
#   and the window stays on its page; the same targets set by script are
#   neither loaded nor handed out;
# - closing the window hides it while the app goes on polling; starting the
#   program again, or activating it over D-Bus, shows the same page again;
# - a target=_blank link to the payment stand-in loads it in the window;
# - frames (same-origin, sandboxed, and one of the payment gateway's origin)
#   that post the print message or call print() open no print dialog, while
#   the main frame's print opens exactly one;
# - a target=_blank link to the payment gateway loads it in the window;
# - links written as pages write them and browsers send them unescaped: a
#   query item with brackets loads the orders page filtered by it, a "|" in a
#   path loads that page in the window, and a tel: link with spaces reaches
#   the default handler with the number.
#
# The payment gateway is a second demo service on https://127.0.0.1 (port 443,
# which the app's rules require of gateway pages), with 127.0.0.1 as the
# gateway host; the demo certificate is trusted for that host. When port 443
# cannot be had, the checks that need the gateway are skipped.
#
# usage: bash test_links_and_frames.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
APP_PATH=/com/brevalo/Brevalo
e2e_begin "$@"

# --- The demo service, the payment gateway and a saved customer session --------
e2e_start_demo || e2e_abort "the demo did not start"
GATEWAY=""
GATEWAY_LOG=$E2E_OUT/$E2E_NAME-gateway.log
"$DEMO_BIN" --port 443 --cert-dir "$E2E_ROOT/cert" --port-file "$E2E_ROOT/gateway-port" \
  --state "$E2E_ROOT/gateway-state.json" </dev/null >"$GATEWAY_LOG" 2>&1 &
GATEWAY_PID=$!
e2e_track "$GATEWAY_PID"
gateway_settled() { [[ -s $E2E_ROOT/gateway-port ]] || ! e2e_alive "$GATEWAY_PID"; }
if poll 30 gateway_settled && [[ -s $E2E_ROOT/gateway-port ]]; then
  GATEWAY=https://127.0.0.1
  export BREVALO_PAYMENT_HOSTS=127.0.0.1
  e2e_note "payment gateway pid $GATEWAY_PID at $GATEWAY"
else
  e2e_note "no payment gateway on port 443: $(tail -n 1 "$GATEWAY_LOG")"
fi
skip() { printf 'SKIP: %s\n' "$*"; }

e2e_start_keyring || e2e_abort "no keyring"
e2e_saved_customer_session esya e2e-installation-1 || e2e_abort "no saved customer session"

# --- The desktop's default handler for https, tel and mailto ---------------------
# A desktop entry of our own, made the default in mimeapps.list: it writes
# each URL it is started with to a file, one a line.
OPENED=$E2E_ROOT/opened
OPENER=$E2E_ROOT/opener.sh
cat >"$OPENER" <<EOF
#!/bin/sh
printf '%s\\n' "\$1" >>$OPENED
EOF
chmod +x "$OPENER"
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/e2e-opener.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=E2E opener
Exec=$OPENER %u
MimeType=x-scheme-handler/https;x-scheme-handler/tel;x-scheme-handler/mailto;
NoDisplay=true
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/https=e2e-opener.desktop
x-scheme-handler/tel=e2e-opener.desktop
x-scheme-handler/mailto=e2e-opener.desktop
EOF
: >"$OPENED"

# File dialogs open in a folder, not on the recently used files (which differ
# from run to run and change what the keys select).
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-recent-files-enabled=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

# --- Helpers -----------------------------------------------------------------------
# pages_finished: how many page loads the log shows in all.
pages_finished() { grep -c 'page finished: ' "$E2E_APP_LOG"; }
# loads <url>: how often the log shows that page finished (failed loads not counted).
loads() {
  awk -v want="page finished: $1" 'substr($0, length($0) - length(want) + 1) == want' \
    "$E2E_APP_LOG" | wc -l
}
more_loads() { (($(loads "$1") > $2)); }
# loaded_again <url> <loads-before>: waits for one more finished load of the url.
loaded_again() { poll "$STEP" more_loads "$1" "$2"; }
main_visible() { [[ -n $(main_window) ]]; }
main_hidden() { ! main_visible; }
# windows_named <title>: ids of the mapped windows with exactly that title.
windows_named() { xdotool search --onlyvisible --name "^$1\$" </dev/null 2>/dev/null; }
window_count() { windows_named "$1" | wc -l; }
# focus_named <title>: focuses the first such window.
focus_named() {
  local id
  id=$(windows_named "$1" | head -n 1)
  [[ -n $id ]] || return 1
  focus_window "$id"
}
feed_requests() { count_to /api/desktop/customer-notifications; }
# opened_sorted: what the desktop handler was started with, sorted.
opened_sorted() { sort "$OPENED"; }
opened_count() { wc -l <"$OPENED"; }

# close_window <id>: what a window manager's close button does: it sends the
# window's client a WM_DELETE_WINDOW message. There is no window manager here,
# so this speaks the X protocol over the display's socket itself.
close_window() {
  perl -e '
use strict;
use IO::Socket::UNIX;
my ($display, $window) = @ARGV;
$display =~ /^:(\d+)/ or die "cannot read DISPLAY $display\n";
my $x = IO::Socket::UNIX->new(Peer => "/tmp/.X11-unix/X$1") or die "cannot connect: $!\n";
sub take {
  my ($n, $buf) = (shift, "");
  while (length($buf) < $n) {
    sysread($x, $buf, $n - length($buf), length($buf)) or die "the X server hung up\n";
  }
  return $buf;
}
syswrite($x, pack("a1 x v v v v x2", "l", 11, 0, 0, 0));
my ($status, $more) = unpack("C x5 v", take(8));
take($more * 4);
$status == 1 or die "the X server refused the connection\n";
sub atom {
  my $name = shift;
  my $pad = (4 - length($name) % 4) % 4;
  syswrite($x, pack("C C v v x2 a*", 16, 0, 2 + (length($name) + $pad) / 4, length($name),
                    $name . ("\0" x $pad)));
  my $reply = take(32);
  unpack("C", $reply) == 1 or die "InternAtom $name failed\n";
  return unpack("x8 V", $reply);
}
my ($protocols, $delete) = (atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW"));
my $event = pack("C C v V V V V V V V", 33, 32, 0, $window, $protocols, $delete, 0, 0, 0, 0);
syswrite($x, pack("C C v V V", 25, 0, 11, $window, 0) . $event);
# GetInputFocus: its reply comes after any error of the SendEvent.
syswrite($x, pack("C x v", 43, 1));
unpack("C", take(32)) == 1 or die "SendEvent failed\n";
' "$DISPLAY" "$1" </dev/null
}

# --- The app -----------------------------------------------------------------------
# It runs in the folder of the files to upload, where its file dialogs open.
UPLOADS=$E2E_ROOT/yuklenecek
mkdir -p "$UPLOADS"
printf 'bir' >"$UPLOADS/bir.txt"
printf 'ikinci' >"$UPLOADS/iki.txt"
e2e_app_env
cd "$UPLOADS" || exit 1
e2e_start_app run "$BIN"
cd - >/dev/null || exit 1
e2e_resumed_workspace

TOOLS="$ORIGIN/musteri-destek/araclar?service=esya"
press a
if wait_for_page "$TOOLS" && wait_for_painted "$STEP" && poll "$STEP" reported home=none; then
  pass "the tools page loaded"
else
  fail "the tools page did not load"
  exit 1
fi

# --- 1. Upload: the open-file dialog --------------------------------------------------
CHOOSER="Dosya seç"
chooser_open() { (($(window_count "$CHOOSER") > 0)); }
chooser_closed() { ! chooser_open; }

press 6
if poll "$STEP" chooser_open; then
  screenshot links-upload-dialog
  pass "the upload field opens the open-file dialog"
  focus_named "$CHOOSER"
  xdotool key --clearmodifiers Escape </dev/null
  if poll "$STEP" chooser_closed && poll "$STEP" reported dosya-iptal=0; then
    pass "Escape closes the dialog and the page gets no file"
  else
    fail "a cancelled upload: $(reports | grep dosya | tr '\n' ' ')"
  fi
else
  fail "the upload field opened no dialog"
fi

# One file by its typed path.
press 6
if poll "$STEP" chooser_open; then
  focus_named "$CHOOSER"
  xdotool key --clearmodifiers ctrl+l </dev/null
  xdotool type --delay 20 "$UPLOADS/bir.txt" </dev/null
  screenshot links-upload-typed
  xdotool key --clearmodifiers Return </dev/null
  if poll "$STEP" reported 'dosyalar=bir.txt:3:bir'; then
    pass "the page gets the typed file: name, size and content"
  else
    fail "the page did not get bir.txt: $(reports | grep dosya | tr '\n' ' ')"
  fi
  poll "$STEP" chooser_closed || fail "the dialog stayed open"
else
  fail "the upload field opened no dialog the second time"
fi

# Two files: the dialog opens in the app's working directory, the folder that
# holds them, with its file list focused; select all and accept. The files
# are listed shortly after the dialog appears, so this is repeated until the
# dialog accepts (until then there is nothing to select).
pick_all() {
  chooser_closed && return 0
  focus_named "$CHOOSER" || return 0
  xdotool key --clearmodifiers ctrl+a Return </dev/null
  poll 2 chooser_closed
}
press 6
if poll "$STEP" chooser_open; then
  if poll "$STEP" pick_all && poll "$STEP" reported 'dosyalar=bir.txt:3:bir,iki.txt:6:ikinci'; then
    pass "the page gets both files of a multiple selection"
  else
    fail "the page did not get both files: $(reports | grep dosya | tr '\n' ' ')"
  fi
else
  fail "the upload field opened no dialog the third time"
fi

# --- 2. Outside links: the desktop's default handler ---------------------------------
# The targets set by script come first: were one of them handed out, it would
# reach the handler before the clicked links do.
press b
press c
press 7
press 9
press 0
want_opened=$(printf '%s\n' https://example.invalid/ mailto:destek@example.com tel:+908500000000 | sort)
all_opened() { (($(opened_count) >= 3)); }
if poll "$STEP" all_opened && [[ $(opened_sorted) == "$want_opened" ]]; then
  pass "clicked https, tel and mailto links go to the default handler"
else
  fail "the default handler got [$(tr '\n' ' ' <"$OPENED")], wanted [$(tr '\n' ' ' <<<"$want_opened")]"
fi
press p
if poll "$STEP" reported yoklama=1; then
  pass "the window stays on the tools page"
else
  fail "the tools page no longer answers"
fi
if grep -q 'page finished: .*example\.invalid' "$E2E_APP_LOG"; then
  fail "an outside page was loaded in the window: $(grep 'example\.invalid' "$E2E_APP_LOG")"
else
  pass "no outside page was loaded in the window"
fi
if grep -q -e betik -e 8500000001 "$OPENED"; then
  fail "a target set by script was handed out"
else
  pass "targets set by script are neither loaded nor handed out"
fi
screenshot links-outside

# --- 3. Closing the window hides it; starting the program again shows it ---------------
feeds_before=$(feed_requests)
pages_before=$(pages_finished)
close_window "$WIN" || fail "could not send the window a close request"
if poll "$STEP" main_hidden; then
  pass "closing the window hides it"
else
  fail "the window is still shown after a close request"
fi
polled_on() { (($(feed_requests) >= feeds_before + 2)); }
if e2e_alive "$E2E_APP_PID" && poll "$STEP" polled_on; then
  pass "the app keeps running and polling its feed while hidden"
else
  fail "the app stopped ($(e2e_alive "$E2E_APP_PID" && echo alive || echo gone)) or stopped polling"
fi
screenshot window-hidden
e2e_run "$STEP" "$E2E_ROOT/second.out" "$E2E_OUT/$E2E_NAME-second.log" "$BIN"
if ((E2E_STATUS == 0)) && poll "$STEP" main_visible; then
  pass "starting the program again shows the hidden window"
else
  fail "a second start (status $E2E_STATUS) did not show the window"
fi
WIN=$(main_window)
press p
if poll "$STEP" reported yoklama=2 && (($(pages_finished) == pages_before)); then
  pass "the window shows the same page, not reloaded"
else
  fail "the page after reopening: $(reports | grep yoklama | tr '\n' ' '), $(($(pages_finished) - pages_before)) new load(s)"
fi
screenshot window-reopened
close_window "$WIN"
poll "$STEP" main_hidden || fail "the second close request did not hide the window"
gdbus call --session --timeout 10 --dest "$APP_ID" --object-path "$APP_PATH" \
  --method org.freedesktop.Application.Activate '{}' </dev/null >/dev/null
if poll "$STEP" main_visible; then
  pass "activating the app over D-Bus (as a launcher does) shows the hidden window"
else
  fail "activating the app over D-Bus did not show the window"
fi
WIN=$(main_window)
e2e_app_actions "$APP_ID" "$APP_PATH" | grep -qx restore ||
  e2e_note "the app exports no 'restore' action (the status menu's \"open\" entry)"

# --- 4. The payment stand-in opens in the window ---------------------------------------
MAIN_WINDOWS=$(visible_windows)
press 8
if wait_for_page "$ORIGIN/odeme-test"; then
  pass "a target=_blank link to the payment stand-in loads it in the main window"
  if (($(visible_windows) == MAIN_WINDOWS)); then pass "no second window opened"; else fail "a second window opened"; fi
  screenshot links-payment-standin
else
  fail "the payment stand-in did not load"
fi

# --- 5. Frames may not print --------------------------------------------------------
tools_loads=$(loads "$TOOLS")
press r
if loaded_again "$TOOLS" "$tools_loads"; then
  pass "the stand-in's back button returns to the tools page"
else
  fail "the stand-in's back button did not return to the tools page"
fi
FRAMES="$ORIGIN/musteri-destek/cerceveler?service=esya"
FRAME_NAMES=(ayni kum)
if [[ -n $GATEWAY ]]; then
  # The tools page links to the frames page without a gateway; the demo
  # answers that request once with a redirect to the page with one.
  demo_post override "$(jq -cn --arg l "/musteri-destek/cerceveler?service=esya&dis=$GATEWAY" \
      '{path: "/musteri-destek/cerceveler", status: 302, location: $l, times: 1}')"
  FRAMES="$FRAMES&dis=$GATEWAY"
  FRAME_NAMES+=(dis)
fi
press f
frames_ready() {
  local name
  for name in "${FRAME_NAMES[@]}"; do
    reported "hazir=$name&gonderilen=printPage,choose" || return 1
  done
}
if wait_for_page "$FRAMES" && poll "$STEP" frames_ready; then
  pass "the frames page loaded; its frames (${FRAME_NAMES[*]}) posted print and choose messages"
  screenshot frames-page
else
  fail "the frames page or its frames did not load: $(reports | grep hazir | tr '\n' ' ')"
fi
PRINT=Print
print_dialog_open() { (($(window_count "$PRINT") > 0)); }
no_print_dialog() { ! print_dialog_open; }
# A modal dialog takes the keyboard from the others: Escape goes to the newest.
escape_print_dialog() {
  local id
  id=$(windows_named "$PRINT" | tail -n 1)
  [[ -n $id ]] || return 0
  xdotool windowfocus "$id" </dev/null && xdotool key --clearmodifiers Escape </dev/null
  poll 2 eval "! windows_named $PRINT | grep -qx $id"
  no_print_dialog
}
close_print_dialogs() { poll "$STEP" escape_print_dialog; }
# frames_answered <request>: every frame has answered the request.
frames_answered() {
  local name
  for name in "${FRAME_NAMES[@]}"; do
    reports | grep -q "^tamam=$name&istek=$1&" || return 1
  done
}
# Each round: key | what the frames are asked to do | what that is.
# Key y has each frame post the print (and choose) message again, key w has
# each frame call print(); when all have answered, the main frame prints. The
# frames go first, so a dialog of theirs would be up before the main frame's:
# exactly one dialog means the frames opened none.
while IFS='|' read -r -u 3 key request what; do
  press "$key"
  if poll "$STEP" print_dialog_open && poll "$STEP" reported "ust=$request"; then
    [[ $request == gonder ]] && screenshot frames-print-dialog
    dialogs=$(window_count "$PRINT")
    if ! frames_answered "$request"; then
      fail "not every frame answered '$request': $(reports | grep tamam | tr '\n' ' ')"
    elif ((dialogs == 1)); then
      pass "frames that $what open no print dialog; the main frame's print opens one"
    else
      fail "$dialogs print dialogs after the frames were asked to $what (wanted only the main frame's)"
    fi
  else
    fail "the main frame's print after '$request' opened no dialog"
  fi
  close_print_dialogs || fail "the print dialogs did not close"
done 3<<'EOF'
y|gonder|post the print message
w|yazdir|call print()
EOF
if [[ $(pref .selectedService) == esya ]] && ! grep -q 'login\.html' "$E2E_APP_LOG"; then
  pass "the frames' choose messages changed no service"
else
  fail "a frame's choose message changed the service"
fi

# --- 6. The payment gateway opens in the window ------------------------------------------
if [[ -n $GATEWAY ]]; then
  opened_before=$(opened_count)
  press g
  if wait_for_page "$GATEWAY/odeme-test"; then
    pass "a target=_blank link to the payment gateway loads it in the main window"
    if (($(visible_windows) == MAIN_WINDOWS && $(opened_count) == opened_before)); then
      pass "no second window opened and nothing was handed out"
    else
      fail "a second window opened or the link was handed out"
    fi
    screenshot links-payment-gateway
  else
    fail "the payment gateway page did not load"
  fi
else
  skip "no payment gateway on port 443: its frame and page are not checked"
fi

# --- 7. Links as pages write them ----------------------------------------------------------
# From the frames page (the gateway page's back button returns there), the
# tools page (key a) and its links page (key l); there keys 1 to 3 click the
# links.
LINKS="$ORIGIN/musteri-destek/baglantilar?service=esya"
FILTERED="$ORIGIN/musteri-hesabim/siparisler?service=esya&filter[status]=1"
PIPED="$ORIGIN/musteri-destek/sss|kargo?service=esya"
# to_links: from a customer page to the links page, through the tools page.
to_links() {
  local tools_before links_before
  tools_before=$(loads "$TOOLS")
  links_before=$(loads "$LINKS")
  press a
  loaded_again "$TOOLS" "$tools_before" || return 1
  press l
  loaded_again "$LINKS" "$links_before"
}
# The query of the demo's latest request to a path, as it arrived.
last_query() { requests_to "$1" | jq -r 'last | .query // empty'; }

if [[ -n $GATEWAY ]]; then
  frames_loads=$(loads "$FRAMES")
  press r
  loaded_again "$FRAMES" "$frames_loads" || fail "the gateway page's back button did not return to the frames page"
fi
if to_links; then
  pass "the links page loaded"
  screenshot links-page

  # The orders page reads the bracketed item: it shows "Durum filtresi: <value
  # of filter[status]>", so the value the demo read is what the page shows.
  press 1
  if loaded_again "$FILTERED" 0; then
    query=$(last_query /musteri-hesabim/siparisler)
    if [[ $query == 'service=esya&filter[status]=1' || $query == 'service=esya&filter%5Bstatus%5D=1' ]]; then
      pass "the link with a bracketed query item loads the orders page showing \"Durum filtresi: 1\""
    else
      fail "the orders page was asked for with the query '$query'"
    fi
    screenshot links-filtered-orders
  else
    fail "the link with a bracketed query item did not load the orders page: $(grep 'siparisler' "$E2E_APP_LOG" | tail -n 3 | tr '\n' ' ')"
  fi

  opened_before=$(opened_count)
  if to_links; then
    press 2
    if loaded_again "$PIPED" 0; then
      pass "the link with a \"|\" in its path loads that page in the window"
      screenshot links-piped-path
    else
      fail "the link with a \"|\" in its path did not load: $(grep -e 'sss' "$E2E_APP_LOG" | tail -n 3 | tr '\n' ' ')"
    fi
    (($(opened_count) == opened_before)) || fail "the \"|\" link was handed to the desktop"
  else
    fail "the links page did not load again after the orders page"
  fi

  if to_links; then
    press 3
    one_more_opened() { (($(opened_count) > opened_before)); }
    if poll "$STEP" one_more_opened; then
      handed=$(tail -n 1 "$OPENED")
      if [[ $handed =~ ^tel:\+90(%20|\ )212(%20|\ )555(%20|\ )00(%20|\ )00$ ]]; then
        pass "the tel: link with spaces reaches the default handler with the number ($handed)"
      else
        fail "the default handler got '$handed' for tel:+90 212 555 00 00"
      fi
    else
      fail "the tel: link with spaces reached no handler: $(grep -i 'tel:' "$E2E_APP_LOG" | tail -n 3 | tr '\n' ' ')"
    fi
  else
    fail "the links page did not load again after the \"|\" page"
  fi
else
  fail "the links page did not load from the tools page"
fi

e2e_finish
