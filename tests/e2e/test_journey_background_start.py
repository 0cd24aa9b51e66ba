"""Started at login (--background): with a saved customer session (esya)
whose feed holds one notice, the session resumes and the feed is polled
while no window shows. The feed grows by two: the alert is shown by dunst,
still with no window; a click on it opens the window on the workspace and
marks the notices read."""

from harness import wait_until
from journey import FEED_ESYA, check_notices_opened, saved_esya_with_one_notice, wait_counted

START = 60


def test_background_start_then_a_notification_click_opens_the_window(session, demo, keyring,
                                                                    dunst, launch):
    """Started at login: the saved session resumes and the feed is polled
    with no window shown; new notices are alerted, and the click on the
    alert opens the window on the workspace."""
    saved = saved_esya_with_one_notice(session, demo, keyring, "e2e-installation-background")
    app = launch("background", "--background")
    app.wait_for_page(saved.workspace, START)
    wait_counted(session, 1)
    assert session.main_window() is None, "the window shows after a start in the background"

    demo.add_to_feed(FEED_ESYA, 2)
    wait_counted(session, 3)
    wait_until(lambda: dunst.displayed() == 1, "dunst showing one notification",
               seen=dunst.displayed)
    assert session.main_window() is None

    loads_before = app.page_loads(saved.workspace)
    assert dunst.click(0), "dunstctl action 0 failed"
    wait_until(session.main_window, "the window shown by the click",
               seen=lambda: session.windows(""))
    check_notices_opened(session, demo, app, saved.workspace, loads_before)
    session.screenshot("opened-from-notification")
