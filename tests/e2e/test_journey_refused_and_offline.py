"""Two journeys of a customer with a saved session.

Refused account: the account was switched off on the service, so the resume
at launch is refused; the status panel says so and offers "Tekrar dene".
Once the account is on again, the button resumes the session (behind the
panel "Hesabınız doğrulanıyor…") and the workspace loads.

Offline logout: with the service unreachable, "Çıkış yap" in the toolbar
(confirmed in its alert; "Vazgeç" changes nothing) logs out locally at once:
the home page shows and the keyring keeps only a revoked entry. When the
service is back, the next activation of the app delivers the logout and the
entry leaves the keyring."""

import json
import re

from harness import saved_customer_session, wait_until
from journey import MainWindow, wait_count_shown

EMAIL = "musteri@ornek.com"
INSTALLATION = "4D1C7E0A-2B5F-4C8E-9A31-6F0B2D7E5C19"
RESUME = "/api/ios/session/resume"
LOGOUT = "/api/ios/session/logout"
REVOKED = re.compile(r"_revoked_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")


def test_refused_account_then_offline_logout(session, demo, keyring, dunst, launch):
    # A saved esya session of a customer whose account is then switched off.
    saved = saved_customer_session(session, demo, keyring, "esya", INSTALLATION, EMAIL)
    token, workspace = saved.token, saved.workspace
    demo.set_account(EMAIL, False)
    demo.set_feed("/api/desktop/customer-notifications?service=esya", [
        {"id": "r-1", "title": "Sipariş", "body": "Hazır", "created": "2026-01-01T10:00:00Z"},
        {"id": "r-2", "title": "Sipariş", "body": "Yolda", "created": "2026-01-02T10:00:00Z"}])
    demo.clear_requests()

    def saved_token():
        return keyring.saved_sessions().get("esya", {}).get("token", "")

    # Refused: the message with "Tekrar dene". The refusal comes back before
    # the window has even taken the focus; that focus, arriving afterwards,
    # is still the launch's own activation and must not send the resume a
    # second time.
    app = launch("run")
    demo.wait_for_request(RESUME)
    window = MainWindow.find(session)
    session.xdotool("mousemove", str(window.x + window.w // 2), str(window.y + window.h // 2))
    window.settle()
    try:
        wait_until(lambda: str(session.pref("diagnostic_resume", "status")) in ("401", "403"),
                   "the resume refused (401 or 403)",
                   seen=lambda: session.pref("diagnostic_resume"))
        window.wait_for_panel(with_button=True)
    finally:
        session.screenshot("refused-panel")
    assert saved_token() == token, "the saved session should stay in the keyring"
    assert app.page_loads(workspace) == 0, "no workspace should load"
    assert demo.count(RESUME) == 1, "one resume at launch"

    # The account is switched on again; "Tekrar dene" resumes. The service
    # holds that answer for a moment so that the panel in between can be seen.
    demo.set_account(EMAIL, True)
    demo.override(RESUME, method="POST", hang=True, times=1)
    before = demo.count(RESUME)
    window.click_panel_button()
    try:
        wait_until(lambda: demo.count(RESUME) == before + 1, "one resume from \"Tekrar dene\"",
                   seen=lambda: demo.count(RESUME))
        window.wait_for_panel(with_button=False)
    finally:
        session.screenshot("retrying")
    demo.clear_overrides(RESUME)
    app.wait_for_page(workspace)
    session.wait_for_painted()
    # The feed's answer puts the notices button beside "Çıkış yap".
    wait_count_shown(session, 2)
    wait_until(lambda: len(window.toolbar_buttons()) == 2,
               'the notices button beside "Çıkış yap"', seen=window.toolbar_buttons)
    assert demo.count(RESUME) == before + 1, "no further resume once the workspace is open"
    session.screenshot("refused-end")

    # Offline logout.
    demo.stop()
    # "Çıkış yap" is the button left of the notices button.
    assert len(window.toolbar_buttons()) == 2, \
        f"the notices button and \"Çıkış yap\": {window.toolbar_buttons()}"
    logout_index = 2
    main_windows = len(session.windows())

    def alert_shown():
        wait_until(lambda: len(session.windows()) > main_windows, "the logout alert",
                   seen=session.windows)

    def answer_alert(key):
        # Focuses the alert, presses the key and, once the alert has gone,
        # gives the focus back to the main window, as a window manager does
        # with the parent of a closed dialog.
        alert = [w for w in session.windows() if w != window.xid][-1]
        session.press(alert, key)
        wait_until(lambda: len(session.windows()) <= main_windows, "the alert gone",
                   seen=session.windows)
        window.focus_back()

    window.click_toolbar(logout_index)
    alert_shown()
    session.screenshot("logout-confirm")
    answer_alert("Escape")  # "Vazgeç" keeps the session
    assert saved_token() == token and session.pref("selectedService") == "esya"

    window.click_toolbar(logout_index)
    alert_shown()
    answer_alert("Return")

    def revoked_only():
        entries = keyring.saved_sessions()
        if len(entries) != 1:
            return False
        key, value = next(iter(entries.items()))
        return bool(REVOKED.fullmatch(key)) and value.get("token") == token \
            and value.get("service") == "esya"

    wait_until(revoked_only, "only _revoked_<UUID> with the token and its service in the keyring",
               seen=keyring.saved_sessions)
    try:
        wait_until(window.home_shown, "the local home page")
        wait_until(lambda: len(window.toolbar_buttons()) == 1, "the notices button gone",
                   seen=window.toolbar_buttons)
    finally:
        session.screenshot("logout-home")
    assert session.pref("selectedService") is None, "selectedService should be removed"
    # The user turns to another program while the service is unreachable.
    window.focus_away()

    # The service is back: the next activation delivers the logout.
    demo.start()
    demo.clear_requests()
    assert not demo.token_revoked(token) and demo.count(LOGOUT) == 0, \
        "offline: the service should not have heard of the logout yet"
    window.focus_back()

    def logout_delivered():
        return any(r["method"] == "POST" and r["headers"].get("authorization") == f"Bearer {token}"
                   and "cookie" not in r["headers"] and r["headers"].get("origin") == demo.origin
                   and json.loads(r["body"]) == {"installation_id": INSTALLATION,
                                                 "service": "esya"}
                   for r in demo.requests(LOGOUT))

    wait_until(logout_delivered, f"POST {LOGOUT} with the revoked token as bearer",
               seen=lambda: [(r["headers"], r["body"]) for r in demo.requests(LOGOUT)])
    wait_until(lambda: keyring.saved_sessions() == {}, "the revocation gone from the keyring",
               seen=keyring.saved_sessions)
    assert demo.token_revoked(token), "the service should list the token as revoked"
    assert demo.count(RESUME) == 0, "no resume after the logout"
    assert window.home_shown(), "the home page should stay"
    session.screenshot("logout-end")
