"""Reading the app's screen, for the journeys that drive it like a person.

The journeys find what to click from the screen itself rather than from fixed
coordinates. The main window's GTK widgets are not X windows of their own, so
their places are read from screenshots: a toolbar button or the status panel
shows up as columns or rows that differ from the plain background around
them. What the app shows in its own widgets can also be read as text through
the accessibility bus (`shown_texts`).

    window = MainWindow.find(session)
    window.wait_for_home_cards()
    window.click_first_customer_card()
    wait_until(lambda: len(window.toolbar_buttons()) == 2, "two toolbar buttons")
"""

from __future__ import annotations

import hashlib
import json
import re
import subprocess
from pathlib import Path

from harness import APP_ID, STEP, SYSTEM_PYTHON, Session, saved_customer_session, wait_until

TOOLBAR_BAND = (58, 30)     # toolbar buttons: window-relative top, height
CONTENT_TOP = 125           # below the toolbar, window-relative
PANEL_WIDTH = 560           # the status panel is never wider
CUSTOMER_ICON = "#e3eef8"   # tint of the customer cards' icons on home.html


class MainWindow:
    """The app's main window on screen: its X id and geometry (x, y, w, h)."""

    def __init__(self, session: Session, xid: str, geometry: dict[str, int]):
        self.session = session
        self.xid = xid
        self.x, self.y = geometry["X"], geometry["Y"]
        self.w, self.h = geometry["WIDTH"], geometry["HEIGHT"]

    @classmethod
    def find(cls, session: Session, timeout: float = 30) -> "MainWindow":
        """Waits for the visible main window and reads its geometry."""
        xid = wait_until(session.main_window, 'a visible window titled "Brevalo"', timeout,
                         seen=lambda: session.windows())
        shell = session.xdotool("getwindowgeometry", "--shell", xid)
        geometry = {k: int(v) for k, v in re.findall(r"^([A-Z]+)=(\d+)$", shell, re.M)}
        return cls(session, xid, geometry)

    # Grabbing the screen ---------------------------------------------------
    def grab(self) -> Path:
        shot = self.session.root / "grab.png"
        self.session.run(["import", "-display", self.session.env["DISPLAY"], "-window", "root",
                          str(shot)], timeout=30)
        return shot

    def runs(self, axis: str, geometry: str, offset: int) -> list[tuple[int, int]]:
        """Grabs the screen, crops `geometry` (WxH+X+Y), and returns the runs
        (first, last; in screen pixels from `offset`) of columns (axis "x")
        or rows (axis "y") holding anything other than the colour of the
        crop's top-left pixel."""
        shot = self.grab()
        bg = _magick(["convert", str(shot), "-crop", geometry, "+repage", "-format",
                      "%[pixel:p{0,0}]", "info:"])
        if not bg:
            return []
        width, height = geometry.split("+")[0].split("x")
        scale = f"{width}x1!" if axis == "x" else f"1x{height}!"
        text = _magick(["convert", str(shot), "-crop", geometry, "+repage", "-fuzz", "2%",
                        "-fill", "black", "-opaque", bg, "-fill", "white", "+opaque", "black",
                        "-scale", scale, "-threshold", "0", "txt:-"])
        out, start, prev, last = [], 0, False, 0
        for line in text.splitlines()[1:]:
            coords = re.match(r"(\d+),(\d+):", line)
            if not coords:
                continue
            i = int(coords.group(1) if axis == "x" else coords.group(2))
            on = "#FFFFFF" in line or "white" in line
            if on and not prev:
                start = i
            if not on and prev:
                out.append((start + offset, i - 1 + offset))
            prev, last = on, i
        if prev:
            out.append((start + offset, last + offset))
        return out

    # The toolbar -----------------------------------------------------------
    def toolbar_buttons(self) -> list[tuple[int, int]]:
        """(left, right) in screen x of each visible toolbar button, left to
        right. The logo sits at the far left, outside the band looked at."""
        left = self.w * 2 // 5
        top, height = TOOLBAR_BAND
        return self.runs("x", f"{self.w - left}x{height}+{self.x + left}+{self.y + top}",
                         self.x + left)

    def click_toolbar(self, from_right: int) -> None:
        """Clicks a toolbar button (1 = the rightmost)."""
        buttons = self.toolbar_buttons()
        assert from_right <= len(buttons), \
            f"no toolbar button {from_right} from the right; buttons: {buttons}"
        left, right = buttons[len(buttons) - from_right]
        top, height = TOOLBAR_BAND
        self.session.xdotool("mousemove", str((left + right) // 2),
                             str(self.y + top + height // 2), "click", "1")

    # The status panel ------------------------------------------------------
    def panel_rows(self) -> list[tuple[int, int]]:
        """(top, bottom) in screen y of each band of the status panel: its
        message lines, then its button. Meaningful only while the panel is
        shown (both web views hidden)."""
        left = (self.w - PANEL_WIDTH) // 2
        height = self.h - CONTENT_TOP - 8
        return self.runs("y", f"{PANEL_WIDTH}x{height}+{self.x + left}+{self.y + CONTENT_TOP}",
                         self.y + CONTENT_TOP)

    def panel_shown(self, with_button: bool) -> bool:
        """The status panel shows its message, with or without the retry
        button under it. Message lines are shorter than a button is tall."""
        rows = self.panel_rows()
        if not rows:
            return False
        top, bottom = rows[-1]
        tall = bottom - top + 1 >= 24
        return len(rows) >= 2 and tall if with_button else not tall

    def wait_for_panel(self, with_button: bool, timeout: float = STEP) -> None:
        wait_until(lambda: self.panel_shown(with_button),
                   f"the status panel {'with' if with_button else 'without'} its button",
                   timeout, seen=lambda: f"panel bands {self.panel_rows()}")

    def click_panel_button(self) -> None:
        """Clicks the last band of the status panel (its button)."""
        rows = self.panel_rows()
        assert rows, "no status panel on screen"
        top, bottom = rows[-1]
        self.session.xdotool("mousemove", str(self.x + self.w // 2), str((top + bottom) // 2),
                             "click", "1")

    # The local home page ---------------------------------------------------
    def customer_icons(self) -> tuple[int, int, int, int] | None:
        """The bounding box (w, h, x, y) of the customer cards' icons on the
        local home page; None when the home page is not on screen."""
        shot = self.grab()
        box = _magick(["convert", str(shot), "-fill", "black", "+opaque", CUSTOMER_ICON,
                       "-fill", "white", "-opaque", CUSTOMER_ICON, "-format", "%@", "info:"])
        found = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box)
        if not found:
            return None
        w, h, x, y = map(int, found.groups())
        return (w, h, x, y) if w >= 40 and h >= 40 else None

    def home_shown(self) -> bool:
        return self.customer_icons() is not None

    def click_first_customer_card(self) -> None:
        """Clicks the icon of the first customer card ("Eşya Hizmetleri",
        left of "Evcil Hayvan Hizmetleri")."""
        box = self.customer_icons()
        assert box, "no customer cards on screen"
        _, side, x, y = box
        self.session.xdotool("mousemove", str(x + side // 2), str(y + side // 2), "click", "1")

    # Focus -----------------------------------------------------------------
    def settle(self) -> None:
        """Two round trips through the app's main loop (D-Bus calls it answers
        there): X events already sent to it, such as a focus change, have
        been taken in once they are answered."""
        self.session.app_actions(APP_ID)
        self.session.app_actions(APP_ID)

    def focus_away(self) -> None:
        """The X input focus on the root window and the pointer outside the
        main window: no window of the app has the focus, so the app is no
        longer active. With no window manager this is what switching to
        another program amounts to. The pointer matters: while the focus is
        on the root window, GTK counts the window under the pointer as
        focused."""
        info = self.session.run(["xwininfo", "-root"], timeout=20).stdout.decode()
        root = re.search(r"Window id: (\S+)", info).group(1)
        screen_h = int(re.search(r"Height: (\d+)", info).group(1))
        if self.y + self.h + 4 < screen_h:
            self.session.xdotool("mousemove", str(self.x + self.w // 2), str(self.y + self.h + 4))
        elif self.y >= 4:
            self.session.xdotool("mousemove", str(self.x + self.w // 2), str(self.y - 4))
        else:
            raise AssertionError("no room outside the main window for the pointer")
        self.session.focus(root)
        self.settle()

    def focus_back(self) -> None:
        self.session.focus(self.xid)

    def click(self, x: int, y: int) -> None:
        """Focuses the window and clicks at (x, y) of it."""
        self.session.click_in(self.xid, x, y)

    def press(self, key: str) -> None:
        """Focuses the window and presses the key."""
        self.session.press(self.xid, key)


def _magick(args: list[str]) -> str:
    done = subprocess.run(args, capture_output=True, text=True, timeout=60)
    return done.stdout.strip() if done.returncode == 0 else ""


# What the app shows in its own widgets, read over the accessibility bus. It
# runs in a child process: libatspi binds to the first accessibility bus it
# meets, and each test has a bus of its own.
_SHOWN_TEXTS = r'''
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
'''


def shown_texts(session: Session, pid: int) -> list[tuple[str, str]]:
    """What the app (started with accessible=True) shows in its own widgets:
    ("label", text) and ("button", name) for each on screen. The web views'
    content is not looked into."""
    done = session.run([SYSTEM_PYTHON, "-c", _SHOWN_TEXTS, str(pid)], timeout=20)
    return [tuple(line.split("\t", 1)) for line in done.stdout.decode().splitlines()
            if "\t" in line]


def shows(session: Session, pid: int, kind: str, text: str) -> bool:
    """The app shows a label or button with exactly that text."""
    return (kind, text) in shown_texts(session, pid)


def region(session: Session, geometry: str) -> str:
    """A digest of that part of the screen (WxH+X+Y): tells when it changes."""
    grab = session.run(["import", "-display", session.env["DISPLAY"], "-window", "root",
                        "-crop", geometry, "+repage", "rgb:-"], timeout=30)
    return hashlib.md5(grab.stdout).hexdigest()


def wait_for_change(session: Session, geometry: str, before: str, what: str,
                    timeout: float = STEP) -> None:
    """Waits until that part of the screen differs from `before` (a
    `region` digest) and then holds still: two readings in a row agree."""
    wait_until(lambda: region(session, geometry) != before, f"{what} ({geometry} changes)",
               timeout)
    last = [""]

    def settled():
        now = region(session, geometry)
        same = now == last[0]
        last[0] = now
        return same

    wait_until(settled, f"{what} ({geometry} settles)", timeout)


# --- The saved esya session with one notice ------------------------------------

FEED = "/api/desktop/customer-notifications"
FEED_ESYA = f"{FEED}?service=esya"


def saved_esya_with_one_notice(session: Session, demo, keyring, installation: str):
    """A customer session of esya saved in the keyring (harness.SavedSession),
    and the demo's esya feed holding one notice, n-1."""
    saved = saved_customer_session(session, demo, keyring, "esya", installation)
    demo.set_feed(FEED_ESYA, [{"id": "n-1", "title": "Sipariş"}])
    return saved


def wait_counted(session: Session, n: int) -> None:
    """Until the app's diagnostics record a pending count of `n`."""
    wait_until(lambda: session.pref("diagnostic_notification_count", "count") == n,
               f"the count {n}", seen=lambda: session.pref("diagnostic_notification_count"))


def shown_count(session: Session) -> dict | None:
    """The pending count as the desktop reads it: the properties Count,
    Service and Visible the app publishes on the session bus (a panel or
    launcher reads them there); None when the app does not answer."""
    from gi.repository import GLib

    path = "/" + APP_ID.replace(".", "/")
    try:
        return session.bus_call(APP_ID, path, "org.freedesktop.DBus.Properties", "GetAll",
                                GLib.Variant("(s)", (f"{APP_ID}.Notices",)))[0]
    except GLib.Error:
        return None


def wait_count_shown(session: Session, n: int) -> None:
    """Until the app shows the pending count `n` where the desktop sees it:
    Count `n` on the bus, with the notices button visible exactly when `n`
    is not 0. Unlike `wait_counted` this does not read the app's own
    diagnostic record, which the code under test writes itself."""
    wait_until(lambda: (lambda c: c is not None and c.get("Count") == n
                        and c.get("Visible") == (n > 0))(shown_count(session)),
               f"the count {n} shown on the bus", seen=lambda: shown_count(session))


def wait_delivered(session: Session, expected: list) -> None:
    """Until the app's diagnostics list exactly `expected` as the
    notifications it shows."""
    wait_until(lambda: session.pref("diagnostic_delivered") == expected,
               f"the app listing {expected} as shown",
               seen=lambda: session.pref("diagnostic_delivered"))


def check_notices_opened(session: Session, demo, app, workspace: str, loads_before: int):
    """After a click on an esya new-notice alert whose feed holds n-1 and two
    more: the app marks the three read (the demo's
    customer-notifications/read), opens the workspace again (more loads than
    `loads_before`) and records the open for esya."""
    read = f"{FEED}/read"
    marked = demo.wait_for_request(read)  # the click marks the notices read
    ids = sorted(json.loads(marked[0]["body"])["ids"])
    assert len(ids) == 3 and "n-1" in ids, f"mark-read ids {ids}, not n-1 and two new ones"
    app.wait_for_page(workspace, more_than=loads_before)
    session.wait_for_painted()
    wait_until(lambda: session.pref("diagnostic_notification_open", "service") == "esya",
               "the open recorded for esya",
               seen=lambda: session.pref("diagnostic_notification_open"))


# Acting on what the app shows, its pages included, over the accessibility
# bus, as a screen reader's user does: on a desktop where nothing can be
# typed or clicked (headless weston has no input seat) this is the only way
# in. It runs in a child process, as `shown_texts` does. Exit status 3: no
# such control on screen (yet).
_ACT = r'''
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

pid, verb, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
S = Atspi.StateType
editable = {Atspi.Role.ENTRY, Atspi.Role.PASSWORD_TEXT}

def walk(node, depth):
    if node is None or depth > 60:
        return
    # A page that is being replaced takes its nodes with it while they are
    # read: such a node is not on screen (the caller looks again).
    try:
        # Not pruned by SHOWING: GTK leaves it off some containers of shown
        # widgets (the web view's).
        states = node.get_state_set()
        found = node.get_name() == name and states.contains(S.SHOWING) \
            and not states.contains(S.DEFUNCT)
        role = node.get_role() if found else None
        if found and verb == "fill":
            found = role in editable
        elif found and verb == "press":
            found = role not in editable and node.get_n_actions() > 0
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return
    if found:
        yield node
    for child in children:
        yield from walk(child, depth + 1)

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None or app.get_process_id() != pid:
        continue
    for j in range(app.get_child_count()):
        for node in walk(app.get_child_at_index(j), 1):
            if verb == "press":
                try:
                    ok = node.do_action(0)
                except GLib.Error:
                    # The press went out, and the page it navigated away
                    # took the answer with it; the caller's next step sees
                    # whether it took effect.
                    ok = True
            else:
                ok = Atspi.EditableText.set_text_contents(node, sys.argv[4])
            sys.exit(0 if ok else 4)
sys.exit(3)
'''


def act(session: Session, pid: int, verb: str, name: str, *text: str) -> bool:
    """Presses the control named `name` ("press"), or sets the text of the
    field named `name` ("fill", with the text), in the app started with
    accessible=True; False when it is not on screen."""
    done = session.run([SYSTEM_PYTHON, "-c", _ACT, str(pid), verb, name, *text], timeout=30)
    assert done.status in (0, 3), \
        f"{verb} {name!r} failed ({done.status}): {done.stderr.decode(errors='replace')[-600:]}"
    return done.status == 0
