"""A customer's first sign-in and the resumed start after it, on a Wayland
desktop with no X server at all: headless weston, GDK_BACKEND=wayland, no
DISPLAY, and no tray (no StatusNotifier watcher), as under many Wayland
sessions. Headless weston has no input seat, so the journey is driven over
the accessibility bus. Neither run may log a GTK or GLib critical."""

import re

import pytest

from harness import wait_until
from journey import act, wait_count_shown

EMAIL = "musteri@ornek.com"
PASSWORD = "demo1234"
FEED = "/api/desktop/customer-notifications?service=esya"
EXCHANGE = "/api/ios/session/exchange"
RESUME = "/api/ios/session/resume"

CRITICAL = re.compile(r"^.*-(CRITICAL|WARNING) \*\*.*$", re.M)
# What GTK says on a compositor with no input seat at all (headless weston
# has none): no keyboard or pointer to ask about. Only this test desktop
# lacks a seat; a real session always has one.
NO_SEAT = re.compile(r"Gdk-CRITICAL \*\*: [\d:.]+: gdk_(seat_get_(keyboard|pointer): assertion "
                     r"'GDK_IS_SEAT \(seat\)'|device_get_position_double: assertion "
                     r"'GDK_IS_DEVICE \(device\)') failed$")
# The web process asks the desktop portal for its settings; this desktop
# runs none.
NO_PORTAL = re.compile(r"Gdk-WARNING \*\*: [\d:.]+: Failed to read portal settings: .*"
                       r"org\.freedesktop\.portal\.Desktop")


def complaints(app) -> list[str]:
    return [m.group(0) for m in CRITICAL.finditer(app.log())
            if not NO_SEAT.search(m.group(0)) and not NO_PORTAL.search(m.group(0))]


@pytest.mark.wayland
def test_sign_in_and_resume_on_wayland(session, demo, keyring, notification_server, launch):
    assert "DISPLAY" not in session.env and session.env["GDK_BACKEND"] == "wayland"
    workspace = f"{demo.origin}/musteri-hesabim?service=esya"
    sign_in = f"{demo.origin}/musteri-giris?service=esya&app=ios"
    demo.set_feed(FEED, [{"id": f"w-{i}", "title": f"Sipariş {i}"} for i in (1, 2)],
                  customer=EMAIL)

    # Headless weston has no seat, so nothing can be typed: the service's
    # sign-in form comes with the e-mail and password filled in, and is
    # sent to the service's own sign-in as typed ones are.
    form = (f'<!doctype html><meta charset="utf-8"><title>Giriş</title>'
            f'<form method="post" action="{sign_in}">'
            f'<input name="email" type="email" value="{EMAIL}" aria-label="E-posta">'
            f'<input name="password" type="password" value="{PASSWORD}" aria-label="Şifre">'
            '<button type="submit">Giriş yap</button></form>')
    demo.override("/musteri-giris", method="GET", body=form, content_type="text/html",
                  times=1)

    # 1. The home page; its card, pressed, opens the service's sign-in page.
    app = launch("first", accessible=True)
    app.wait_for_home()
    wait_until(lambda: act(session, app.pid, "press", "Eşya Hizmetleri"),
               'the card "Eşya Hizmetleri" pressed', give_up=lambda: None if app.alive() else
               "the app exited")
    app.wait_for_page(sign_in)

    # 2. The web sign-in, sent as a screen reader's user does.
    wait_until(lambda: act(session, app.pid, "press", "Giriş yap"), '"Giriş yap" pressed')
    posted = f"email={EMAIL.replace('@', '%40')}&password={PASSWORD}"
    wait_until(lambda: any(r["method"] == "POST" and r["body"] == posted
                           for r in demo.requests("/musteri-giris")),
               "the e-mail and password posted to the sign-in page",
               seen=lambda: [(r["method"], r["body"]) for r in demo.requests("/musteri-giris")])
    app.wait_for_page(workspace, more_than=1)
    saved = keyring.saved_sessions()
    assert list(saved) == ["esya"] and saved["esya"]["workspace"] == workspace, saved
    token = saved["esya"]["token"]
    assert (demo.count(EXCHANGE), demo.count(RESUME)) == (1, 1)
    wait_count_shown(session, 2)
    how = app.quit()
    assert app.wait_exit(20) == 0, f"the app did not quit cleanly ({how})"
    assert not complaints(app), "the first run logged:\n" + "\n".join(complaints(app))

    # 3. The next start resumes the saved session, behind the hidden home view.
    demo.clear_requests()
    second = launch("second", accessible=True)
    second.wait_for_page(workspace)
    wait_count_shown(session, 2)
    resumes = demo.requests(RESUME)
    assert [r["headers"].get("authorization") for r in resumes] == [f"Bearer {token}"]
    assert demo.count(EXCHANGE) == 0
    # The hidden home view's page has loaded and its process ended.
    second.wait_for_home()
    how = second.quit()
    assert second.wait_exit(20) == 0, f"the app did not quit cleanly ({how})"
    assert not complaints(second), "the resumed run logged:\n" + "\n".join(complaints(second))
