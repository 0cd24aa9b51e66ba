"""A customer (esya, one notice in the feed) who wants the app at every
login and a quiet hour, driving the menus as a user does: the app menu
opened and clicked on screen (xdotool, its items found over AT-SPI), the
status item's menu through the bus a tray reads it from (dbusmenu).

- "Oturum açıldığında başlat" checked in the app menu writes the desktop's
  autostart entry, which starts the installed program with --background
  (also after an upgrade replaced the program while it ran); the
  status menu's item shows the mark too, and unchecking it there removes the
  entry and the app menu's mark.
- "Bildirimleri duraklat" > "1 saat" in the app menu: both menus say until
  when. While the window is in the background the feed grows by two: no
  desktop alert, but the count on the bus and the notices button follow.
- After a restart the pause is still there: the preference, and the menus
  saying until when. "Ben açana kadar" in the status menu changes what they
  say; "Bildirimleri aç" in the app menu ends the pause, and the next new
  notice is alerted again.

Screenshots of the opened menus go to the output directory.
"""

from __future__ import annotations

import os
import re
import shutil
import time
from datetime import date, datetime

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from harness import APP_ID, BusMonitor, wait_until  # noqa: E402
from journey import (FEED, FEED_ESYA, MainWindow, saved_esya_with_one_notice,  # noqa: E402
                     shown_count, shown_texts, shows, wait_count_shown)

ONE_DESKTOP = True

START = 60
START_AT_LOGIN = "Oturum açıldığında başlat"
PAUSE = "Bildirimleri duraklat"
RESUMED = "Bildirimler açık"
UNTIL_RESUMED = "Bildirimleri aç (siz açana kadar duraklatıldı)"
PAUSED_UNTIL = "noticesPausedUntil"
R = Atspi.Role
S = Atspi.StateType
MENU_ROLES = (R.MENU, R.MENU_ITEM, R.CHECK_MENU_ITEM, R.RADIO_MENU_ITEM)
# The web views' trees belong to their web processes: never walked.
PAGES = (R.DOCUMENT_WEB, R.EMBEDDED, R.INTERNAL_FRAME)


# --- The app menu, on screen ---------------------------------------------------


def app_root(pid: int):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def menu_items(pid: int) -> dict[str, Atspi.Accessible]:
    """The app's menus and menu items by their names (the menu bar's and
    every submenu's, open or not)."""
    found: dict[str, Atspi.Accessible] = {}

    def walk(node, depth):
        if node is None or depth > 40:
            return
        try:
            role = node.get_role()
            if role in PAGES:
                return
            if role in MENU_ROLES and node.get_name():
                found.setdefault(node.get_name(), node)
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        except GLib.Error:
            return  # replaced while read
        for child in children:
            walk(child, depth + 1)

    walk(app_root(pid), 0)
    return found


def showing(node) -> bool:
    try:
        return node.get_state_set().contains(S.SHOWING)
    except GLib.Error:
        return False


def checked(node) -> bool:
    return node.get_state_set().contains(S.CHECKED)


def click_menu(session, pid: int, name: str) -> None:
    """Clicks the menu item `name` where it is on screen, once its menu is
    open."""
    node = wait_until(lambda: (lambda n: n if n is not None and showing(n) else None)(
        menu_items(pid).get(name)), f'"{name}" on screen',
        seen=lambda: sorted(n for n, a in menu_items(pid).items() if showing(a)))
    box = node.get_extents(Atspi.CoordType.SCREEN)
    assert box.width > 0 and box.height > 0, f'"{name}" has no place on screen: {box}'
    session.xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "1")


def wait_menu_closed(pid: int, name: str) -> None:
    wait_until(lambda: not showing(menu_items(pid).get(name)), f'the menu of "{name}" closed')


def action_state(session, action: str):
    """The state of one of the app's exported actions (a check item's mark
    in the app menu); None for an action without state."""
    enabled, _, state = session.bus_call(APP_ID, "/" + APP_ID.replace(".", "/"),
                                         "org.gtk.Actions", "Describe",
                                         GLib.Variant("(s)", (action,)))[0]
    return state[0] if state else None


def action_enabled(session, action: str) -> bool:
    return session.bus_call(APP_ID, "/" + APP_ID.replace(".", "/"), "org.gtk.Actions",
                            "Describe", GLib.Variant("(s)", (action,)))[0][0]


# --- The status item's menu, as a tray reads it ---------------------------------


