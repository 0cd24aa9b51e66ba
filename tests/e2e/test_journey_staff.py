"""The staff road, driven like a person at the keyboard and mouse: with an
empty keyring the home page shows; a click on "Paket Servis" opens the local
sign-in page; business 42 lists only the delivery staff (the restaurant roles
the service also answers with are left out); a wrong password shows the
service's message; the delivery manager signs in with the right one, the
one-time link opens the delivery workspace, the web sign-in is exchanged for
a saved session, which is resumed with its bearer token and no customer
cookie; the delivery feed is then polled and its count shows on the toolbar
and follows the feed."""

import json

from harness import wait_until
from journey import region, wait_count_shown, wait_for_change

FEED = "/api/delivery/notifications/manager/42"
EXCHANGE = "/api/ios/session/exchange"
RESUME = "/api/ios/session/resume"
# Screen areas of the sign-in page: the second step (placeholder, then the
# list) and the strip above both steps where the page's message appears.
STEP2 = "430x300+620+340"
MESSAGE = "820x60+230+280"


def set_feed(demo, count):
    """The delivery manager's feed holds `count` pending items."""
    demo.set_feed(FEED, [{"id": 100 + i, "title": f"Sipariş {i}", "body": "Yeni paket",
                          "created": "2026-01-01T00:00:00Z"} for i in range(count)])


def test_delivery_manager_signs_in_and_follows_the_feed(session, demo, keyring, launch):
    workspace = f"{demo.origin}/paket/isletme/42/siparisler"

    def key(*keys):  # keys for the page that has the focus
        session.xdotool("key", "--clearmodifiers", "--delay", "60", *keys)

    def type_text(text):
        session.xdotool("type", "--delay", "40", text)

    def wait_requests(path, at_least=1):
        return wait_until(lambda: demo.count(path) >= at_least,
                          f"{at_least} request(s) to {path}", seen=lambda: demo.count(path))

    assert keyring.item() == "", "the keyring is not empty"
    set_feed(demo, 5)

    # Home page: choose "Paket Servis" with the mouse.
    app = launch("run")
    app.wait_for_home()
    session.wait_for_painted()
    session.screenshot("home")
    # The "Paket Servis" card: right column of the first row of cards.
    session.click_in(session.main_window(), 900, 390)
    app.wait_for_log(r"page finished: file:///.*/login\.html")
    session.wait_for_painted()
    assert session.pref("selectedService") == "paket", "the choice is kept in the preferences"

    # Business 42: only the delivery staff are offered. The business number
    # field has the focus when the page opens.
    type_text("42")
    before = region(session, STEP2)
    key("Return")
    wait_requests("/api/auth/users")
    lookup = demo.requests("/api/auth/users")[0]
    assert (lookup["method"], lookup["query"]) == ("GET", "customer_id=42")
    assert "origin" not in lookup["headers"] and "cookie" not in lookup["headers"], \
        "the user lookup must go without cookies or Origin"
    # The service answers with the restaurant roles as well: leaving them out
    # is the app's doing.
    roles = {u["role"] for u in demo.request("/api/auth/users?customer_id=42").json()["users"]}
    assert any("kitchen" in r for r in roles), \
        f"the service no longer lists other roles for business 42: {roles}"

    # The list is read back through the keyboard: the first entry has the
    # focus, Down chooses the next one, Up the one before. A login with a
    # wrong password after Down, then the real one after Up, show which users
    # those were: the delivery manager (4) first, the courier (7) next. An
    # unfiltered list (1, 2, 3, 4, 7) would give the kitchen (2) after Down.
    wait_for_change(session, STEP2, before, "the user list")
    session.screenshot("users")
    key("Down")
    key("Tab")
    type_text("yanlis")
    before = region(session, MESSAGE)
    key("Return")
    wait_requests("/api/auth/login")
    # The page answers with the service's message above the form.
    wait_for_change(session, MESSAGE, before, "the service's message for a wrong password")
    session.screenshot("wrong-password")
    # Back to the list (Shift+Tab lands on the chosen entry), one step up.
    key("shift+Tab", "Up", "Tab")
    key("ctrl+a")
    type_text("demo1234")
    key("Return")
    wait_requests("/api/auth/login", 2)
    logins = demo.requests("/api/auth/login")
    users = [json.loads(r["body"])["user_id"] for r in logins[:2]]
    assert users == ["7", "4"], "the sign-in page should list only the delivery manager " \
                                "and the courier (read back as the users of two logins)"
    login = logins[1]
    assert json.loads(login["body"]) == {"customer_id": "42", "password": "demo1234",
                                         "user_id": "4", "username": "paketsorumlusu"}
    assert login["method"] == "POST"
    assert login["headers"].get("content-type") == "application/json"
    assert "cookie" not in login["headers"] and "origin" not in login["headers"]

    # The one-time link opens the workspace; the sign-in is exchanged.
    app.wait_for_page(workspace)
    assert len([r for r in demo.requests() if r["path"].startswith("/oturum/")]) == 1, \
        "the one-time link should be followed exactly once"
    wait_until(lambda: keyring.saved_sessions().get("paket", {}).get("token"),
               "a saved session for paket in the keyring", seen=keyring.item)
    installation = session.pref("installationID")
    exchanges = demo.requests(EXCHANGE)
    assert len(exchanges) == 1, exchanges
    assert exchanges[0]["method"] == "POST"
    assert exchanges[0]["headers"].get("origin") == demo.origin
    assert "brevalo_session=" in (exchanges[0]["headers"].get("cookie") or "")
    assert json.loads(exchanges[0]["body"]) == {"installation_id": installation,
                                                "service": "paket", "workspace": workspace}
    saved = keyring.saved_sessions()["paket"]
    token = saved["token"]
    assert sorted(saved) == ["token", "workspace"] and saved["workspace"] == workspace, saved
    assert len([t for t in demo.tokens() if t["token"] == token and t["service"] == "paket"
                and t["revoked"] is False]) == 1, "the saved token is not the service's"

    # Resumed with the bearer token, never with the customer cookie.
    app.wait_for_page(workspace, more_than=1)
    resumes = demo.requests(RESUME)
    assert len(resumes) == 1, resumes
    assert resumes[0]["headers"].get("authorization") == f"Bearer {token}"
    assert "cookie" not in resumes[0]["headers"]
    assert resumes[0]["headers"].get("origin") == demo.origin
    assert json.loads(resumes[0]["body"]) == {"installation_id": installation,
                                              "service": "paket"}
    assert session.pref("selectedService") == "paket"

    # The delivery feed drives the count on the toolbar, as the desktop reads
    # it (the bus) and the diagnostic record keeps it.
    def count_is(n):
        wait_count_shown(session, n)
        wait_until(lambda: session.pref("diagnostic_notification_count", "count") == n,
                   f"the count {n} recorded",
                   seen=lambda: session.pref("diagnostic_notification_count"))

    count_is(5)
    session.screenshot_once_painted("count-5", 5)
    set_feed(demo, 3)
    count_is(3)  # the count follows the feed on the next poll
    polls = demo.requests(FEED)
    assert len(polls) >= 2
    for poll in polls:  # with the staff web session
        cookie = poll["headers"].get("cookie") or ""
        assert "brevalo_session=" in cookie and "kestrin_customer" not in cookie, cookie
    assert not [r["path"] for r in demo.requests()
                if "kestrin_customer" in (r["headers"].get("cookie") or "")], \
        "a request of the staff road carried the customer cookie"
    session.screenshot("end")
