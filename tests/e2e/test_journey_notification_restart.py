"""Notifications outlive the run that posted them: with a saved customer
session (esya), the app posts two test notifications, shown by dunst, and is
killed outright. Started again, it still lists both as shown, and the logout
takes both off the screen.

dunst sends a click's ActionInvoked signal only to the connection that posted
the notification, which died with the first run, so a click is not part of
this journey; test_journey_click_after_restart.py clicks an earlier run's
notification through a server that broadcasts as GNOME Shell does."""

from harness import APP_ID, STEP, saved_customer_session, wait_until

INSTALLATION = "e2e-installation-notification-restart"
ESYA = {"has_sound": True, "service": "esya"}


def test_notifications_outlive_the_run_that_posted_them(session, demo, keyring, dunst, launch):
    saved = saved_customer_session(session, demo, keyring, "esya", INSTALLATION)
    # No feed items: the notices button stays hidden throughout.
    demo.set_feed("/api/desktop/customer-notifications?service=esya", [])

    def delivered_is(expected):
        wait_until(lambda: session.pref("diagnostic_delivered") == expected,
                   f"the app listing {expected} as shown",
                   seen=lambda: session.pref("diagnostic_delivered"))

    def displayed_is(n):
        wait_until(lambda: dunst.displayed() == n, f"dunst showing {n} notification(s)",
                   seen=dunst.displayed)

    # First run: two notifications, then the app is killed.
    first = launch("first")
    first.wait_for_page(saved.workspace)
    session.wait_for_painted()
    session.run(["gapplication", "action", APP_ID, "test-notification"], timeout=STEP)
    displayed_is(1)
    session.run(["gapplication", "action", APP_ID, "test-notification"], timeout=STEP)
    displayed_is(2)
    delivered_is([ESYA, ESYA])
    first.kill()
    assert dunst.displayed() == 2, "the notifications should stay on screen after the kill"

    # Second run: the notifications of the first run are still ours.
    second = launch("second")
    second.wait_for_page(saved.workspace)
    session.wait_for_painted()
    delivered_is([ESYA, ESYA])

    # The logout takes the first run's notifications away. "Çıkış yap" is
    # the rightmost button of the toolbar (the notices button is hidden;
    # dunst shows its notifications at the bottom of the screen).
    window = session.main_window()
    session.click_in(window, 1208, 71)

    def question():  # a window of the app's own other than the main one
        found = [w for w in session.xdotool("search", "--onlyvisible", "--pid",
                                            str(second.pid)).split() if w != window]
        return found[-1] if found else None

    dialog = wait_until(question, "the logout question")
    session.press(dialog, "Return")
    displayed_is(0)
    delivered_is([])
    session.screenshot("end")