class StatusMenu:
    """The status item's menu over dbusmenu: its items by label (submenus
    flattened), and a click as a tray sends it."""

    def __init__(self, session):
        self.session = session
        path = "/org/ayatana/NotificationItem/" + re.sub(r"[^A-Za-z0-9]", "_", APP_ID)
        item = wait_until(lambda: self._item(path), "the status item on the bus")
        self.path = item["Menu"]

    def _item(self, path: str) -> dict | None:
        try:
            return self.session.bus_call(APP_ID, path, "org.freedesktop.DBus.Properties",
                                         "GetAll",
                                         GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]
        except GLib.Error:
            return None

    def items(self) -> dict[str, dict]:
        """label -> properties (with "id"), for every item."""
        layout = self.session.bus_call(APP_ID, self.path, "com.canonical.dbusmenu", "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])))[1]
        found: dict[str, dict] = {}

        def walk(node):
            node_id, props, children = node
            if props.get("label"):
                found[props["label"]] = dict(props, id=node_id)
            for child in children:
                walk(child)

        walk(layout)
        return found

    def click(self, label: str) -> None:
        item = self.items().get(label)
        assert item is not None, f'no "{label}" in the status menu: {sorted(self.items())}'
        self.session.bus_call(APP_ID, self.path, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (item["id"], "clicked",
                                                      GLib.Variant("i", 0), 0)))

    def says(self, label: str, enabled: bool = True) -> bool:
        item = self.items().get(label)
        return item is not None and item.get("enabled", True) == enabled

    def mark(self, label: str) -> int | None:
        item = self.items().get(label)
        return None if item is None else item.get("toggle-state")


# --- What the menus say while paused ---------------------------------------------


def until_title(until: int) -> str:
    """The resume item's title for a pause until `until` (seconds since the
    epoch), in the local time the app runs in."""
    end = datetime.fromtimestamp(until)
    clock = end.strftime("%H:%M")
    days = (end.date() - date.today()).days
    when = {0: f"bugün {clock}", 1: f"yarın {clock}"}.get(days, end.strftime("%d.%m ") + clock)
    return f"Bildirimleri aç (duraklatma bitişi: {when})"


