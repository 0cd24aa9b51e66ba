# shellcheck shell=bash
# Screen-reading helpers of the journey tests (sourced after lib.sh and e2e_begin).
#
# The journeys drive the app like a person: they find what to click from the
# screen itself rather than from fixed coordinates. The main window's GTK
# widgets are not X windows of their own, so their places are read from
# screenshots: a toolbar button or the status panel shows up as columns or rows
# that differ from the plain background around them.

JR_APP_ID=com.brevalo.Brevalo
JR_WIN=""                       # the main window (X id)
JR_X=0 JR_Y=0 JR_W=0 JR_H=0     # its place on the screen
JR_SHOT=""                      # the latest grab (private, overwritten)
JR_TOOLBAR_BAND=(58 30)         # toolbar buttons: window-relative top, height
JR_CONTENT_TOP=125              # below the toolbar, window-relative
JR_PANEL_WIDTH=560              # the status panel is never wider
JR_CUSTOMER_ICON='#e3eef8'      # tint of the customer cards' icons on home.html

# jr_find_window: waits for the visible main window and reads its geometry.
jr_find_window() {
  # shellcheck disable=SC2317  # called through poll
  jr_window_shown() {
    JR_WIN=$(main_window)
    [[ -n $JR_WIN ]]
  }
  poll "${1:-30}" jr_window_shown || return 1
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$JR_WIN" </dev/null)"
  JR_X=$X JR_Y=$Y JR_W=$WIDTH JR_H=$HEIGHT
  : "$WINDOW" "$SCREEN"
}

jr_grab() {
  JR_SHOT=$E2E_ROOT/grab.png
  import -display "$DISPLAY" -window root "$JR_SHOT" </dev/null 2>/dev/null
}

