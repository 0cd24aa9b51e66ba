"""The app as a screen reader meets it: its window read and driven over the
accessibility bus (AT-SPI), the way Orca reads and drives it.

- The status panel (a customer whose saved session the service first fails
  to confirm): the panel, the toolbar and the logo are named and have the
  roles a screen reader announces, the focus is on "Tekrar dene", and the
  status item's icon is described and its menu named. "Tekrar dene" pressed
  through its accessible action resumes once more while readers new to the
  app read it all the time the panel is replaced; the button a reader held
  stays alive and focused. The next press opens the workspace: the keyboard
  is back on the page, and the notices button's name follows the count.
- The logout question: its buttons are named, the first is the default
  and has the focus; "Vazgeç" and Escape keep the session, "Çıkış yap"
  logs out to the home page, whose service cards are buttons named by
  their services in a navigation landmark; a card pressed opens the
  sign-in page, whose field is named by its label.
- The about box and the notification status report: one default button,
  and Escape closes them.

In each, nothing makes GTK, ATK or GObject log a warning or a critical.
The tests share one desktop: the AT-SPI client library stays on the first
accessibility bus it meets.
"""

from __future__ import annotations

import re

import gi
import pytest

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

import harness  # noqa: E402
from harness import STEP, wait_until  # noqa: E402

ONE_DESKTOP = True

START = 60
INSTALLATION = "5F0C2B7A-1E3D-4A69-9B58-7D2E6C4A1F30"
RESUME = "/api/ios/session/resume"
FEED_ESYA = "/api/desktop/customer-notifications?service=esya"
MESSAGE = "Bağlantı kurulamadı. Oturumunuz korunuyor."
RETRY = "Tekrar dene"
QUESTION = "Bu hesaptan çıkış yapılsın mı?"
STATUS_MENU = ["Brevalo’yu aç", "Hesaptan çıkış yap", "", "Bildirimleri duraklat",
               "Oturum açıldığında başlat", "", "Uygulamadan çık"]
# Application actions that show an alert with the single button "Tamam":
# the action, the alert's message, and a pattern of its informative text.
SINGLE_BUTTON_ALERTS = [
    ("about", "Brevalo", r"^Sürüm 1\.1\.0$"),
    ("notification-status", "Bildirim durumu", r"\S"),
]
CARDS = ["Adisyon", "Paket Servis", "Eşya Hizmetleri", "Evcil Hayvan Hizmetleri"]
# What the app must never print while it is read: GTK, ATK and GObject
# warnings and criticals ("Atk-CRITICAL **: ...").
COMPLAINT = re.compile(r"^.*\b(Gtk|Gdk|Atk|atk-bridge|GLib-GObject|GLib)-(CRITICAL|WARNING)\b.*$",
                       re.M)

ROOT_PATH = "/org/a11y/atspi/accessible/root"
R = Atspi.Role
S = Atspi.StateType


# --- Reading the tree -----------------------------------------------------------


class Node:
    """What the test looks at of one accessible, read at once: later reads
    of a widget that has gone would only raise."""

    def __init__(self, accessible: Atspi.Accessible):
        self.accessible = accessible
        self.role = accessible.get_role()
        self.name = accessible.get_name() or ""
        self.description = accessible.get_description() or ""
        self.states = accessible.get_state_set()

    def has(self, state: Atspi.StateType) -> bool:
        return self.states.contains(state)

    @property
    def showing(self) -> bool:
        return self.has(S.SHOWING)

    def __repr__(self) -> str:
        return f"{self.role.value_nick} {self.name!r}"


def app_root(pid: int) -> Atspi.Accessible | None:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(accessible, into_pages: bool = False, depth: int = 0):
    """Every accessible under `accessible`, depth first, in the order a
    screen reader reads them. The web pages' trees (their own processes)
    only when asked for."""
    if accessible is None or depth > 40:
        return
    try:
        node = Node(accessible)
        count = accessible.get_child_count()
    except GLib.Error:
        return  # gone while read
    yield node
    if not into_pages and node.role in (R.DOCUMENT_WEB, R.EMBEDDED, R.INTERNAL_FRAME):
        return
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except GLib.Error:
            continue
        yield from walk(child, into_pages, depth + 1)


