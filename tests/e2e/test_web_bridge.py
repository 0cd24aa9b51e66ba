"""The app against the demo service, signed in as a customer from a saved
session: the front-page link is hidden on service pages, alert and confirm
show dialogs answered from the keyboard, an attachment asks where to save
(and saves nothing when cancelled), and a link with a target of its own opens
in the same window."""

import pytest

from harness import saved_customer_session, wait_until


def resumed_workspace(session, app, saved):
    """The app just started on a saved customer session opens its workspace;
    a click on an empty spot low in the page then gives the web view the
    keyboard. Returns the main window."""
    app.wait_for_page(saved.workspace)
    session.screenshot_once_painted("workspace")
    window = session.main_window()
    session.click_in(window, 400, 560)
    return window


@pytest.fixture
def on_tools_page(session, demo, keyring, launch):
    """The app on the demo's tools page, from a saved customer session:
    (app, main window, number of windows shown)."""
    saved = saved_customer_session(session, demo, keyring, "esya", "e2e-installation-1")
    app = launch("run")
    window = resumed_workspace(session, app, saved)
    shown = len(session.windows())
    session.press(window, "a")
    app.wait_for_page(f"{demo.origin}/musteri-destek/araclar?service=esya")
    session.wait_for_painted()
    return app, window, shown


def test_web_bridge(session, demo, on_tools_page):
    app, window, main_windows = on_tools_page

    def reported(query):
        wait_until(lambda: query in demo.reports(), f"the page reporting {query}",
                   seen=demo.reports)

    def dialog_shown():
        wait_until(lambda: len(session.windows()) > main_windows, "a dialog",
                   seen=session.windows)
        return [w for w in session.windows() if w != window][-1]

    def dialog_gone(what):
        wait_until(lambda: len(session.windows()) <= main_windows, f"{what} closed",
                   seen=session.windows)

    reported("home=none")  # the front-page link is hidden on a service page

    # alert: a dialog appears and Return closes it.
    session.press(window, "1")
    dialog = dialog_shown()
    session.screenshot("alert")
    session.press(dialog, "Return")
    dialog_gone("the alert")

    # confirm: Return answers true, Escape false.
    for key, answer in [("Return", "true"), ("Escape", "false")]:
        session.press(window, "2")
        session.press(dialog_shown(), key)
        reported(f"confirm={answer}")
        dialog_gone("the confirm dialog")

    # An attachment asks where to save: a typed path gets the bytes; Escape
    # saves nothing.
    saved_to = session.root / "saved" / "rapor-kopya.pdf"
    saved_to.parent.mkdir(parents=True)
    expected = demo.opener().open(f"{demo.origin}/indir/rapor.pdf", timeout=20).read()

    def save_dialog():
        found = session.windows("^Kaydet$")
        return found[0] if found else None

    session.press(window, "3")
    dialog = wait_until(save_dialog, 'the save dialog "Kaydet"')
    session.screenshot("save")
    session.focus(dialog)
    session.xdotool("key", "--clearmodifiers", "ctrl+a")
    session.xdotool("type", "--delay", "20", str(saved_to))
    session.xdotool("key", "--clearmodifiers", "Return")
    wait_until(lambda: saved_to.is_file() and saved_to.read_bytes() == expected,
               f"the download saved to {saved_to}")
    try:
        wait_until(lambda: not save_dialog(), "the save dialog closed")
    except AssertionError:
        pass  # the next press finds the dialog either way

    def downloads():
        return sorted(str(p) for d in (session.home, saved_to.parent) for p in d.rglob("rapor*"))

    before = downloads()
    session.press(window, "3")
    session.press(wait_until(save_dialog, "the save dialog again"), "Escape")
    wait_until(lambda: not save_dialog(), "Escape closing the save dialog")
    assert downloads() == before, "a cancelled save should write nothing"

    # A link with target=_blank opens in the same window.
    session.press(window, "4")
    app.wait_for_page(f"{demo.origin}/musteri-hesabim/siparisler")
    assert len(session.windows()) == main_windows, "no second window should open"
    session.screenshot("end")
