"""An app left alone for a minute, signed in as a customer on a feed that does
not change, sends nothing but its feed requests: no D-Bus message sent or
received, no line logged, no other request.

The feed's count goes to the preferences file when it is first shown. After
that each tick only moves the time of that record, which the app keeps in
memory and writes at most once a minute: in the idle minute the file is
written once at most, and nothing in it changes but the times of records. At
the end the app quits through its own action and writes the record it kept;
started again, it does the same when the session ends it with SIGTERM.

It counts; it times nothing. The minute takes a minute of real time: it is
the thing observed, not a wait for something to happen."""

import re
import time

from harness import (STEP, BusRecord, DirWatch, bus_names_of, io_counters,
                     saved_customer_session, wait_until)

IDLE_SECONDS = 60
FEED_PATH = "/api/desktop/customer-notifications"


def test_idle_minute_sends_only_feed_requests(session, demo, keyring, dunst, launch):
    saved = saved_customer_session(session, demo, keyring, "esya", "e2e-installation-idle")
    demo.set_feed(f"{FEED_PATH}?service=esya", [
        {"id": "idle-1", "title": "Sipariş", "body": "Hazır", "created": "2026-01-01T10:00:00Z"},
        {"id": 2, "title": "Sipariş", "body": "Hazır", "created": "2026-01-02T10:00:00Z"}],
        customer="musteri@ornek.com")
    bus = BusRecord(session)
    writes = DirWatch(session, session.prefs_file.parent)

    def started():
        # The start's last records: the count shown, the notification
        # permission answered, the push registration failed (this desktop has
        # no push service).
        return (session.pref("diagnostic_notification_count", "count") == 2
                and session.pref("diagnostic_notification_permission") not in (None, False)
                and session.pref("diagnostic_apns_failed") not in (None, False))

    def untimed_prefs():
        """The preferences with the time of every record left out."""
        return {k: ({kk: vv for kk, vv in v.items() if kk != "at"} if isinstance(v, dict) else v)
                for k, v in (session.prefs() or {}).items()}

    app = launch("run")
    app.wait_for_page(saved.workspace)
    wait_until(started, "the feed's count 2 shown and written", seen=session.prefs)

    # The idle minute.
    prefs_before = untimed_prefs()
    io_before = io_counters(app.pid)
    demo.clear_requests()
    log_mark = len(app.log().splitlines())
    bus_mark = len(bus.lines())
    writes_mark = len(writes.events())

    time.sleep(IDLE_SECONDS)

    file_events = writes.events()[writes_mark:]
    bus_lines = bus.lines()[bus_mark:]
    log_lines = app.log().splitlines()[log_mark:]
    io_after = io_counters(app.pid)
    feed_requests = demo.count(FEED_PATH)
    others = [r["path"] for r in demo.requests() if r["path"] != FEED_PATH]
    assert app.alive(), "the app ended during the idle minute"
    rewrites = [e for e in file_events if re.match(r"moved_to preferences\.json ", e)]
    other_files = [e for e in file_events
                   if not re.search(r" \.?preferences\.json(\.[A-Za-z0-9]{6})? ", e)]
    names = bus_names_of(session, app.pid)
    messages = bus.messages_of(names, bus_lines)
    session.note(f"in the idle minute: {feed_requests} feed requests, {len(rewrites)} rewrites "
                 f"of the preferences, {io_after[0] - io_before[0]} bytes written to storage, "
                 f"{io_after[1] - io_before[1]} write calls (sockets included)")

    assert names, "the app holds no name on the session bus"
    assert feed_requests > 0, "the app should keep polling its feed"
    assert others == [], "the app should send nothing but its feed requests"
    assert len(rewrites) <= 1 and other_files == [], \
        f"in the preferences directory: {file_events}"
    assert untimed_prefs() == prefs_before, "nothing but times should change in the preferences"
    assert messages == [], f"{len(messages)} D-Bus messages of the app ({names})"
    assert log_lines == [], "the app should log nothing"

    # Quitting writes the record kept in memory. One more tick moves the
    # record's time in memory (by a tick: to a later second).
    at_on_disk = session.pref("diagnostic_notification_count", "at")
    wait_until(lambda: demo.count(FEED_PATH) > feed_requests, "a feed request after the minute",
               seen=lambda: demo.count(FEED_PATH))
    app.quit()
    assert app.wait_exit(STEP) == 0
    assert untimed_prefs() == prefs_before
    at_after = session.pref("diagnostic_notification_count", "at")
    assert at_after > at_on_disk, \
        f"quitting should write the count's latest time ({at_on_disk} on disk before)"

    # So does the end of the session (SIGTERM).
    app = launch("run-2")
    app.wait_for_page(saved.workspace)
    wait_until(started, "the second start finished", seen=session.prefs)
    at_on_disk = session.pref("diagnostic_notification_count", "at")
    ticks_from = demo.count(FEED_PATH)
    wait_until(lambda: demo.count(FEED_PATH) >= ticks_from + 2, "two more feed requests",
               seen=lambda: demo.count(FEED_PATH))
    app.proc.terminate()
    assert app.wait_exit(STEP) == 0, "SIGTERM should end the app normally"
    at_after = session.pref("diagnostic_notification_count", "at")
    assert at_after > at_on_disk, \
        f"SIGTERM should write the count's latest time ({at_on_disk} on disk before)"