# jr_runs <axis> <geometry> <offset>: grabs the screen, crops <geometry>, and
# prints the runs (first last, in screen pixels from <offset>) of columns
# (axis x) or rows (axis y) holding anything other than the colour of the
# crop's top-left pixel.
jr_runs() {
  local axis=$1 geometry=$2 offset=$3 bg scale
  jr_grab || return 1
  bg=$(convert "$JR_SHOT" -crop "$geometry" +repage -format '%[pixel:p{0,0}]' info: 2>/dev/null)
  local size=${geometry%%+*}
  if [[ $axis == x ]]; then scale="${size%x*}x1!"; else scale="1x${size#*x}!"; fi
  convert "$JR_SHOT" -crop "$geometry" +repage -fuzz 2% -fill black -opaque "$bg" \
    -fill white +opaque black -scale "$scale" -threshold 0 txt:- 2>/dev/null |
    awk -F'[,:]' -v axis="$axis" -v off="$offset" '
      NR > 1 {
        i = (axis == "x") ? $1 : $2
        on = ($0 ~ /#FFFFFF|white/)
        if (on && !prev) start = i
        if (!on && prev) print start + off, i - 1 + off
        prev = on; last = i
      }
      END { if (prev) print start + off, last + off }'
}

# jr_toolbar_buttons: "left right" (screen x) of each visible toolbar button,
# left to right. The logo sits at the far left, outside the band looked at.
jr_toolbar_buttons() {
  local left=$((JR_W * 2 / 5)) width
  width=$((JR_W - left))
  jr_runs x "${width}x${JR_TOOLBAR_BAND[1]}+$((JR_X + left))+$((JR_Y + JR_TOOLBAR_BAND[0]))" \
    $((JR_X + left))
}

# jr_click_toolbar <index-from-the-right>: clicks a toolbar button (1 = the
# rightmost). Fails when there are not that many buttons.
jr_click_toolbar() {
  local runs
  mapfile -t runs < <(jr_toolbar_buttons)
  (($1 <= ${#runs[@]})) || return 1
  local run=${runs[${#runs[@]} - $1]}
  local left=${run% *} right=${run#* }
  xdotool mousemove $(((left + right) / 2)) $((JR_Y + JR_TOOLBAR_BAND[0] + JR_TOOLBAR_BAND[1] / 2)) \
    click 1 </dev/null
}

# jr_panel_rows: "top bottom" (screen y) of each band of the status panel:
# its message lines, then its button. Meaningful only while both web views
# are hidden, that is while the panel is shown.
jr_panel_rows() {
  local left=$(((JR_W - JR_PANEL_WIDTH) / 2)) height=$((JR_H - JR_CONTENT_TOP - 8))
  jr_runs y "${JR_PANEL_WIDTH}x${height}+$((JR_X + left))+$((JR_Y + JR_CONTENT_TOP))" \
    $((JR_Y + JR_CONTENT_TOP))
}

# jr_panel_shown <with-button|without-button>: the status panel shows its
# message, with or without the retry button under it. Message lines are
# shorter than a button is tall.
jr_panel_shown() {
  local rows
  mapfile -t rows < <(jr_panel_rows)
  ((${#rows[@]} >= 1)) || return 1
  local last=${rows[${#rows[@]} - 1]}
  local tall=$((${last#* } - ${last% *} + 1 >= 24))
  if [[ $1 == with-button ]]; then ((${#rows[@]} >= 2 && tall)); else ((!tall)); fi
}

# jr_click_panel_button: clicks the last band of the status panel (its button).
jr_click_panel_button() {
  local last
  last=$(jr_panel_rows | tail -n 1)
  [[ -n $last ]] || return 1
  xdotool mousemove $((JR_X + JR_W / 2)) $(((${last% *} + ${last#* }) / 2)) click 1 </dev/null
}

# jr_customer_icons: the bounding box (WxH+X+Y) of the customer cards' icons
# on the local home page, or nothing when the home page is not on screen.
jr_customer_icons() {
  jr_grab || return 1
  local box
  box=$(convert "$JR_SHOT" -fill black +opaque "$JR_CUSTOMER_ICON" -fill white \
    -opaque "$JR_CUSTOMER_ICON" -format '%@' info: 2>/dev/null)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
  ((BASH_REMATCH[1] >= 40 && BASH_REMATCH[2] >= 40)) || return 1
  printf '%s\n' "$box"
}

jr_home_shown() { jr_customer_icons >/dev/null; }

# jr_click_first_customer_card: clicks the icon of the first customer card
# ("Eşya Hizmetleri", left of "Evcil Hayvan Hizmetleri").
jr_click_first_customer_card() {
  local box
  box=$(jr_customer_icons) || return 1
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]
  local side=${BASH_REMATCH[2]}
  xdotool mousemove $((BASH_REMATCH[3] + side / 2)) $((BASH_REMATCH[4] + side / 2)) click 1 \
    </dev/null
}

# jr_settle: two round trips through the app's main loop (D-Bus calls it
# answers there). X events already sent to the app, such as a focus change,
# have been taken in once they are answered.
jr_settle() {
  local path=/${JR_APP_ID//./\/}
  e2e_app_actions "$JR_APP_ID" "$path" >/dev/null
  e2e_app_actions "$JR_APP_ID" "$path" >/dev/null
}

# jr_focus_away / jr_focus_back: the X input focus on the root window and the
# pointer outside the main window (no window of the app has the focus: the app
# is no longer active), then the focus on the main window again. With no
# window manager this is what switching to another program and back amounts
# to. The pointer matters: while the focus is on the root window, GTK counts
# the window under the pointer as focused.
jr_focus_away() {
  local root screen_h
  root=$(xwininfo -root </dev/null | awk '/Window id:/ { print $4 }')
  screen_h=$(xwininfo -root </dev/null | awk '/Height:/ { print $2 }')
  if ((JR_Y + JR_H + 4 < screen_h)); then
    xdotool mousemove $((JR_X + JR_W / 2)) $((JR_Y + JR_H + 4)) </dev/null
  elif ((JR_Y >= 4)); then
    xdotool mousemove $((JR_X + JR_W / 2)) $((JR_Y - 4)) </dev/null
  else
    e2e_note "no room outside the main window for the pointer"
    return 1
  fi
  focus_window "$root"
  jr_settle
}
jr_focus_back() { focus_window "$JR_WIN"; }

# jr_shown_texts: what the current app (E2E_APP_PID) shows in its own
# widgets, read through the accessibility bus: one line per label
# ("label<TAB>text") and per button ("button<TAB>name") on screen. The web
# views' content is not looked into. Needs an app started without
# NO_AT_BRIDGE (unset it before e2e_start_app) and Debian's python3 with the
# Atspi bindings.
jr_shown_texts() {
  timeout 20 /usr/bin/python3 - "$E2E_APP_PID" <<'PY' 2>/dev/null
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid = int(sys.argv[1])
kinds = {Atspi.Role.LABEL: "label", Atspi.Role.PUSH_BUTTON: "button"}
# The web views' accessible trees belong to their web processes.
skipped = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED, Atspi.Role.INTERNAL_FRAME}

def walk(node, depth):
    if node is None or depth > 30:
        return
    role = node.get_role()
    if role in skipped:
        return
    if not node.get_state_set().contains(Atspi.StateType.SHOWING):
        return
    if role in kinds:
        text = node.get_name() or ""
        if role == Atspi.Role.LABEL and not text:
            try:
                text = node.get_text_iface().get_text(0, -1)
            except Exception:
                pass
        print(f"{kinds[role]}\t{text}")
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), depth + 1)

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        for j in range(app.get_child_count()):
            walk(app.get_child_at_index(j), 1)
PY
}

# jr_shows <label|button> <text>: the app shows a label or button with exactly that text.
jr_shows() {
  local shown
  shown=$(jr_shown_texts)
  grep -Fxq -- "$1"$'\t'"$2" <<<"$shown"
}

# jr_check_notices_opened <loads-before>: after a click on an esya new-notice
# alert whose feed holds n-1 and two more, the app marks the three read (the
# demo's customer-notifications/read), opens WORKSPACE again (more loads than
# <loads-before>) and records the open for esya. Passes or fails each.
jr_check_notices_opened() {
  local read=/api/desktop/customer-notifications/read before=$1 ids
  # shellcheck disable=SC2317  # called through poll
  jr_marked_read() { (($(count_to "$read") >= 1)); }
  # shellcheck disable=SC2317
  jr_reloaded() { (($(page_loads "$WORKSPACE") > before)); }
  # shellcheck disable=SC2317
  jr_opened() { [[ $(pref .diagnostic_notification_open.service) == esya ]]; }
  if poll "$STEP" jr_marked_read; then
    pass "the click marks the notices read"
  else
    fail "no request to $read after the click"
  fi
  ids=$(requests_to "$read" | jq -c 'first | .body | fromjson | .ids | sort')
  if [[ $(jq 'length' <<<"$ids") == 3 ]] && jq -e 'index("n-1") != null' <<<"$ids" >/dev/null; then
    pass "the mark-read names the three notices"
  else
    fail "mark-read ids $ids, not n-1 and the two new ones"
  fi
  if poll "$STEP" jr_reloaded && wait_for_painted "$STEP" && poll "$STEP" jr_opened; then
    pass "the click opens the esya workspace and is recorded for esya"
  else
    fail "workspace loads $before -> $(page_loads "$WORKSPACE");" \
      "open record $(pref -c .diagnostic_notification_open)"
  fi
}

# jr_saved_esya_with_one_notice <installation-id>: a customer session of esya
# saved in a started keyring, and the demo's esya feed holding one notice,
# n-1. Sets FEED (the feed's path), FEED_ESYA (with its query), TOKEN and
# WORKSPACE; stops the test when any of it fails.
jr_saved_esya_with_one_notice() {
  FEED=/api/desktop/customer-notifications
  FEED_ESYA="$FEED?service=esya"
  e2e_start_keyring || e2e_abort "no keyring"
  e2e_saved_customer_session esya "$1" || e2e_abort "no saved esya session"
  demo_post feed "$(jq -cn --arg f "$FEED_ESYA" '{feed: $f, items: [{id: "n-1", title: "Sipariş"}]}')"
}
