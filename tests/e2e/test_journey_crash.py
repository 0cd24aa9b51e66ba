"""The app killed outright (SIGKILL) at awkward moments, then started again:
  exchanged      the customer has just signed in on the service's page and
                 the exchange stored the session; its first resume is held
  polling        the workspace is open and the feed is being polled
  resume-held    a resume at launch is held by the service
  logout-queued  the user logged out while the service was unreachable: the
                 session waits in the keyring as a revoked entry
After every kill the keyring item and the preferences file still parse and
nothing saved is lost; the next start carries on: it resumes the saved
session into the workspace, or delivers the logout that was waiting.

The kill points follow each other in one run: each starts from the state the
one before left."""

import json

from harness import STEP, WaitTimeout, wait_gone, kill_tree, wait_until

FEED = "/api/desktop/customer-notifications"
RESUME = "/api/ios/session/resume"
LOGOUT = "/api/ios/session/logout"


class Journey:
    """The app through the kill points. `token` is the session the keyring
    holds at the kill."""

    def __init__(self, session, demo, keyring, launch):
        self.session, self.demo, self.keyring, self.launch = session, demo, keyring, launch
        self.workspace = f"{demo.origin}/musteri-hesabim?service=esya"
        self.app = None
        self.token = ""
        self.runs = 0
        self.installation = None  # the installationID of the first start

    # Helpers ---------------------------------------------------------------
    def start_app(self, name):
        self.runs += 1
        self.demo.clear_requests()
        self.app = self.launch(f"run{self.runs}-{name}")

    def saved_token(self, service="esya"):
        return self.keyring.saved_sessions().get(service, {}).get("token", "")

    def revoked_entries(self):
        return [v for k, v in self.keyring.saved_sessions().items() if k.startswith("_revoked_")]

    def crash(self):
        """SIGKILL for the app alone; its web processes lose their parent
        and end by themselves (or are ended here once they outstay a
        deadline)."""
        helpers = self.app.helpers()
        self.app.proc.kill()
        self.app.wait_exit(10)
        if wait_gone(helpers, 10):
            self.session.note("web processes outlived the app; ending them")
            for pid in helpers:
                kill_tree(pid, 2)

    def quit_app(self):
        """The app from the last start quits through its own quit action."""
        self.app.quit()
        try:
            self.app.wait_exit(20)
        except WaitTimeout:
            self.crash()
            raise

    def check_stores(self, point):
        """Everything stored must still be readable after a crash: the
        keyring item when there is one, and the preferences file, which
        every start writes, with the same installationID throughout."""
        item = self.keyring.item()
        if item:
            assert isinstance(json.loads(item), dict), f"{point}: the keyring item: {item}"
        prefs = self.session.prefs_file
        assert prefs.is_file(), f"{point}: no preferences file at {prefs}"
        text = prefs.read_text()
        try:
            stored = json.loads(text)
        except ValueError:
            stored = None
        assert isinstance(stored, dict), f"{point}: the preferences file: {text[:300]}"
        installation = stored.get("installationID")
        assert isinstance(installation, str) and installation, \
            f"{point}: no installationID in the preferences: {text[:300]}"
        if self.installation is None:
            self.installation = installation
        assert installation == self.installation, \
            f"{point}: the installationID changed from {self.installation} to {installation}"

    def carries_on(self, point):
        """The restarted app resumes esya with the saved token and opens the
        workspace; the keyring still holds the token."""
        wait_until(lambda: any(r["headers"].get("authorization") == f"Bearer {self.token}"
                               for r in self.demo.requests(RESUME)),
                   f"{point}: a resume with the saved token after the restart",
                   seen=lambda: self.demo.requests(RESUME))
        self.app.wait_for_page(self.workspace)
        assert self.demo.count(RESUME) == 1, f"{point}: the start should send one resume"
        assert self.saved_token() == self.token, \
            f"{point}: the keyring lost the session: {self.keyring.item()!r}"

    # The kill points: arrange_<point> brings the app there, expect_<point>
    # checks the next start.
    def arrange_exchanged(self):
        self.demo.override(RESUME, hang=True)
        self.start_app("exchanged")
        self.app.wait_for_home()
        self.session.wait_for_painted()
        window = self.session.main_window()
        # The "Eşya Hizmetleri" card: left column of the second row.
        self.session.click_in(window, 380, 600)
        self.app.wait_for_page(f"{self.demo.origin}/musteri-giris?service=esya&app=ios")
        self.session.screenshot_once_painted("exchanged-sign-in")
        # The e-mail field, then the password, then Return.
        self.session.xdotool("mousemove", "--window", window, "373", "301", "click", "1")
        self.session.xdotool("type", "--delay", "30", "musteri@ornek.com")
        self.session.xdotool("key", "--clearmodifiers", "Tab")
        self.session.xdotool("type", "--delay", "30", "demo1234")
        self.session.xdotool("key", "--clearmodifiers", "Return")
        wait_until(lambda: self.saved_token() and self.demo.count(RESUME) >= 1,
                   "a saved session with a resume in flight", seen=self.keyring.item)
        self.token = self.saved_token()
        self.session.screenshot("exchanged")

    def expect_exchanged(self):
        self.demo.clear_overrides(RESUME)
        self.start_app("after-exchanged")
        self.carries_on("exchanged")

    def arrange_polling(self):
        # The app from the last start is in the workspace.
        wait_until(lambda: self.demo.count(FEED) >= 2, "the feed being polled",
                   seen=lambda: self.demo.count(FEED))
        self.token = self.saved_token()

    def expect_polling(self):
        self.start_app("after-polling")
        self.carries_on("polling")
        self.demo.wait_for_request(FEED)  # the feed is polled again

    def arrange_resume_held(self):
        self.quit_app()  # the app from the last start
        self.demo.override(RESUME, hang=True)
        self.start_app("resume-held")
        self.demo.wait_for_request(RESUME)
        self.token = self.saved_token()
        self.session.screenshot("resume-held")

    def expect_resume_held(self):
        self.demo.clear_overrides(RESUME)
        self.start_app("after-resume-held")
        self.carries_on("resume-held")

    def arrange_logout_queued(self):
        self.token = self.saved_token()
        # No feed items: the notices button stays hidden and "Çıkış yap" is
        # the rightmost button of the toolbar.
        self.demo.set_feed(f"{FEED}?service=esya", [])
        self.quit_app()  # the app from the last start
        self.start_app("logout-queued")
        self.app.wait_for_page(self.workspace)
        self.session.wait_for_painted()
        self.demo.stop()
        window = self.session.main_window()
        self.session.click_in(window, 1208, 71)
        dialog = wait_until(lambda: [w for w in self.session.windows() if w != window][-1:],
                            "the logout question")[0]
        self.session.press(dialog, "Return")
        wait_until(lambda: not self.saved_token() and [
            {k: v for k, v in e.items() if k != "workspace"} for e in self.revoked_entries()]
            == [{"service": "esya", "token": self.token}]
            and all(sorted(e) == ["service", "token", "workspace"]
                    for e in self.revoked_entries()),
            "one revoked entry with the token waiting in the keyring", seen=self.keyring.item)
        assert "selectedService" not in (self.session.prefs() or {}), \
            "the logout should forget the chosen service"
        self.session.wait_for_painted()  # the home page shows after the logout
        self.session.screenshot("logout-queued")

    def expect_logout_queued(self):
        self.demo.start()
        self.start_app("after-logout-queued")
        wait_until(lambda: any(r["headers"].get("authorization") == f"Bearer {self.token}"
                               and json.loads(r["body"]).get("service") == "esya"
                               for r in self.demo.requests(LOGOUT)),
                   "the waiting logout delivered", seen=lambda: self.demo.requests(LOGOUT))
        wait_until(lambda: self.keyring.saved_sessions() == {}, "the keyring empty",
                   seen=self.keyring.item)
        assert self.demo.token_revoked(self.token), "the service should revoke the token"
        self.app.wait_for_home()
        assert self.demo.count(RESUME) == 0, "the next start should not resume"


# In the order the states follow each other.
POINTS = ["exchanged", "polling", "resume_held", "logout_queued"]


def test_killed_at_awkward_moments_then_started_again(session, demo, keyring, launch):
    journey = Journey(session, demo, keyring, launch)
    for point in POINTS:
        session.note(f"--- kill point: {point}")
        getattr(journey, f"arrange_{point}")()
        before = keyring.item()
        journey.crash()
        journey.check_stores(point)
        assert keyring.item() == before, f"{point}: the crash changed the keyring"
        getattr(journey, f"expect_{point}")()
        journey.check_stores(f"{point} (after the restart)")
    session.screenshot_once_painted("end", STEP)
