"""New notices reach a user whose window is in the background, with no push
service on this desktop: with a saved customer session (esya) whose feed
holds one notice, the app resumes into the workspace and the user switches to
another program. The demo's feed grows by two: dunst shows exactly one
notification, "Brevalo" / "2 yeni bildirim", with the app's sound, and the
pending count on the session bus says 3. Ticks over a feed that does not
change post nothing more. A click on the notification in dunst brings the
window back, marks the three notices read and opens the workspace. With the
window active on esya, the next new notice shows no notification."""

from gi.repository import GLib

from harness import APP_ID, BusMonitor, wait_until
from journey import (FEED, FEED_ESYA, MainWindow, check_notices_opened, saved_esya_with_one_notice,
                     wait_counted, wait_delivered)


def test_new_notices_in_the_background(session, demo, keyring, dunst, launch):
    saved = saved_esya_with_one_notice(session, demo, keyring, "e2e-installation-new-notices")
    # Every notification the app asks dunst to show, with its texts and hints.
    monitor = BusMonitor(session, "type='method_call',interface='org.freedesktop.Notifications',"
                                  "member='Notify'", "notify")

    def notifies():
        return monitor.calls("Notify")

    app = launch("run")
    app.wait_for_page(saved.workspace)
    session.wait_for_painted()
    wait_counted(session, 1)
    assert notifies() == [], "the notice the feed held at launch should not be announced"
    window = MainWindow.find(session)

    # In the background, the feed grows by two.
    window.focus_away()
    demo.add_to_feed(FEED_ESYA, 2)
    wait_counted(session, 3)
    wait_until(lambda: dunst.displayed() == 1, "dunst showing one notification",
               seen=dunst.displayed)
    # The summary and the body: the third and fourth text of the call (after
    # the application's name and icon).
    calls = notifies()
    assert [c.strings[2:4] for c in calls] == [["Brevalo", "2 yeni bildirim"]], \
        f"Notify calls; see {monitor.log_path}"
    sound = calls[0].text.split('string "sound-file"', 1)
    assert len(sound) == 2 and 'kestrin_standard.wav"' in sound[1].splitlines()[1], \
        f"no sound-file hint with the app's sound; see {monitor.log_path}"
    wait_delivered(session, [{"has_sound": True, "service": "esya"}])
    pending = session.bus_call(APP_ID, "/com/brevalo/Brevalo", "org.freedesktop.DBus.Properties",
                               "GetAll", GLib.Variant("(s)", ("com.brevalo.Brevalo.Notices",)),
                               as_text=True)
    assert pending == "({'Count': <3>, 'Service': <'esya'>, 'Visible': <true>},)", \
        "the pending count on the session bus"
    session.screenshot("shown")

    # A feed that does not change: nothing more.
    polls = demo.count(FEED)
    wait_until(lambda: demo.count(FEED) >= polls + 3, "three more feed polls",
               seen=lambda: demo.count(FEED))
    assert (len(notifies()), dunst.displayed()) == (1, 1), \
        "ticks over an unchanged feed should post nothing"

    # The click opens the notices.
    loads_before = app.page_loads(saved.workspace)
    assert dunst.click(0), "dunstctl action 0 failed"
    check_notices_opened(session, demo, app, saved.workspace, loads_before)
    wait_until(lambda: dunst.displayed() == 0, "the notification gone", seen=dunst.displayed)
    wait_delivered(session, [])
    wait_counted(session, 0)  # the notices read

    # With the window active on esya: no notification.
    window.focus_back()
    window.settle()
    demo.add_to_feed(FEED_ESYA, 1)
    wait_counted(session, 1)
    wait_until(lambda: session.pref("diagnostic_notification_received", "service") == "esya",
               "the app asked how to show its alert",
               seen=lambda: session.pref("diagnostic_notification_received"))
    # An alert would go out on the tick that saw the new notice, or the one
    # after it: two more polls give it every chance before the check.
    polls = demo.count(FEED)
    wait_until(lambda: demo.count(FEED) >= polls + 2, "two more feed polls",
               seen=lambda: demo.count(FEED))
    assert (len(notifies()), dunst.displayed()) == (1, 0), \
        "with the window active on esya, no notification should be shown"
    session.screenshot("end")
