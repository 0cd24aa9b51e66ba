"""A customer's first sign-in, driven like a person would, from an empty
keyring and no preferences: the local home page offers the services; a click
on "Eşya Hizmetleri" opens the service's sign-in page; the typed e-mail and
password sign in on the web; the app exchanges that web sign-in for a saved
session (keyring), resumes it with the customer cookie, loads the workspace,
polls its notices and shows their number in the toolbar. At the next start
the saved session is resumed directly - once, behind the panel
"Hesabınız doğrulanıyor…", which the demo makes visible by holding the
answer."""

import json

from harness import wait_until
from journey import CONTENT_TOP, MainWindow, wait_count_shown

EMAIL = "musteri@ornek.com"
PASSWORD = "demo1234"
FEED_PATH = "/api/desktop/customer-notifications"
FEED = f"{FEED_PATH}?service=esya"
EXCHANGE = "/api/ios/session/exchange"
RESUME = "/api/ios/session/resume"


def cookies(request):
    """The cookies a logged request carried, as "name=value" strings."""
    return (request["headers"].get("cookie") or "").split("; ")


def test_first_sign_in_then_resume_at_next_start(session, demo, keyring, dunst, launch):
    workspace = f"{demo.origin}/musteri-hesabim?service=esya"
    sign_in = f"{demo.origin}/musteri-giris?service=esya&app=ios"

    assert keyring.saved_sessions() == {}, "not a first start: the keyring holds a session"
    assert not session.prefs_file.exists(), "not a first start: there are preferences"

    # Three pending notices for the customer's "esya" feed.
    demo.set_feed(FEED, [{"id": f"e2e-{i}", "title": f"Sipariş {i}", "body": "Hazır",
                          "created": f"2026-01-0{i}T10:00:00Z"} for i in (1, 2, 3)],
                  customer=EMAIL)
    held = [len(f["items"]) for f in demo.feeds()
            if f["feed"] == FEED and f.get("customer") == EMAIL]
    assert held[:1] == [3], "the demo's esya feed should hold 3 notices for the customer"
    notices = 3

    # 1. The local home page: the service choice.
    app = launch("first")
    app.wait_for_home()
    window = MainWindow.find(session)
    try:
        wait_until(window.home_shown, "the service cards on screen")
    finally:
        session.screenshot("1-home")
    window.click_first_customer_card()
    app.wait_for_page(sign_in)  # a click on "Eşya Hizmetleri" opens its sign-in page
    assert session.pref("selectedService") == "esya", "the choice is remembered"

    # 2. Signing in on the service's own page. A click on the page's header
    # makes the page take the keyboard; the form's fields are the first
    # controls after it.
    session.screenshot_once_painted("2-painted")
    session.xdotool("mousemove", str(window.x + window.w // 2),
                    str(window.y + CONTENT_TOP + 20), "click", "1")
    session.xdotool("key", "--clearmodifiers", "Tab")
    session.xdotool("type", "--delay", "15", EMAIL)
    session.xdotool("key", "--clearmodifiers", "Tab")
    session.xdotool("type", "--delay", "15", PASSWORD)
    session.screenshot("2-sign-in")
    session.xdotool("key", "--clearmodifiers", "Return")
    posted = f"email={EMAIL.replace('@', '%40')}&password={PASSWORD}"
    wait_until(lambda: any(r["method"] == "POST" and r["body"] == posted
                           for r in demo.requests("/musteri-giris")),
               "the typed e-mail and password posted to the sign-in page",
               seen=lambda: [(r["method"], r["body"]) for r in demo.requests("/musteri-giris")])

    # 3.-4. Exchange, saved session, resume, customer cookie. The web sign-in
    # lands on the workspace (exchange), the resume loads it again.
    app.wait_for_page(workspace, more_than=1)
    installation = session.pref("installationID")
    assert installation, "no installation id in the preferences"
    exchanges = demo.requests(EXCHANGE)
    assert len(exchanges) == 1, f"exchange requests: {exchanges}"
    exchange = exchanges[0]
    assert exchange["method"] == "POST"
    assert any(c.startswith("brevalo_session=") for c in cookies(exchange)), \
        "the exchange did not carry the web sign-in cookie"
    assert exchange["headers"].get("origin") == demo.origin
    assert "authorization" not in exchange["headers"]
    assert json.loads(exchange["body"]) == {"installation_id": installation, "service": "esya",
                                            "workspace": workspace}

    saved = keyring.saved_sessions()
    assert list(saved) == ["esya"] and sorted(saved["esya"]) == ["token", "workspace"], saved
    assert saved["esya"]["workspace"] == workspace
    token = saved["esya"]["token"]
    assert token, "the saved token is empty"
    assert any(t["token"] == token and t["service"] == "esya"
               and t["installation_id"] == installation and t["account"].endswith(EMAIL)
               and not t["revoked"] for t in demo.tokens()), \
        f"the saved token is not an active esya token of this installation: {demo.tokens()}"

    # The session request right after the exchange is the resume, in the
    # bearer form. (The tick may poll the feed in between: the page set its
    # feed when it finished loading.)
    sessions = [r for r in demo.requests() if r["path"].startswith("/api/ios/session/")]
    at = [r["path"] for r in sessions].index(EXCHANGE)
    after = sessions[at + 1] if at + 1 < len(sessions) else {}
    assert after.get("path") == RESUME and after["method"] == "POST", \
        f"the session request after the exchange: {after}"
    assert after["headers"].get("authorization") == f"Bearer {token}"
    assert after["headers"].get("origin") == demo.origin
    assert "cookie" not in after["headers"]
    assert json.loads(after["body"]) == {"installation_id": installation, "service": "esya"}

    customer_cookie = f"kestrin_customer={token}"
    assert any(customer_cookie in cookies(r) for r in demo.requests("/musteri-hesabim")), \
        "no workspace request carried kestrin_customer=<token>"
    flags = session.pref("diagnostic_customer_cookie") or {}
    assert (flags.get("http_only"), flags.get("secure")) == (True, True), \
        f"the customer cookie's flags: {flags}"

    # 5. Notices polled and counted; push registration tried.
    wait_until(lambda: any(r["method"] == "GET" and r["query"] == "service=esya"
                           and customer_cookie in cookies(r) for r in demo.requests(FEED_PATH)),
               "the workspace's feed polled with the customer cookie",
               seen=lambda: demo.requests(FEED_PATH)[-3:])
    wait_count_shown(session, notices)
    wait_until(lambda: session.pref("diagnostic_notification_count", "count") == notices,
               f"{notices} notices recorded",
               seen=lambda: session.pref("diagnostic_notification_count"))
    wait_until(lambda: len(window.toolbar_buttons()) == 2,
               'the notices button beside "Çıkış yap"', seen=window.toolbar_buttons)
    session.screenshot("5-workspace")
    assert session.pref("diagnostic_notification_permission", "granted") is True
    assert session.pref("diagnostic_apns_failed", "error"), \
        f"push registration: {session.pref('diagnostic_apns_failed')}"
    assert any(line.startswith("APNs: ") for line in app.log().splitlines()), \
        "the push registration's failure is not in the log"
    assert demo.count("/api/ios/push/devices") == 0, \
        "a push binding was sent without a device token"
    # 6. Still exactly one exchange and one resume while the workspace is in use.
    assert (demo.count(EXCHANGE), demo.count(RESUME)) == (1, 1)
    assert session.pref("selectedService") == "esya"

    # 7. The next start resumes the saved session directly.
    how = app.quit()
    assert app.wait_exit(20) == 0, f"the app did not quit cleanly ({how})"
    demo.clear_requests()
    # The service holds the next resume answer until released.
    demo.override(RESUME, method="POST", hang=True, times=1)
    second = launch("second")
    wait_until(lambda: demo.count(RESUME) == 1, "one resume request, held",
               seen=lambda: demo.count(RESUME))
    window = MainWindow.find(session)
    try:
        # While the resume is unanswered the status panel shows its message
        # and no button.
        window.wait_for_panel(with_button=False)
    finally:
        session.screenshot("7-verifying")
    assert second.page_loads(workspace) == 0, \
        "the workspace loaded before the resume was answered"
    demo.clear_overrides(RESUME)
    second.wait_for_page(workspace)
    session.wait_for_painted()
    # Two feed polls after the load: the launch, its activation and the load are over.
    wait_until(lambda: demo.count(FEED_PATH) >= 2, "two feed polls after the relaunch",
               seen=lambda: demo.count(FEED_PATH))
    resumes = demo.requests(RESUME)
    assert [r["headers"].get("authorization") for r in resumes] == [f"Bearer {token}"]
    assert demo.count(EXCHANGE) == 0
    assert keyring.saved_sessions().get("esya", {}).get("token") == token, \
        "the keyring changed"
    # The resumed start shows the feed's count again, with its button.
    wait_count_shown(session, notices)
    wait_until(lambda: len(window.toolbar_buttons()) == 2,
               'the notices button beside "Çıkış yap" after the resumed start',
               seen=window.toolbar_buttons)
    session.screenshot("end")