class AccessibilityBus:
    """The accessibility bus as a screen reader that connects to it now
    meets it: the first thing such a reader does is ask the app for every
    accessible it knows (GetItems of the app's cache), the states of
    accessibles long gone included."""

    def __init__(self, session):
        address = session.bus_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                   "GetAddress")[0]
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def _call(self, dest, path, interface, method, args=None):
        return self.bus.call_sync(dest, path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def name_of(self, pid: int) -> str | None:
        for name in self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames")[0]:
            if not name.startswith(":"):
                continue
            try:
                owner = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                   GLib.Variant("(s)", (name,)))[0]
            except GLib.Error:
                continue
            if owner == pid:
                return name
        return None

    def read_everything(self, name: str) -> int:
        """Reads the app as a reader new to it does: every accessible from
        the root down by its children, then everything the app keeps for
        readers (GetItems). Returns how many accessibles were found."""
        todo, found = [ROOT_PATH], set()
        while todo:
            path = todo.pop()
            if path in found:
                continue
            found.add(path)
            try:
                children = self._call(name, path, "org.a11y.atspi.Accessible", "GetChildren")[0]
            except GLib.Error:
                continue  # gone while read
            todo += [child for bus, child in children if bus == name]
        self._call(name, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems")
        return len(found)

    def close(self) -> None:
        self.bus.close_sync(None)


# A reader new to the app: it connects, asks for everything the app keeps
# for readers, and reads every accessible of the app's windows with its
# name, states and text. An accessible that goes away while it is read
# (GLib.Error) ends that branch; anything else is the reader failing, and
# fails it. It prints how many accessibles it read, or exits with 3 when the
# app is not on the accessibility bus.
FRESH_READER = """
import sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib
read_nodes = 0
def read(node, depth):
    global read_nodes
    if node is None or depth > 40:
        return
    try:
        node.get_name(); node.get_state_set()
        read_nodes += 1
        if node.get_role() in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED):
            return
        text = node.get_text_iface()
        if text is not None:
            text.get_text(0, -1)
        count = node.get_child_count()
    except GLib.Error:
        return  # gone while read
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        read(child, depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == int(sys.argv[1]):
        read(app, 0)
        print(read_nodes)
        sys.exit(0)
sys.exit(3)
"""

# The app, a window and what the window holds: the least a reader of a
# shown window reads.
LEAST_READ = 3


def read_as_a_new_reader(session, pid: int, while_starting: bool = False) -> int:
    """Reads the app's tree as a new reader would; returns how many
    accessibles it read. While the app starts it may not be on the
    accessibility bus yet (0); otherwise the reader must have read at least
    a window's worth."""
    done = session.run([harness.SYSTEM_PYTHON, "-c", FRESH_READER, str(pid)], timeout=30)
    assert not done.timed_out, "a reader of the app's tree did not finish in 30s"
    if while_starting and done.status == 3:
        return 0
    assert done.status == 0, \
        f"the reader failed ({done.status}): {done.stderr.decode(errors='replace')[-800:]}"
    nodes = int(done.stdout.decode().split()[-1])
    assert while_starting or nodes >= LEAST_READ, f"a new reader read only {nodes} accessible(s) of the app"
    return nodes


def window_named(pid: int, role: Atspi.Role, name: str) -> Atspi.Accessible | None:
    root = app_root(pid)
    if root is None:
        return None
    for i in range(root.get_child_count()):
        window = root.get_child_at_index(i)
        if window is not None and window.get_role() == role and window.get_name() == name \
                and window.get_state_set().contains(S.SHOWING):
            return window
    return None


def shown(top, role: Atspi.Role | None = None, into_pages: bool = False) -> list[Node]:
    return [n for n in walk(top, into_pages) if n.showing and (role is None or n.role == role)]


def names(nodes: list[Node]) -> list[str]:
    return [n.name for n in nodes]


def status_item(session) -> dict:
    """The properties of the app's status item (a StatusNotifierItem)."""
    path = "/org/ayatana/NotificationItem/" + re.sub(r"[^A-Za-z0-9]", "_", harness.APP_ID)
    return session.bus_call(harness.APP_ID, path, "org.freedesktop.DBus.Properties", "GetAll",
                            GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]


def status_menu(session, path: str) -> list[str]:
    """The labels of the status item's menu as the tray reads them
    (separators as "")."""
    layout = session.bus_call(harness.APP_ID, path, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])))[1]
    return [child[1].get("label", "") for child in layout[2]]


