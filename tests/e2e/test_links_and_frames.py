"""The app against the demo service, signed in as a customer from a saved
session, on the demo's tools and frames pages:
- an upload field opens the open-file dialog; the page gets the files typed
  there (names, sizes and contents) and none when the dialog is cancelled;
- clicked links to another site, tel: and mailto: go to the desktop's default
  handler (a private .desktop file that writes down what it got) and the
  window stays on its page; the same targets set by script are neither
  loaded nor handed out;
- closing the window hides it while the app goes on polling; starting the
  program again, or activating it over D-Bus, shows the same page again;
- a target=_blank link to the payment stand-in loads it in the window;
- frames (same-origin, sandboxed, and one of the payment gateway's origin)
  that post the print message or call print() open no print dialog, while
  the main frame's print opens exactly one;
- a target=_blank link to the payment gateway loads it in the window;
- links written as pages write them and browsers send them unescaped: a
  query item with brackets loads the orders page filtered by it, a "|" in a
  path loads that page in the window, and a tel: link with spaces reaches
  the default handler with the number.

The payment gateway is a second demo service on https://127.0.0.1 (port 443,
which the app's rules require of gateway pages), with 127.0.0.1 as the
gateway host; the demo certificate is trusted for that host. The test fails
when port 443 cannot be had: under CTest it holds the lock port_443, so only
a process outside the run can hold it."""

import re

from gi.repository import GLib

from harness import APP_ID, STEP, Demo, WaitTimeout, saved_customer_session, wait_until

CHOOSER = "Dosya seç"
PRINT = "Print"


def default_handler(session):
    """A desktop entry of our own, made the default for https, tel and mailto
    in mimeapps.list: it writes each URL it is started with to a file, one a
    line. Returns that file."""
    opened = session.root / "opened"
    opened.write_text("")
    opener = session.root / "opener.sh"
    opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >>{opened}\n")
    opener.chmod(0o755)
    applications = session.home / ".local/share/applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "e2e-opener.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=E2E opener\n"
        f"Exec={opener} %u\n"
        "MimeType=x-scheme-handler/https;x-scheme-handler/tel;x-scheme-handler/mailto;\n"
        "NoDisplay=true\n")
    (session.config_home / "mimeapps.list").write_text(
        "[Default Applications]\n"
        "x-scheme-handler/https=e2e-opener.desktop\n"
        "x-scheme-handler/tel=e2e-opener.desktop\n"
        "x-scheme-handler/mailto=e2e-opener.desktop\n")
    return opened


