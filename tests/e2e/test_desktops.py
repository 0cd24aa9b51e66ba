"""The app on desktops unlike the usual test desktop: one with no tray (no
StatusNotifier watcher) that gets one later, small screens, and the size the
user gives the window kept from one launch to the next."""

import re

import pytest
from gi.repository import GLib

import harness
from harness import APP_ID, SYSTEM_PYTHON, wait_until
from journey import MainWindow, saved_esya_with_one_notice, wait_count_shown

ITEM_PATH = "/org/ayatana/NotificationItem/" + re.sub(r"[^A-Za-z0-9]", "_", APP_ID)


def status_item(session) -> dict | None:
    """The properties of the app's status item as a tray reads them; None
    while the app has none on the bus."""
    try:
        return session.bus_call(APP_ID, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                                GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]
    except GLib.Error:
        return None


def texts(item: dict | None) -> tuple | None:
    """What the item shows of the count: its label, title and description."""
    if item is None:
        return None
    return item.get("XAyatanaLabel"), item.get("Title"), item.get("IconAccessibleDesc")


def test_status_item_only_while_a_tray_is_there(session, demo, keyring, launch):
    saved_esya_with_one_notice(session, demo, keyring, "e2e-installation-no-tray")
    app = launch()
    # The count reaches the desktop as it does with a tray.
    wait_count_shown(session, 1)
    assert status_item(session) is None, "a status item with no tray to show it"
    shown = (" 1", "Brevalo · 1 bekleyen işlem", "Brevalo, 1 bekleyen işlem")

    # A tray appears: the item registers with it, with the count it missed.
    watcher = harness.StatusWatcher(session).start()
    wait_until(lambda: watcher.items(), "the status item registered with the new watcher",
               seen=watcher.lines)
    assert watcher.items()[0][1] == ITEM_PATH
    wait_until(lambda: texts(status_item(session)) == shown, f"the status item showing {shown}",
               seen=lambda: texts(status_item(session)))

    # The tray goes: so does the item; it comes back with the next one.
    watcher.stop()
    wait_until(lambda: status_item(session) is None, "the status item gone with the tray",
               seen=lambda: texts(status_item(session)))
    watcher = harness.StatusWatcher(session).start()
    wait_until(lambda: texts(status_item(session)) == shown,
               f"the status item back with {shown}", seen=lambda: texts(status_item(session)))
    assert app.alive()
    assert not re.search(r"CRITICAL|WARNING", app.log()), app.log_tail()


# The toolbar's buttons with their places on the screen, read over AT-SPI
# in a child process (libatspi binds to the first accessibility bus it meets).
_BUTTONS = r'''
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid = int(sys.argv[1])
skipped = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED, Atspi.Role.INTERNAL_FRAME}

def walk(node, depth):
    if node is None or depth > 30 or node.get_role() in skipped:
        return
    if not node.get_state_set().contains(Atspi.StateType.SHOWING):
        return
    if node.get_role() == Atspi.Role.PUSH_BUTTON:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        print(f"{node.get_name()}\t{box.x}\t{box.y}\t{box.width}\t{box.height}")
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), depth + 1)

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        for j in range(app.get_child_count()):
            walk(app.get_child_at_index(j), 1)
'''


def buttons(session, pid: int) -> dict[str, tuple[int, int, int, int]]:
    """Each button on screen: name -> (x, y, width, height) on the screen."""
    done = session.run([SYSTEM_PYTHON, "-c", _BUTTONS, str(pid)], timeout=20)
    found = {}
    for line in done.stdout.decode().splitlines():
        name, *box = line.split("\t")
        found[name] = tuple(int(v) for v in box)
    return found


def window_size(session) -> tuple[int, int]:
    window = MainWindow.find(session)
    return window.w, window.h


@pytest.mark.parametrize("screen", [
    pytest.param("1280x800", marks=pytest.mark.screen("1280x800")),
    pytest.param("1024x700", marks=pytest.mark.screen("1024x700")),
])
def test_the_window_fits_the_screen_and_keeps_its_size(session, demo, keyring, launch, screen):
    width, height = (int(v) for v in screen.split("x"))
    saved = saved_esya_with_one_notice(session, demo, keyring, "e2e-installation-screen")
    app = launch("first", accessible=True)
    app.wait_for_page(saved.workspace)

    # The toolbar's right end, "Bildirimler (1)" in the workspace, is wholly
    # on the screen, and so is the button before it.
    def toolbar_end():
        found = buttons(session, app.pid)
        notices = next((box for name, box in found.items()
                        if name.startswith("Bildirimler") and box[2] > 0), None)
        return (found.get("Çıkış yap"), notices) if notices else None

    for x, y, w, h in wait_until(toolbar_end, 'the button "Bildirimler" on screen',
                                 seen=lambda: buttons(session, app.pid)):
        assert 0 <= x and x + w <= width and 0 <= y and y + h <= height, \
            f"a toolbar button at {(x, y, w, h)} on a {screen} screen"
    first = window_size(session)
    assert first[0] <= width and first[1] <= height, f"window {first} on a {screen} screen"

    # The user makes it smaller; the next launch opens at that size.
    wanted = (max(first[0] - 60, 850), max(first[1] - 40, 650))
    window = MainWindow.find(session)
    session.xdotool("windowsize", window.xid, str(wanted[0]), str(wanted[1]))
    wait_until(lambda: window_size(session) == wanted, f"the window resized to {wanted}",
               seen=lambda: window_size(session))
    how = app.quit()
    assert app.wait_exit(20) == 0, f"the app did not quit cleanly ({how})"
    assert session.pref("mainWindow") == {"width": wanted[0], "height": wanted[1],
                                          "maximized": False}
    launch("second").wait_for_page(saved.workspace)
    assert window_size(session) == wanted