def newest_window(session) -> str:
    """The X window mapped last: an alert in front of the main window."""
    return session.windows("")[-1]


def press(node: Node) -> None:
    """Runs the accessible's first action ("click" for a button), as a
    screen reader's activate command does."""
    accessible = node.accessible
    assert accessible.get_n_actions() > 0, f"{node} has no action"
    assert accessible.do_action(0), f"{node} refused its action {accessible.get_action_name(0)!r}"


# --- The tests ------------------------------------------------------------------


@pytest.fixture
def reader(session):
    """The accessibility bus, read as a screen reader new to the app would."""
    bus = AccessibilityBus(session)
    yield bus
    bus.close()


def complaints(app) -> list[str]:
    return [m.group(0) for m in COMPLAINT.finditer(app.log())]


def assert_quiet(app, what: str) -> None:
    found = complaints(app)
    assert not found, f"{what} made the app log:\n" + "\n".join(found[:20])


class Window:
    """The app started with its accessibility bridge, and its main window
    as read over the bus."""

    def __init__(self, launch, reader):
        self.app = launch(accessible=True)
        self.accessible = wait_until(lambda: window_named(self.app.pid, R.FRAME, "Brevalo"),
                                     "the main window on the accessibility bus", START,
                                     give_up=self.gone)
        self.bus_name = wait_until(lambda: reader.name_of(self.app.pid),
                                   "the app on the accessibility bus")

    def gone(self) -> str | None:
        return None if self.app.alive() else "the app exited"

    def everything(self) -> list[Node]:
        return shown(self.accessible)

    def buttons(self) -> list[Node]:
        return shown(self.accessible, R.PUSH_BUTTON)

    def button(self, name: str) -> Node | None:
        return next((b for b in self.buttons() if b.name == name), None)

    def alert(self, message: str) -> Atspi.Accessible | None:
        return window_named(self.app.pid, R.ALERT, message)


def answers(alert) -> dict[str, Node]:
    return {b.name: b for b in shown(alert, R.PUSH_BUTTON)}


