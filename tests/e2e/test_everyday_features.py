"""What a user of the window reaches for all day, driven from the keyboard
as a user does (xdotool) and read over the accessibility bus and on screen:

- Ctrl+F opens the find bar over the home page; typing finds the matches
  and the bar says where it is ("1 / N"), Enter, F3 and Ctrl+G move on,
  Shift+Enter and Ctrl+Shift+G move back, text that is not on the page
  says "Bulunamadı", Escape closes the bar.
- Ctrl++ zooms the home page and the level is kept in the preferences
  file; Ctrl+0 brings it back to its own size and forgets it.
- Ctrl+? shows the keyboard shortcuts window, which Escape closes.
- With GTK's dark setting on, the window and the home page are drawn dark
  (and without it, light); a settings portal switching to dark while the app
  runs turns it dark.

Screenshots of each go to the output directory.
"""

from __future__ import annotations

import hashlib
import re
import signal
import sys
from pathlib import Path

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from harness import wait_until  # noqa: E402

ONE_DESKTOP = True

START = 60
PLACE = re.compile(r"^(\d+) / (\d+)$")


def app_root(pid: int):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def texts(accessible, depth: int = 0):
    """The names of the showing accessibles of the app's own widgets (not
    of the pages)."""
    if accessible is None or depth > 40:
        return
    try:
        role = accessible.get_role()
        name = accessible.get_name() or ""
        showing = accessible.get_state_set().contains(Atspi.StateType.SHOWING)
        count = accessible.get_child_count()
    except GLib.Error:
        return
    if showing and name:
        yield name
    if role in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED):
        return
    for i in range(count):
        try:
            yield from texts(accessible.get_child_at_index(i), depth + 1)
        except GLib.Error:
            continue


def find_place(pid: int) -> str | None:
    """What the find bar says: "3 / 12", "Bulunamadı", or None when it
    shows neither."""
    for name in texts(app_root(pid)):
        if PLACE.match(name) or name == "Bulunamadı":
            return name
    return None


def brightness(session, geometry: str) -> float:
    """The mean brightness (0 to 1) of that area of the screen."""
    grab = session.run(["import", "-display", session.env["DISPLAY"], "-window", "root",
                        "-crop", geometry, "+repage", "-colorspace", "Gray",
                        "-format", "%[fx:mean]", "info:"], timeout=30)
    return float(grab.stdout.decode().strip() or "nan")


def screen_digest(session) -> bytes:
    """What the screen shows, as a digest to compare."""
    grab = session.run(["import", "-display", session.env["DISPLAY"], "-window", "root",
                        "rgb:-"], timeout=30)
    return hashlib.sha1(grab.stdout).digest()


def keys(session, window: str, *names: str) -> None:
    session.focus(window)
    for name in names:
        session.xdotool("key", "--clearmodifiers", name)