def test_start_at_login_and_a_paused_hour_from_the_menus(session, paths, demo, keyring, dunst,
                                                         status_watcher, launch):
    saved = saved_esya_with_one_notice(session, demo, keyring, "e2e-installation-pause")
    monitor = BusMonitor(session, "type='method_call',interface='org.freedesktop.Notifications',"
                                  "member='Notify'", "notify")
    autostart = session.config_home / "autostart" / f"{APP_ID}.desktop"

    # The app runs from where a package put it.
    installed = session.root / "bin" / "brevalo"
    installed.parent.mkdir()
    shutil.copy2(paths.app, installed)
    app = launch("app", accessible=True, command=[installed])
    app.wait_for_page(saved.workspace, START)
    session.wait_for_painted()
    wait_count_shown(session, 1)
    window = MainWindow.find(session)
    status = StatusMenu(session)
    assert status.mark(START_AT_LOGIN) == 0 and action_state(session, "toggleStartAtLogin") is False
    assert status.says(RESUMED, enabled=False)

    # --- Start at login: checked in the app menu, unchecked in the status menu
    # An upgrade replaces the program while it runs: the entry still names
    # where the program is installed.
    upgrade = installed.with_name("brevalo.new")
    shutil.copy2(paths.app, upgrade)
    os.replace(upgrade, installed)
    window.press("F10")  # the menu bar, from the keyboard: its first menu opens
    wait_until(lambda: showing(menu_items(app.pid).get(START_AT_LOGIN)),
               "the app menu open after F10",
               seen=lambda: sorted(n for n, a in menu_items(app.pid).items() if showing(a)))
    session.screenshot("app-menu")
    click_menu(session, app.pid, START_AT_LOGIN)
    wait_until(autostart.exists, f"the autostart entry {autostart}")
    entry = autostart.read_text()
    exec_line = re.search(r"^Exec=(.*)$", entry, re.M)
    assert exec_line, entry
    assert exec_line.group(1) == f'"{installed}" --background', entry
    assert re.search(r"^Type=Application$", entry, re.M), entry
    wait_until(lambda: status.mark(START_AT_LOGIN) == 1, "the status menu's item checked",
               seen=lambda: status.items().get(START_AT_LOGIN))
    assert action_state(session, "toggleStartAtLogin") is True, "the app menu's item unchecked"
    click_menu(session, app.pid, "Brevalo")
    wait_until(lambda: checked(menu_items(app.pid)[START_AT_LOGIN]),
               "the app menu showing the mark")
    session.screenshot("app-menu-start-at-login-checked")
    session.xdotool("key", "Escape")
    wait_menu_closed(app.pid, START_AT_LOGIN)

    status.click(START_AT_LOGIN)
    wait_until(lambda: not autostart.exists(), "the autostart entry removed")
    wait_until(lambda: status.mark(START_AT_LOGIN) == 0, "the status menu's item unchecked",
               seen=lambda: status.items().get(START_AT_LOGIN))
    assert action_state(session, "toggleStartAtLogin") is False, "the app menu's item checked"

    # --- An hour's pause from the app menu
    click_menu(session, app.pid, "Brevalo")
    click_menu(session, app.pid, PAUSE)
    before = time.time()
    click_menu(session, app.pid, "1 saat")  # waits for the submenu to open
    until = wait_until(lambda: session.pref(PAUSED_UNTIL), "the pause kept in the preferences",
                       seen=session.prefs)
    after = time.time()
    assert isinstance(until, int) and before + 3600 - 1 <= until <= after + 3600 + 1, \
        f"{PAUSED_UNTIL} {until}, not an hour from {before:.0f}"
    title = until_title(until)
    wait_until(lambda: status.says(title), f'the status menu saying "{title}"',
               seen=lambda: sorted(status.items()))
    assert action_enabled(session, "resumeNotices")
    click_menu(session, app.pid, "Brevalo")
    click_menu(session, app.pid, PAUSE)
    wait_until(lambda: showing(menu_items(app.pid).get(title)) or None,
               f'the app menu saying "{title}"',
               seen=lambda: sorted(n for n, a in menu_items(app.pid).items() if showing(a)))
    session.screenshot("app-menu-paused-for-an-hour")
    session.xdotool("key", "Escape")
    session.xdotool("key", "Escape")
    wait_menu_closed(app.pid, title)

    # In the background the feed grows by two: counted, not alerted.
    window.focus_away()
    demo.add_to_feed(FEED_ESYA, 2)
    wait_count_shown(session, 3)
    wait_until(lambda: shows(session, app.pid, "button", "Bildirimler (3)"),
               'the button "Bildirimler (3)"', seen=lambda: shown_texts(session, app.pid))
    # An alert would go out on the tick that saw the new notices or the one
    # after it: two more polls give it every chance.
    polls = demo.count(FEED)
    wait_until(lambda: demo.count(FEED) >= polls + 2, "two more feed polls",
               seen=lambda: demo.count(FEED))
    assert (monitor.calls("Notify"), dunst.displayed()) == ([], 0), \
        f"an alert while paused; see {monitor.log_path}"

    # --- The pause outlives a restart
    app.quit()
    app.wait_exit(30)
    app = launch("app-again", accessible=True)
    app.wait_for_page(saved.workspace, START)
    status = StatusMenu(session)
    wait_count_shown(session, 3)
    assert session.pref(PAUSED_UNTIL) == until
    # The title again: "bugün" may have become "yarın" since.
    wait_until(lambda: status.says(until_title(until)),
               f'the status menu saying "{until_title(until)}" after the restart',
               seen=lambda: sorted(status.items()))
    assert until_title(until) in menu_items(app.pid), \
        "the app menu does not say until when after the restart"

    # Until resumed, from the status menu; then resumed from the app menu.
    status.click("Ben açana kadar")
    wait_until(lambda: session.pref(PAUSED_UNTIL) is True, "a pause until resumed",
               seen=lambda: session.pref(PAUSED_UNTIL))
    wait_until(lambda: status.says(UNTIL_RESUMED), f'the status menu saying "{UNTIL_RESUMED}"',
               seen=lambda: sorted(status.items()))
    window = MainWindow.find(session)
    click_menu(session, app.pid, "Brevalo")
    click_menu(session, app.pid, PAUSE)
    click_menu(session, app.pid, UNTIL_RESUMED)
    wait_until(lambda: session.pref(PAUSED_UNTIL) is None, "the pause ended",
               seen=lambda: session.pref(PAUSED_UNTIL))
    wait_until(lambda: status.says(RESUMED, enabled=False), f'the status menu saying "{RESUMED}"',
               seen=lambda: sorted(status.items()))
    assert not action_enabled(session, "resumeNotices")

    # Alerts are back: the next new notice, in the background, is shown.
    window.focus_away()
    demo.add_to_feed(FEED_ESYA, 1)
    wait_count_shown(session, 4)
    wait_until(lambda: dunst.displayed() == 1, "dunst showing the alert once resumed",
               seen=dunst.displayed)
    assert [c.strings[2:4] for c in monitor.calls("Notify")] == [["Brevalo", "Yeni bildirim"]], \
        f"Notify calls; see {monitor.log_path}"
    assert shown_count(session)["Count"] == 4

