"""A desktop notification opened from the notification server brings its
service back: with two saved customer sessions (esya, evcil) and esya chosen,
the app resumes esya; the test notification it posts on request is shown by
dunst; the user walks away from the workspace to another page; a click on
the notification in dunst resumes esya again with its own token (never
evcil's), stores the choice and opens esya's workspace.

The app offers no way from one saved service to another one except through a
notification of that other service, and the test notification always names
the service in use when it is posted; so the notification clicked here names
the service the app is in."""

import json

from harness import APP_ID, STEP, wait_until

INSTALLATION = "e2e-installation-notification"
RESUME = "/api/ios/session/resume"


def test_click_on_notification_brings_its_service_back(session, demo, keyring, dunst, launch):
    # Two saved customer sessions, esya chosen.
    tokens = {s: demo.customer_token(s, INSTALLATION) for s in ("esya", "evcil")}
    vault = {s: {"token": t, "workspace": f"{demo.origin}/musteri-hesabim?service={s}"}
             for s, t in tokens.items()}
    keyring.store(vault)
    session.write_prefs("esya", INSTALLATION)
    demo.clear_requests()

    def resumes_with(service):
        return len([r for r in demo.requests(RESUME)
                    if r["headers"].get("authorization") == f"Bearer {tokens[service]}"])

    app = launch("run")
    workspace = f"{demo.origin}/musteri-hesabim?service=esya"
    app.wait_for_page(workspace)  # the chosen service esya resumes into its workspace
    session.wait_for_painted()
    window = session.main_window()

    # The test notification, shown by dunst.
    sent = session.run(["gapplication", "action", APP_ID, "test-notification"], timeout=STEP)
    assert sent.status == 0, f"gapplication: {sent.stderr[:300]!r}"
    wait_until(lambda: dunst.displayed() == 1, "one notification shown by dunst",
               seen=dunst.displayed)
    wait_until(lambda: "error" in (session.pref("diagnostic_local_test") or {}),
               "the test notification recorded", seen=lambda: session.pref("diagnostic_local_test"))
    assert session.pref("diagnostic_local_test", "error") == "", \
        "the test notification should be delivered without an error"
    wait_until(lambda: session.pref("diagnostic_delivered") == [{"has_sound": True,
                                                                 "service": "esya"}],
               "the shown notification kept under the service esya",
               seen=lambda: session.pref("diagnostic_delivered"))
    session.screenshot("shown")

    # The user walks away from the workspace.
    tools = f"{demo.origin}/musteri-destek/araclar?service=esya"
    session.click_in(window, 400, 560)
    session.xdotool("key", "--clearmodifiers", "a")
    app.wait_for_page(tools)
    resumes_before = resumes_with("esya")
    loads_before = app.page_loads(workspace)

    # A click on the notification in dunst.
    assert dunst.click(0), "dunstctl action 0 failed"
    wait_until(lambda: session.pref("diagnostic_notification_open", "service") == "esya",
               "the click on the esya notification recorded",
               seen=lambda: session.pref("diagnostic_notification_open"))
    wait_until(lambda: resumes_with("esya") > resumes_before, "a resume with the esya token",
               seen=lambda: resumes_with("esya"))
    app.wait_for_page(workspace, more_than=loads_before)  # esya's workspace is open again
    session.wait_for_painted()
    last = demo.requests(RESUME)[-1]
    assert json.loads(last["body"]) == {"installation_id": INSTALLATION, "service": "esya"}
    assert "cookie" not in last["headers"]
    assert session.pref("selectedService") == "esya"
    # The other saved session (evcil) is neither used nor changed.
    assert resumes_with("evcil") == 0
    assert keyring.saved_sessions() == vault
    session.screenshot("end")
