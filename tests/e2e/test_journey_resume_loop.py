"""A saved session the service keeps sending back to its sign-in page: the
service has forgotten its web sessions (and, for the customer, turns the
customer cookie away too), so the workspace always redirects to "/giris"
(staff) or "/musteri-giris" (customer), or, as a single-page app does when
its own calls are refused, loads (feed and all) and then sends itself to
"/musteri-giris" by script. The app must not resume without end: at launch
it resumes at most four times (its own resume and three more when the
sign-in page comes back), then cancels the sign-in page and shows
"Hesap erişimi doğrulanamadı." with "Tekrar dene". The button makes exactly
one more resume, after which the same panel comes back and nothing more is
sent. Once for a delivery manager (paket), twice for a customer (esya)."""

import urllib.parse

import pytest

from harness import saved_customer_session, saved_staff_session, wait_until
from journey import MainWindow, shown_texts

RESUME = "/api/ios/session/resume"
MESSAGE = "Hesap erişimi doğrulanamadı."
RETRY = "Tekrar dene"
INSTALLATION = "7A3E9C41-5B2D-4F86-A0C7-1D9E4B6F2A58"


def redirect(demo, url, headers=None):
    """The status of a GET of `url` and the address it redirects to."""
    answer = demo.request(url[len(demo.origin):], follow=False, headers=headers)
    return answer.status, urllib.parse.urljoin(url, answer.headers.get("Location", ""))


def staff_redirected(session, demo, keyring):
    """A delivery manager whose web session the service has forgotten. Staff
    resumes set no cookie, so the workspace goes to /giris every time."""
    saved = saved_staff_session(session, demo, keyring, "paket", "42", "4", INSTALLATION)
    demo.clear_sessions()
    assert redirect(demo, saved.workspace) == (302, f"{demo.origin}/giris"), \
        "without a web session the workspace should redirect to /giris"
    return saved, "/giris"


def customer_redirected(session, demo, keyring):
    """A customer whose cookie the service turns away as well: the customer
    cookie the app sets would open the workspace; the service answers every
    workspace request with its sign-in page instead."""
    saved = saved_customer_session(session, demo, keyring, "esya", INSTALLATION)
    demo.clear_sessions()
    path = urllib.parse.urlsplit(saved.workspace).path
    demo.override(path, method="GET", status=302, location="/musteri-giris?service=esya")
    assert redirect(demo, saved.workspace, {"Cookie": f"kestrin_customer={saved.token}"}) == \
        (302, f"{demo.origin}/musteri-giris?service=esya"), \
        "the workspace should redirect to /musteri-giris even with the customer cookie"
    return saved, "/musteri-giris"


# A workspace that loads, with its feed, and a moment later sends itself to
# the sign-in page from its own script.
SENDS_ITSELF_AWAY = """<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Hesabım</title></head><body><h1>Hesabım</h1><p>Yükleniyor…</p>
<script>setTimeout(function () {
  location.href = "/musteri-giris?service=esya";
}, 400);</script></body></html>"""


def customer_sent_away_by_script(session, demo, keyring):
    """A customer whose workspace page is served (the customer cookie holds)
    but whose script finds its own calls refused and leaves for sign-in."""
    saved = saved_customer_session(session, demo, keyring, "esya", INSTALLATION)
    path = urllib.parse.urlsplit(saved.workspace).path
    demo.override(path, method="GET", status=200, body=SENDS_ITSELF_AWAY,
                  content_type="text/html; charset=utf-8")
    return saved, "/musteri-giris"


@pytest.mark.parametrize("redirected", [pytest.param(staff_redirected, id="staff"),
                                        pytest.param(customer_redirected, id="customer"),
                                        pytest.param(customer_sent_away_by_script,
                                                     id="customer-script")])
def test_resumes_are_bounded_when_the_workspace_sends_to_sign_in(session, demo, keyring, dunst,
                                                                launch, redirected):
    saved, sign_in = redirected(session, demo, keyring)
    workspace_path = urllib.parse.urlsplit(saved.workspace).path
    demo.clear_requests()
    # The panel's text is read from the app's accessible widgets.
    app = launch("run", accessible=True)
    window = MainWindow.find(session)
    # The pointer in the window, as a person's would be; the focus this
    # gives is still the launch's own activation.
    session.xdotool("mousemove", str(window.x + window.w // 2), str(window.y + window.h // 2))
    window.settle()

    def failure_panel():
        """The failure panel's message and button on screen, read both from
        the screen (a message band over a button band) and from the widgets."""
        texts = shown_texts(session, app.pid)
        return (window.panel_shown(with_button=True) and ("label", MESSAGE) in texts
                and ("button", RETRY) in texts)

    def wait_for_failure_panel(what):
        wait_until(failure_panel, f'the panel "{MESSAGE}" with "{RETRY}" {what}',
                   seen=lambda: f"{demo.count(RESUME)} resumes; widgets: "
                                f"{shown_texts(session, app.pid)}")

    def resumes_with_token():
        return all(r["headers"].get("authorization") == f"Bearer {saved.token}"
                   for r in demo.requests(RESUME))

    # Launch: a bounded number of resumes, then the panel. The wait for the
    # panel is the settle period: whatever the launch resumes happens before
    # it shows.
    try:
        wait_for_failure_panel("at launch")
    finally:
        session.screenshot("panel")
    launched = demo.count(RESUME)
    assert 1 <= launched <= 4, f"{launched} resumes before the panel (at most 4)"
    assert resumes_with_token(), "every resume should carry the saved token"
    assert demo.count(sign_in) == 0 and app.page_loads(demo.origin + sign_in) == 0, \
        f"the app went to {sign_in}"
    assert demo.count(workspace_path) >= 1, "the workspace should be asked for and redirected"

    # "Tekrar dene": exactly one more resume, then the panel again.
    workspaces = demo.count(workspace_path)
    window.click_panel_button()
    # The resume, then the workspace it leads to, then the panel: the panel
    # seen after those is the one that came back, not the one clicked.
    wait_until(lambda: demo.count(RESUME) >= launched + 1, "one more resume",
               seen=lambda: demo.count(RESUME))
    wait_until(lambda: demo.count(workspace_path) >= workspaces + 1,
               "the workspace asked for again", seen=lambda: demo.count(workspace_path))
    wait_for_failure_panel("back after the retry")
    # No feed page ever loads here, so the app's tick sends nothing to wait
    # for. A further resume would start from the same handling of the
    # redirect that shows the panel; two round trips through the app's main
    # loop, a screenshot and a read of its widgets (a third round trip) come
    # after anything sent then, and the count is read on both sides of them.
    window.settle()
    session.screenshot("retried")
    settled = demo.count(RESUME)
    assert failure_panel(), f"the panel went away; widgets: {shown_texts(session, app.pid)}"
    assert (settled, demo.count(RESUME)) == (launched + 1, launched + 1), \
        "exactly one resume for the click; the count stays"
    assert resumes_with_token(), "every resume should carry the saved token"
    assert demo.count(sign_in) == 0, f"the app went to {sign_in} after the click"

    how = app.quit()
    assert app.wait_exit(20) == 0, f"the app did not quit cleanly ({how})"
