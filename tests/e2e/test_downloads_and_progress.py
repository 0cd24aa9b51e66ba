"""Downloads and page loads as the user sees them, signed in as a customer
from a saved session: a finished download is announced by a desktop
notification whose click shows the file in the file manager; a download that
breaks off is announced as failed, a cancelled one not at all; a page that
takes its time shows a thin progress bar under the toolbar until it has
loaded."""

from pathlib import Path

import harness
from harness import saved_customer_session, wait_until

FILE_MANAGER = Path(__file__).resolve().parent / "file_manager.py"


class FileManager:
    """tests/e2e/file_manager.py owning org.freedesktop.FileManager1 on the
    session bus; `shown_items()` lists the ShowItems calls it got."""

    def __init__(self, session):
        self.session = session
        session.spawn([harness.SYSTEM_PYTHON, str(FILE_MANAGER)],
                      log=session.out_path("file-manager.log"))
        session.wait_for_bus_name("org.freedesktop.FileManager1")

    def shown_items(self) -> list:
        answer = self.session.bus_call("org.freedesktop.FileManager1",
                                       "/com/brevalo/TestFileManager",
                                       "com.brevalo.TestFileManager", "ShownItems")
        return [(list(uris), startup) for uris, startup in answer[0]]


def on_tools_page(session, demo, keyring, launch, accessible=False):
    """The app on the demo's tools page, from a saved customer session:
    (app, main window)."""
    saved = saved_customer_session(session, demo, keyring, "esya", "e2e-installation-1")
    app = launch("run", accessible=accessible)
    app.wait_for_page(saved.workspace)
    session.wait_for_painted()
    window = session.main_window()
    session.click_in(window, 400, 560)  # the page gets the keyboard
    session.press(window, "a")
    app.wait_for_page(f"{demo.origin}/musteri-destek/araclar?service=esya")
    session.wait_for_painted()
    return app, window


def save_through_dialog(session, window, key, path: Path | None):
    """Presses `key` on the tools page and answers the save dialog: types
    `path`, or cancels with Escape when there is none."""

    def save_dialog():
        found = session.windows("^Kaydet$")
        return found[0] if found else None

    session.press(window, key)
    dialog = wait_until(save_dialog, 'the save dialog "Kaydet"')
    if path is None:
        session.press(dialog, "Escape")
    else:
        session.focus(dialog)
        session.xdotool("key", "--clearmodifiers", "ctrl+a")
        session.xdotool("type", "--delay", "20", str(path))
        session.xdotool("key", "--clearmodifiers", "Return")
    wait_until(lambda: not save_dialog(), "the save dialog closed")


def test_finished_download_notice_shows_the_file(session, demo, keyring, dunst, launch):
    files = FileManager(session)
    notify = harness.BusMonitor(
        session, "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
        name="notify")
    app, window = on_tools_page(session, demo, keyring, launch)
    target = session.root / "Downloads" / "rapor-kopya.pdf"
    target.parent.mkdir(parents=True)

    save_through_dialog(session, window, "3", target)
    wait_until(lambda: target.is_file() and target.read_bytes().startswith(b"%PDF"),
               f"the download written to {target}")
    sent = wait_until(lambda: notify.calls("Notify"), "a notification sent to the server",
                      seen=lambda: app.log_tail())
    assert "İndirme tamamlandı" in sent[-1].strings and "rapor-kopya.pdf" in sent[-1].strings, (
        f'expected the notice "İndirme tamamlandı" / "rapor-kopya.pdf", sent: {sent[-1].strings}')
    wait_until(lambda: dunst.displayed() > 0, "dunst showing the notice",
               seen=lambda: f"{dunst.displayed()} shown")
    session.screenshot("download-notification")

    assert dunst.click(0), "dunst could not click the notice"
    expected = [([target.as_uri()], "")]
    wait_until(lambda: files.shown_items() == expected,
               f"the file manager asked to show {expected}", seen=files.shown_items)


def test_failed_download_notice_and_none_for_a_cancelled_one(session, demo, keyring,
                                                              notification_server, launch):
    app, window = on_tools_page(session, demo, keyring, launch)
    target = session.root / "Downloads" / "kesik.pdf"
    target.parent.mkdir(parents=True)

    save_through_dialog(session, window, "3", None)  # cancelled: no notice
    save_through_dialog(session, window, "k", target)  # the connection drops mid-way

    def notices():
        return [(n.summary, n.body) for n in notification_server.shown()]

    wait_until(lambda: notices(), "a notice about the download", seen=notices)
    assert notices() == [("İndirme başarısız", "kesik.pdf")], (
        f'expected only "İndirme başarısız" / "kesik.pdf", shown: {notices()}')


def progress_bars_shown(app_pid: int) -> list | None:
    """The names of the app's progress bars on screen, read over AT-SPI;
    None when the app is not on the accessibility bus with a window at all
    (so "no bars" is never read off an app that is gone)."""
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    desktop = Atspi.get_desktop(0)
    found = []

    def walk(node, depth=0):
        if node is None or depth > 40:
            return
        try:
            role = node.get_role()
        except GLib.Error:
            # A page whose web process has ended (the hidden home view
            # gives its process up), still in this reader's cache.
            return
        if role == Atspi.Role.PROGRESS_BAR:
            states = node.get_state_set()
            if states.contains(Atspi.StateType.VISIBLE) and states.contains(
                    Atspi.StateType.SHOWING):
                found.append(node.get_name())
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)

    try:
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            if application is not None and application.get_process_id() == app_pid:
                if application.get_child_count() == 0:
                    return None  # on the bus, but no window (yet, or any more)
                walk(application)
                return found
    except GLib.Error as error:  # the tree changed while read
        return [f"unreadable: {error.message}"]
    return None


def test_progress_bar_while_a_page_loads(session, demo, keyring, launch):
    app, window = on_tools_page(session, demo, keyring, launch, accessible=True)

    def bars():
        assert app.alive(), "the app ended"
        return progress_bars_shown(app.pid)

    wait_until(lambda: bars() == [], "no progress bar once the tools page has loaded", seen=bars)

    # The slow page is held back until released: its load is under way for
    # as long as the test looks.
    slow = "/musteri-destek/yavas"
    demo.override(slow, hang=True)
    session.press(window, "y")
    demo.wait_for_request(slow)
    wait_until(lambda: bars() == ["Sayfa yükleniyor"],
               'the progress bar "Sayfa yükleniyor" shown while the page loads', seen=bars)
    session.screenshot("load-progress")

    demo.clear_overrides(slow)  # the page now comes, piece by piece
    app.wait_for_page(f"{demo.origin}{slow}")
    wait_until(lambda: bars() == [], "the progress bar hidden once the page has loaded",
               seen=bars)
    session.screenshot("loaded")
