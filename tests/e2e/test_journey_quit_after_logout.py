"""Quitting right after a logout: the user confirms "Çıkış yap" and the app is
told to end at once (SIGTERM, as a session ending or a service manager
sends it). The revoked session must reach the keyring before the app ends,
never the live one left behind, and the logout must reach the service: in
this run, or in the next one, which finds the revoked entry and sends it."""

import re
import signal

from harness import saved_customer_session, wait_until
from journey import MainWindow

RESUME = "/api/ios/session/resume"
LOGOUT = "/api/ios/session/logout"
INSTALLATION = "3C9A1F52-7E4B-4D08-9A61-2B5E8F0C4D17"
REVOKED = re.compile(r"_revoked_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")


def test_sigterm_right_after_a_logout_keeps_the_logout(session, demo, keyring, dunst, launch):
    saved = saved_customer_session(session, demo, keyring, "esya", INSTALLATION)
    demo.clear_requests()
    app = launch("run1")
    window = MainWindow.find(session)
    session.xdotool("mousemove", str(window.x + window.w // 2), str(window.y + window.h // 2))
    app.wait_for_page(saved.workspace)
    window.settle()

    main_windows = len(session.windows())
    # "Çıkış yap" is the rightmost toolbar button unless the notices button
    # shows beside it.
    window.click_toolbar(2 if len(window.toolbar_buttons()) >= 2 else 1)
    wait_until(lambda: len(session.windows()) > main_windows, "the logout alert",
               seen=session.windows)
    alert = [w for w in session.windows() if w != window.xid][-1]
    # The answer and the end of the program, one right after the other.
    session.press(alert, "Return")
    app.proc.send_signal(signal.SIGTERM)
    assert app.wait_exit(20) == 0, "the app should end cleanly on SIGTERM"

    entries = keyring.saved_sessions()
    assert "esya" not in entries, f"the logged-out session is still saved: {entries}"
    revoked = [v for k, v in entries.items() if REVOKED.fullmatch(k)]
    delivered = demo.token_revoked(saved.token)
    assert delivered or revoked == [{"token": saved.token, "workspace": saved.workspace,
                                     "service": "esya"}], \
        f"neither delivered nor kept as a revoked entry: {entries}"
    assert session.pref("selectedService") is None

    # The next start delivers what is left and resumes nothing.
    app = launch("run2")
    MainWindow.find(session)
    wait_until(lambda: demo.token_revoked(saved.token), "the logout delivered to the service",
               seen=lambda: [r["headers"].get("authorization") for r in demo.requests(LOGOUT)])
    wait_until(lambda: keyring.saved_sessions() == {}, "the revoked entry gone from the keyring",
               seen=keyring.saved_sessions)
    assert demo.count(RESUME) == 1, "only the first run's resume"
    how = app.quit()
    assert app.wait_exit(20) == 0, f"the app did not quit cleanly ({how})"
