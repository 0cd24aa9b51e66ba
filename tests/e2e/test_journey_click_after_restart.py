"""A click on a notification of an earlier run opens its service: with a saved
customer session (esya) whose feed holds one notice, the app resumes into the
workspace and the user switches to another program. The feed grows by two
and the app posts its new-notice alert. The app is killed outright and
started again; then the user clicks the alert the first run posted. The
second run brings the window back, marks the three notices read, opens the
workspace and lists no notification any more.

The notification server is tests/e2e/notification_server.py, which
broadcasts a click's signals to every connection as GNOME Shell does (dunst
sends them only to the connection that posted, which died with the first
run)."""

from harness import wait_until
from journey import FEED, FEED_ESYA, MainWindow, check_notices_opened, saved_esya_with_one_notice

ESYA = [{"has_sound": True, "service": "esya"}]


def test_click_on_an_earlier_runs_alert(session, demo, keyring, notification_server, launch):
    saved = saved_esya_with_one_notice(session, demo, keyring,
                                       "e2e-installation-click-after-restart")

    def ids():
        return [n.id for n in notification_server.shown()]

    def counted(n):
        wait_until(lambda: session.pref("diagnostic_notification_count", "count") == n,
                   f"the count {n}", seen=lambda: session.pref("diagnostic_notification_count"))

    def delivered_is(expected):
        wait_until(lambda: session.pref("diagnostic_delivered") == expected,
                   f"the app listing {expected} as shown",
                   seen=lambda: session.pref("diagnostic_delivered"))

    # First run: the new-notice alert, then the app is killed.
    first = launch("first")
    first.wait_for_page(saved.workspace)
    session.wait_for_painted()
    counted(1)
    MainWindow.find(session).focus_away()
    demo.add_to_feed(FEED_ESYA, 2)
    wait_until(lambda: len(ids()) == 1, "one alert for the two new notices",
               seen=notification_server.shown)
    delivered_is(ESYA)
    alert = ids()
    first.kill()

    # Second run: the first run's alert is still the app's.
    polls = demo.count(FEED)
    second = launch("second")
    second.wait_for_page(saved.workspace)
    session.wait_for_painted()
    # Two feed requests of this run: the first one's answer has been taken in
    # (one request at a time), so the app knows the three notices.
    wait_until(lambda: demo.count(FEED) >= polls + 2, "two feed polls of the second run",
               seen=lambda: demo.count(FEED))
    assert session.pref("diagnostic_delivered") == ESYA, \
        "the second run should list the first run's alert as shown"
    assert ids() == alert
    window = MainWindow.find(session)
    window.focus_away()

    # The click on the first run's alert.
    loads_before = second.page_loads(saved.workspace)
    assert notification_server.click(alert[0]), f"the server could not click {alert[0]}"
    check_notices_opened(session, demo, second, saved.workspace, loads_before)
    wait_until(lambda: session.xdotool("getwindowfocus").strip() == window.xid,
               "the main window back with the input focus",
               seen=lambda: session.xdotool("getwindowfocus").strip())
    wait_until(lambda: ids() == [], "no notification shown", seen=notification_server.shown)
    delivered_is([])
    counted(0)
    session.screenshot("end")