def test_find_zoom_and_shortcuts_from_the_keyboard(session, paths, launch):
    app = launch("app", accessible=True)
    app.wait_for_home(START)
    session.wait_for_painted()
    window = session.main_window()
    # Without a dark setting the page is light (what the dark test measures
    # against).
    assert brightness(session, "1280x300+0+350") > 0.6

    # --- find in the page
    keys(session, window, "ctrl+f")
    session.xdotool("type", "--delay", "20", "hizmet")

    # The matches a reader of the page counts (the bar counts while the
    # text is typed, so a count on the way is no answer).
    body = (paths.resources / "home.html").read_text().split("<body", 1)[1]
    total = len(re.findall("hizmet", re.sub(r"<[^>]+>", " ", body), re.I))
    assert total >= 2
    wait_until(lambda: find_place(app.pid) == f"1 / {total}", f'the find bar saying "1 / {total}"',
               seen=lambda: find_place(app.pid))
    session.xdotool("key", "Return")
    wait_until(lambda: find_place(app.pid) == f"2 / {total}", f'"2 / {total}" after Enter',
               seen=lambda: find_place(app.pid))
    session.screenshot("find")
    session.xdotool("key", "shift+Return")
    wait_until(lambda: find_place(app.pid) == f"1 / {total}", "back to the first match",
               seen=lambda: find_place(app.pid))
    session.xdotool("key", "F3")
    wait_until(lambda: find_place(app.pid) == f"2 / {total}", '"F3" to the next match',
               seen=lambda: find_place(app.pid))
    session.xdotool("key", "ctrl+shift+g")
    wait_until(lambda: find_place(app.pid) == f"1 / {total}", '"Ctrl+Shift+G" back again',
               seen=lambda: find_place(app.pid))
    session.xdotool("key", "ctrl+g")
    wait_until(lambda: find_place(app.pid) == f"2 / {total}", '"Ctrl+G" to the next match',
               seen=lambda: find_place(app.pid))
    session.xdotool("key", "ctrl+a")
    session.xdotool("type", "--delay", "20", "qqxqq")
    wait_until(lambda: find_place(app.pid) == "Bulunamadı", '"Bulunamadı"',
               seen=lambda: find_place(app.pid))
    session.xdotool("key", "Escape")
    wait_until(lambda: find_place(app.pid) is None, "the find bar closed",
               seen=lambda: find_place(app.pid))

    # --- zoom, remembered for the local pages
    before = screen_digest(session)
    keys(session, window, "ctrl+plus")
    wait_until(lambda: session.pref("homeZoom") == 110, "the home page at 110 %",
               seen=lambda: session.pref("homeZoom"))
    keys(session, window, "ctrl+plus")
    wait_until(lambda: session.pref("homeZoom") == 125, "the home page at 125 %",
               seen=lambda: session.pref("homeZoom"))
    wait_until(lambda: screen_digest(session) != before, "the page drawn larger")
    session.screenshot("zoomed")
    keys(session, window, "ctrl+0")
    wait_until(lambda: (session.prefs() or {}).get("homeZoom", 100) == 100,
               "the home page at its own size again", seen=lambda: session.pref("homeZoom"))

    # --- the shortcuts window
    keys(session, window, "ctrl+question")
    wait_until(lambda: session.window_exists("Klavye Kısayolları"),
               'a window "Klavye Kısayolları"', seen=lambda: session.windows(""))
    shortcuts = [name for name in texts(app_root(app.pid))]
    for listed in ("Sayfada Bul", "Yakınlaştır", "Gerçek Boyut", "Brevalo’dan Çık"):
        assert listed in shortcuts, f"{listed!r} not in the shortcuts window: {shortcuts}"
    session.screenshot("shortcuts")
    session.press(session.windows("^Klavye Kısayolları$")[0], "Escape")
    wait_until(lambda: not session.window_exists("Klavye Kısayolları"),
               "the shortcuts window closed", seen=lambda: session.windows(""))


def test_home_page_is_dark_with_the_desktops_dark_setting(request, session, launch):
    gtk = session.config_home / "gtk-3.0"
    gtk.mkdir(parents=True, exist_ok=True)
    settings = gtk / "settings.ini"
    settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    # The tests of this module share one desktop: the next starts light.
    request.addfinalizer(lambda: settings.unlink(missing_ok=True))
    app = launch("app")
    app.wait_for_home(START)
    session.wait_for_painted()
    # The page below the toolbar, and the toolbar itself.
    wait_until(lambda: brightness(session, "1280x300+0+350") < 0.35, "a dark home page",
               seen=lambda: brightness(session, "1280x300+0+350"))
    assert brightness(session, "1280x60+0+20") < 0.5, "the toolbar is not dark"
    session.screenshot("dark-home")


def test_dark_style_follows_the_settings_portal_while_running(request, session, launch):
    """The desktop settings portal says light, then the user switches the
    desktop to dark: the running app's page turns dark."""
    portal = session.spawn([sys.executable, str(Path(__file__).with_name("settings_portal.py")),
                            "2"], log=session.out_path("portal.log"))
    request.addfinalizer(lambda: (portal.terminate(), portal.wait(10)))
    session.wait_for_bus_name("org.freedesktop.portal.Desktop")
    app = launch("app")
    app.wait_for_home(START)
    session.wait_for_painted()
    assert brightness(session, "1280x300+0+350") > 0.6, "light while the portal says light"
    portal.send_signal(signal.SIGUSR1)
    wait_until(lambda: brightness(session, "1280x300+0+350") < 0.35,
               "the page dark once the portal says dark",
               seen=lambda: brightness(session, "1280x300+0+350"))
    assert brightness(session, "1280x60+0+20") < 0.5, "the toolbar is not dark"
    session.screenshot("dark-after-change")