def test_status_panel(session, demo, keyring, status_watcher, reader, launch):
    customer = harness.saved_customer_session(session, demo, keyring, "esya", INSTALLATION)
    # The service fails the launch's resume and the first retry.
    demo.override(RESUME, method="POST", status=500, times=2)
    window = Window(launch, reader)
    app = window.app

    # --- The panel, the toolbar and the logo ------------------------------------
    # Read by readers new to the app all the while it starts, as a screen
    # reader started with the session would.
    def panel_shown() -> bool:
        read_as_a_new_reader(session, app.pid, while_starting=True)
        return window.button(RETRY) is not None

    wait_until(panel_shown, f'the panel with "{RETRY}"', STEP, seen=window.everything,
               give_up=window.gone, interval=0)
    read_as_a_new_reader(session, app.pid)
    assert [n.name for n in window.everything() if n.role == R.NOTIFICATION] == [MESSAGE], \
        "the panel is announced as a notification of its message"
    assert MESSAGE in names(shown(window.accessible, R.LABEL)), "the message is a label"
    retry = window.button(RETRY)
    assert retry.description == MESSAGE, "the button is described by what it retries"
    on_focus = [n for n in window.everything() if n.has(S.FOCUSED)]
    assert retry.has(S.FOCUSED), f'the focus is on "{RETRY}"; focused: {on_focus}'
    session.screenshot("status-panel-focused")

    # In the keyboard's order: the logo (a button that does nothing and takes
    # no focus), the toolbar's buttons left to right, then the panel's.
    logo, *texts = window.buttons()
    assert (logo.name, logo.has(S.SENSITIVE), logo.has(S.FOCUSABLE)) == ("Brevalo", False, False)
    assert names(texts) == ["Çıkış yap", "Bildirimler", RETRY]
    assert all(b.has(S.FOCUSABLE) and b.has(S.SENSITIVE) for b in texts), texts

    # The status item's icon is described before any count is known, and
    # its menu is there for the tray to show.
    wait_until(status_watcher.items, "the status item registered with the tray",
               seen=status_watcher.lines)
    item = status_item(session)
    assert item["IconAccessibleDesc"] == "Brevalo", item
    assert status_menu(session, item["Menu"]) == STATUS_MENU

    # --- "Tekrar dene", read all the while -----------------------------------------
    # A reader that connects while the panel is replaced ("Hesabınız
    # doğrulanıyor…", then the failure again) reads everything the app
    # knows, the accessibles of what was replaced included.
    press(retry)

    def panel_back() -> bool:
        read_as_a_new_reader(session, app.pid)
        reader.read_everything(window.bus_name)
        return demo.count(RESUME) >= 2 and window.button(RETRY) is not None

    wait_until(panel_back, f'a second resume and "{RETRY}" back', STEP, interval=0,
               seen=lambda: f"{demo.count(RESUME)} resumes; shown: {window.everything()}")
    for _ in range(3):
        read_as_a_new_reader(session, app.pid)
        reader.read_everything(window.bus_name)
    assert demo.count(RESUME) == 2
    # The button a reader was on is the one shown again, not a dead copy.
    try:
        held = Node(retry.accessible)
    except GLib.Error as error:
        raise AssertionError(f"the button read before the retry is gone: {error}") from None
    assert (held.name, held.has(S.DEFUNCT), held.has(S.FOCUSED)) == (RETRY, False, True), \
        f"the button read before the retry is now {held} {held.states.get_states()}"
    assert_quiet(app, "reading the replaced panel")

    # --- The workspace: the keyboard on the page, the count in the name ---------
    press(window.button(RETRY))
    app.wait_for_page(customer.workspace)

    def notices_count() -> int | None:
        named = [re.fullmatch(r"Bildirimler \((\d+)\)", n) for n in names(window.buttons())]
        return next((int(m.group(1)) for m in named if m), None)

    count = wait_until(notices_count, 'the button "Bildirimler (N)"', STEP,
                       seen=lambda: names(window.buttons()))
    assert not [n for n in window.everything() if n.role == R.NOTIFICATION], "the panel is gone"
    # Tab moves inside the page, not to the toolbar.
    session.press(session.main_window(), "Tab")

    def focused() -> list[Node]:
        return [n for n in walk(window.accessible, into_pages=True) if n.has(S.FOCUSED)]

    def on_the_page() -> bool:
        native = {(n.role, n.name) for n in window.buttons()}
        now = focused()
        return bool(now) and not any((n.role, n.name) in native for n in now)

    wait_until(on_the_page, "Tab moving the focus inside the page", STEP, seen=focused)
    demo.add_to_feed(FEED_ESYA, 1)
    wait_until(lambda: notices_count() == count + 1,
               f'the button "Bildirimler ({count + 1})" after one more notice', STEP,
               seen=lambda: names(window.buttons()))
    for _ in range(3):
        read_as_a_new_reader(session, app.pid)
        reader.read_everything(window.bus_name)
    assert_quiet(app, "reading the window")