def test_links_and_frames(session, demo, keyring, launch, paths):
    # The payment gateway: a second demo service on port 443.
    gateway = Demo(session, paths.demo, name="gateway", port=443)
    try:
        gateway.start()
    except AssertionError as error:
        raise AssertionError(f"no payment gateway on port 443 (is another program holding "
                             f"it?): {error}") from error
    session.set_env(BREVALO_PAYMENT_HOSTS="127.0.0.1")

    saved = saved_customer_session(session, demo, keyring, "esya", "e2e-installation-1")
    opened = default_handler(session)

    def handed_out():
        return opened.read_text().splitlines()

    # File dialogs open in a folder, not on the recently used files (which
    # differ from run to run and change what the keys select).
    (session.config_home / "gtk-3.0").mkdir(parents=True, exist_ok=True)
    (session.config_home / "gtk-3.0/settings.ini").write_text(
        "[Settings]\ngtk-recent-files-enabled=false\n")

    # The app runs in the folder of the files to upload, where its file
    # dialogs open.
    uploads = session.root / "yuklenecek"
    uploads.mkdir()
    (uploads / "bir.txt").write_text("bir")
    (uploads / "iki.txt").write_text("ikinci")
    app = launch("run", cwd=uploads)
    app.wait_for_page(saved.workspace)
    session.screenshot_once_painted("workspace")
    window = session.main_window()
    session.click_in(window, 400, 560)

    def press(key):
        session.press(window, key)

    def reported(query, timeout=STEP):
        wait_until(lambda: query in demo.reports(), f"the page reporting {query}", timeout,
                   seen=demo.reports)

    def windows_named(title):
        return session.windows(f"^{re.escape(title)}$")

    tools = f"{demo.origin}/musteri-destek/araclar?service=esya"
    press("a")
    app.wait_for_page(tools)
    session.wait_for_painted()
    reported("home=none")

    # 1. Upload: the open-file dialog.
    def chooser():
        found = windows_named(CHOOSER)
        return found[0] if found else None

    def chooser_closed():
        wait_until(lambda: not chooser(), "the open-file dialog closed")

    press("6")
    dialog = wait_until(chooser, "the open-file dialog")
    session.screenshot("upload-dialog")
    session.press(dialog, "Escape")
    chooser_closed()
    reported("dosya-iptal=0")  # the page gets no file

    # One file by its typed path.
    press("6")
    session.focus(wait_until(chooser, "the open-file dialog, the second time"))
    session.xdotool("key", "--clearmodifiers", "ctrl+l")
    session.xdotool("type", "--delay", "20", str(uploads / "bir.txt"))
    session.screenshot("upload-typed")
    session.xdotool("key", "--clearmodifiers", "Return")
    reported("dosyalar=bir.txt:3:bir")  # name, size and content
    chooser_closed()

    # Two files: the dialog opens in the app's working directory, the folder
    # that holds them, with its file list focused; select all and accept. The
    # files are listed shortly after the dialog appears, so this is repeated
    # until the dialog accepts (until then there is nothing to select).
    def pick_all():
        dialog = chooser()
        if dialog is None:
            return True
        session.focus(dialog)
        session.xdotool("key", "--clearmodifiers", "ctrl+a", "Return")
        try:
            chooser_closed_within(2)
            return True
        except WaitTimeout:
            return False

    def chooser_closed_within(seconds):
        wait_until(lambda: not chooser(), "the open-file dialog closed", seconds)

    press("6")
    wait_until(chooser, "the open-file dialog, the third time")
    wait_until(pick_all, "both files selected and accepted")
    reported("dosyalar=bir.txt:3:bir,iki.txt:6:ikinci")

    # 2. Outside links: the desktop's default handler. The targets set by
    # script come first: were one of them handed out, it would reach the
    # handler before the clicked links do.
    for key in "bc790":
        press(key)
    wait_until(lambda: len(handed_out()) >= 3, "three links handed to the default handler",
               seen=handed_out)
    assert sorted(handed_out()) == sorted(["https://example.invalid/",
                                           "mailto:destek@example.com", "tel:+908500000000"])
    press("p")
    reported("yoklama=1")  # the window stays on the tools page
    assert not re.search(r"page finished: .*example\.invalid", app.log()), \
        "an outside page was loaded in the window"
    assert not any("betik" in u or "8500000001" in u for u in handed_out()), \
        "a target set by script was handed out"
    session.screenshot("outside")

    # 3. Closing the window hides it; starting the program again shows it.
    feed = "/api/desktop/customer-notifications"
    feeds_before = demo.count(feed)
    pages_before = app.log().count("page finished: ")
    session.close_window(window)
    wait_until(lambda: not session.main_window(), "the window hidden by a close request")
    wait_until(lambda: demo.count(feed) >= feeds_before + 2, "the feed polled while hidden",
               seen=lambda: demo.count(feed),
               give_up=lambda: None if app.alive() else "the app ended")
    session.screenshot("window-hidden")
    second = session.run([str(paths.app)], timeout=STEP)
    session.out_path("second.log").write_bytes(second.stdout + second.stderr)
    assert second.status == 0, f"a second start: status {second.status}"
    window = wait_until(session.main_window, "the hidden window shown by a second start")
    press("p")
    reported("yoklama=2")
    assert app.log().count("page finished: ") == pages_before, \
        "the window should show the same page, not reload it"
    session.screenshot("window-reopened")
    session.close_window(window)
    wait_until(lambda: not session.main_window(), "the window hidden by a second close request")
    session.bus_call(APP_ID, "/com/brevalo/Brevalo", "org.freedesktop.Application", "Activate",
                     GLib.Variant("(a{sv})", ({},)))
    window = wait_until(session.main_window,
                        "the hidden window shown by activating the app over D-Bus")
    # The status menu's "Brevalo’ı aç" is the app's action "restore": hidden
    # again, the window comes back when a tray activates it over D-Bus.
    assert "restore" in session.app_actions(), \
        f"the app exports no 'restore' action: {session.app_actions()}"
    session.close_window(window)
    wait_until(lambda: not session.main_window(), "the window hidden by a third close request")
    session.bus_call(APP_ID, "/" + APP_ID.replace(".", "/"), "org.gtk.Actions", "Activate",
                     GLib.Variant("(sava{sv})", ("restore", [], {})))
    window = wait_until(session.main_window, "the hidden window shown by the action 'restore'")
    press("p")
    reported("yoklama=3")
    assert app.log().count("page finished: ") == pages_before, \
        "the restored window should show the same page, not reload it"

    # 4. The payment stand-in opens in the window.
    main_windows = len(session.windows())
    press("8")
    app.wait_for_page(f"{demo.origin}/odeme-test")
    assert len(session.windows()) == main_windows, "no second window should open"
    session.screenshot("payment-standin")

    # 5. Frames may not print.
    tools_loads = app.exact_page_loads(tools)
    press("r")  # the stand-in's back button returns to the tools page
    wait_until(lambda: app.exact_page_loads(tools) > tools_loads, "the tools page again")
    frames = f"{demo.origin}/musteri-destek/cerceveler?service=esya"
    frame_names = ["ayni", "kum", "dis"]
    # The tools page links to the frames page without a gateway; the demo
    # answers that request once with a redirect to the page with one.
    demo.override("/musteri-destek/cerceveler", status=302, times=1,
                  location=f"/musteri-destek/cerceveler?service=esya&dis={gateway.origin}")
    frames += f"&dis={gateway.origin}"
    press("f")
    app.wait_for_page(frames)
    for name in frame_names:  # each frame posted the print and choose messages
        reported(f"hazir={name}&gonderilen=printPage,choose")
    session.screenshot("frames-page")

    def close_print_dialogs():
        # A modal dialog takes the keyboard from the others: Escape goes to
        # the newest.
        def escape_newest():
            found = windows_named(PRINT)
            if not found:
                return True
            session.press(found[-1], "Escape")
            try:
                wait_until(lambda: found[-1] not in windows_named(PRINT), "a print dialog closed",
                           2)
            except WaitTimeout:
                pass
            return not windows_named(PRINT)

        wait_until(escape_newest, "the print dialogs closed", seen=lambda: windows_named(PRINT))

    # Each round: the key, what the frames are asked to do. Key y has each
    # frame post the print (and choose) message again, key w has each frame
    # call print(); when all have answered, the main frame prints. The frames
    # go first, so a dialog of theirs would be up before the main frame's:
    # exactly one dialog means the frames opened none.
    for key, request in [("y", "gonder"), ("w", "yazdir")]:
        press(key)
        wait_until(lambda: windows_named(PRINT), f"the main frame's print dialog after {key}")
        reported(f"ust={request}")
        if request == "gonder":
            session.screenshot("frames-print-dialog")
        dialogs = len(windows_named(PRINT))
        for name in frame_names:
            assert any(q.startswith(f"tamam={name}&istek={request}&") for q in demo.reports()), \
                f"frame {name} did not answer {request!r}"
        assert dialogs == 1, f"{dialogs} print dialogs after {request!r} (only the main frame's)"
        close_print_dialogs()
    assert session.pref("selectedService") == "esya" and "login.html" not in app.log(), \
        "a frame's choose message changed the service"

    # 6. The payment gateway opens in the window.
    handed_before = len(handed_out())
    press("g")
    app.wait_for_page(f"{gateway.origin}/odeme-test")
    assert len(session.windows()) == main_windows, "no second window should open"
    assert len(handed_out()) == handed_before, "nothing should be handed out"
    session.screenshot("payment-gateway")

    # 7. Links as pages write them. From the frames page (the gateway page's
    # back button returns there), the tools page (key a) and its links page
    # (key l); there keys 1 to 3 click the links.
    links = f"{demo.origin}/musteri-destek/baglantilar?service=esya"
    filtered = f"{demo.origin}/musteri-hesabim/siparisler?service=esya&filter[status]=1"
    piped = f"{demo.origin}/musteri-destek/sss|kargo?service=esya"

    def loaded_again(url, before):
        wait_until(lambda: app.exact_page_loads(url) > before, f"{url} loaded again",
                   seen=lambda: [line for line in app.log().splitlines()
                                 if "page finished" in line][-3:])

    def to_links():
        """From a customer page to the links page, through the tools page."""
        tools_before, links_before = app.exact_page_loads(tools), app.exact_page_loads(links)
        press("a")
        loaded_again(tools, tools_before)
        press("l")
        loaded_again(links, links_before)

    frames_loads = app.exact_page_loads(frames)
    press("r")
    loaded_again(frames, frames_loads)
    to_links()
    session.screenshot("links-page")

    # The orders page reads the bracketed item: it shows "Durum filtresi:
    # <value of filter[status]>", so the value the demo read is what the
    # page shows.
    press("1")
    loaded_again(filtered, 0)
    query = demo.requests("/musteri-hesabim/siparisler")[-1]["query"]
    assert query in ("service=esya&filter[status]=1", "service=esya&filter%5Bstatus%5D=1")
    session.screenshot("filtered-orders")

    handed_before = len(handed_out())
    to_links()
    press("2")
    loaded_again(piped, 0)  # the link with a "|" in its path loads in the window
    session.screenshot("piped-path")
    assert len(handed_out()) == handed_before, 'the "|" link was handed to the desktop'

    to_links()
    press("3")
    wait_until(lambda: len(handed_out()) > handed_before,
               "the tel: link with spaces handed to the default handler")
    assert re.fullmatch(r"tel:\+90(%20| )212(%20| )555(%20| )00(%20| )00", handed_out()[-1]), \
        f"the default handler got {handed_out()[-1]!r} for tel:+90 212 555 00 00"