def test_logout_question_and_home_page(session, demo, keyring, reader, launch):
    customer = harness.saved_customer_session(session, demo, keyring, "esya", INSTALLATION)
    window = Window(launch, reader)
    app = window.app
    app.wait_for_page(customer.workspace)

    def open_question() -> Atspi.Accessible:
        logout = wait_until(lambda: window.button("Çıkış yap"), '"Çıkış yap" shown', STEP)
        press(logout)
        return wait_until(lambda: window.alert(QUESTION), f'the alert "{QUESTION}"', STEP)

    def closed() -> bool:
        return window.alert(QUESTION) is None

    question = open_question()
    assert Node(question).description == "Bu hizmetin bildirimleri durur."
    choices = answers(question)
    assert list(choices) == ["Çıkış yap", "Vazgeç"]
    assert choices["Çıkış yap"].has(S.IS_DEFAULT) and not choices["Vazgeç"].has(S.IS_DEFAULT)
    # Given the keyboard (there is no window manager here to do it), the
    # alert has it on its default button.
    session.focus(newest_window(session))
    wait_until(lambda: answers(question)["Çıkış yap"].has(S.FOCUSED),
               'the focus on the default button "Çıkış yap"', STEP,
               seen=lambda: [n for n in walk(question) if n.has(S.FOCUSED)])
    press(choices["Vazgeç"])
    wait_until(closed, '"Vazgeç" closing the alert', STEP)
    assert customer.service in keyring.saved_sessions(), '"Vazgeç" kept the saved session'

    # Escape answers as "Vazgeç" does.
    open_question()
    session.press(newest_window(session), "Escape")
    wait_until(closed, "Escape closing the alert", STEP)
    assert customer.service in keyring.saved_sessions(), "Escape kept the saved session"

    press(answers(open_question())["Çıkış yap"])
    wait_until(closed, '"Çıkış yap" closing the alert', STEP)
    wait_until(lambda: customer.service not in keyring.saved_sessions(),
               "the saved session removed", STEP, seen=keyring.saved_sessions)
    app.wait_for_home()

    # The home page's service cards, read from the page's own tree.
    def cards() -> list[Node]:
        return [n for n in shown(window.accessible, into_pages=True)
                if n.role in (R.PUSH_BUTTON, R.LINK) and n.name in CARDS]

    wait_until(lambda: len(cards()) == len(CARDS), "the four service cards as buttons", STEP,
               seen=lambda: [n for n in shown(window.accessible, into_pages=True)
                             if n.role in (R.PUSH_BUTTON, R.LINK)])
    assert names(cards()) == CARDS
    landmarks = names(shown(window.accessible, R.LANDMARK, into_pages=True))
    assert "Hizmetler" in landmarks, f"the cards are in the navigation landmark; {landmarks}"

    # A card pressed as a reader presses it opens the staff sign-in page,
    # whose fields are named by their labels.
    press(next(card for card in cards() if card.name == "Adisyon"))
    app.wait_for_log(r"page finished: file:///.*/login\.html")

    def fields() -> dict[str, Atspi.Role]:
        return {n.name: n.role for n in shown(window.accessible, into_pages=True)
                if n.role in (R.ENTRY, R.PASSWORD_TEXT)}

    wait_until(lambda: fields().get("İşletme numarası") == R.ENTRY,
               'the field "İşletme numarası"', STEP, seen=fields)
    for _ in range(3):
        read_as_a_new_reader(session, app.pid)
        reader.read_everything(window.bus_name)
    assert_quiet(app, "reading the window after the alerts")


@pytest.mark.parametrize("action, message, informative", SINGLE_BUTTON_ALERTS,
                         ids=[case[0] for case in SINGLE_BUTTON_ALERTS])
def test_single_button_alert(session, demo, reader, launch, action, message, informative):
    window = Window(launch, reader)
    window.app.wait_for_home()
    session.bus_call(harness.APP_ID, "/" + harness.APP_ID.replace(".", "/"), "org.gtk.Actions",
                     "Activate", GLib.Variant("(sava{sv})", (action, [], {})))
    alert = wait_until(lambda: window.alert(message), f'the alert "{message}"', STEP)
    assert re.search(informative, Node(alert).description), Node(alert).description
    ok = answers(alert)
    assert list(ok) == ["Tamam"] and ok["Tamam"].has(S.IS_DEFAULT), ok
    session.press(newest_window(session), "Escape")
    wait_until(lambda: window.alert(message) is None, "Escape closing the alert", STEP)
    reader.read_everything(window.bus_name)
    assert_quiet(window.app, "the alert")
