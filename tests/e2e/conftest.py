"""Fixtures of the end-to-end tests. Each test gets a private desktop of its
own and asks for what else it needs by naming a fixture:

    def test_something(session, demo, keyring, launch):
        app = launch()                      # the app, pointed at the demo
        app.wait_for_home()
        assert demo.count("/api/x") == 0

Fixtures:
  session              harness.Session: private HOME, Xvfb, session bus;
                       screen helpers, preferences, running commands
  demo                 harness.Demo, started; the apps launched after it use it
  keyring              harness.Keyring, started and unlocked
  dunst                harness.Dunst: dunst as the notification server
  notification_server  harness.NotificationServer (clicks reach any program)
  status_watcher       harness.StatusWatcher: a StatusNotifier watcher and
                       host (a tray), which the app's status item needs
  launch               launch(log_name="app", *args, env=..., accessible=...)
                       starts the app and returns a harness.App
  paths                the binaries and the output directory

Everything is ended when the test ends, pass or fail. A failing test leaves a
screenshot <test>-failure.png and its logs in the output directory.

Markers choose the desktop: @pytest.mark.screen("1024x700") sets the
screen's size (1280x800 without it); @pytest.mark.wayland runs the test on
headless weston (Wayland, no X server) instead of Xvfb.

A module that sets ONE_DESKTOP = True runs all its tests on one desktop: use
it for AT-SPI calls from the test process (libatspi stays on the first
accessibility bus it meets). The apps, the demo and the notification servers
are still each test's own.

The binaries and the output directory come from the command line
(--brevalo, --demo, --e2e-output; CTest passes them) or from the
environment (BREVALO_E2E_APP, BREVALO_E2E_DEMO, BREVALO_E2E_OUTPUT). Without
--demo the demo service next to the app (<dir>/demo/brevalo-demo) is used.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from pathlib import Path

import pytest

import harness


def pytest_configure(config):
    config.addinivalue_line("markers", "screen(size): the test desktop's screen, WxH")
    config.addinivalue_line("markers", "wayland: the test desktop is headless weston, no X")


def pytest_addoption(parser):
    group = parser.getgroup("brevalo end-to-end")
    group.addoption("--brevalo", default=os.environ.get("BREVALO_E2E_APP"),
                    help="the app under test")
    group.addoption("--demo", default=os.environ.get("BREVALO_E2E_DEMO"),
                    help="the demo service (default: demo/brevalo-demo beside the app)")
    group.addoption("--e2e-output", default=os.environ.get("BREVALO_E2E_OUTPUT"),
                    help="where logs and screenshots go (default: e2e-output beside the app)")


@dataclass(frozen=True)
class Paths:
    app: Path
    demo: Path
    out: Path
    resources: Path


@pytest.fixture(scope="session")
def paths(pytestconfig) -> Paths:
    """The app, the demo service, the output directory and the source tree's
    bundled resources."""
    app = pytestconfig.getoption("brevalo")
    if not app:
        pytest.fail("no app given: pass --brevalo <path> or set BREVALO_E2E_APP")
    app = Path(app).resolve()
    demo = Path(pytestconfig.getoption("demo") or app.parent / "demo" / "brevalo-demo").resolve()
    out = Path(pytestconfig.getoption("e2e_output") or app.parent / "e2e-output").resolve()
    if not os.access(app, os.X_OK):
        pytest.fail(f"no executable at {app}")
    return Paths(app, demo, out, harness.HERE.parent.parent / "resources")


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    # Keeps each phase's report on the test, so fixtures can tell in their
    # teardown whether the test failed.
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


def _failed(request) -> bool:
    report = getattr(request.node, "report_call", None)
    return report is None or report.failed


def _test_name(request) -> str:
    # test_smoke.py::test_quit[a b] -> test_smoke.test_quit-a-b
    name = f"{request.node.module.__name__}.{request.node.name}"
    return re.sub(r"[^A-Za-z0-9_.]+", "-", name).strip("-")


@pytest.fixture(scope="module")
def _one_desktop(request, paths):
    """The desktop all tests of a module share when it sets ONE_DESKTOP."""
    if not getattr(request.module, "ONE_DESKTOP", False):
        yield None
        return
    desktop = harness.Session(request.module.__name__, paths.out)
    try:
        yield desktop.open()
    finally:
        desktop.close()


@pytest.fixture
def session(request, paths, _one_desktop):
    """The test's private desktop (harness.Session), open for the test.

    A test module that sets ONE_DESKTOP = True runs all its tests on one
    desktop (one X server, session bus and accessibility bus). AT-SPI calls
    made from the test process itself need that: libatspi binds to the first
    accessibility bus it meets and cannot move to another one.
    """
    shared = _one_desktop is not None
    screen = request.node.get_closest_marker("screen")
    wayland = request.node.get_closest_marker("wayland") is not None
    desktop = _one_desktop or harness.Session(
        _test_name(request), paths.out, screen=screen.args[0] if screen else "1280x800",
        wayland=wayland)
    desktop.name = _test_name(request)
    try:
        if not shared:
            desktop.open()
        yield desktop
        if _failed(request):
            try:
                desktop.screenshot("failure")
            except Exception as error:  # the display may be what failed
                desktop.note(f"no failure screenshot: {error}")
    finally:
        if not shared:
            desktop.close()


@pytest.fixture
def demo(session, paths):
    """The demo service, started; apps launched after it are pointed at it."""
    service = harness.Demo(session, paths.demo).start()
    service.app_env()
    yield service
    service.stop()


@pytest.fixture
def keyring(session):
    """An unlocked keyring on the test's bus, holding no saved session."""
    return harness.Keyring(session).start()


@pytest.fixture
def dunst(session):
    """dunst as the notification server (harness.Dunst)."""
    server = harness.Dunst(session).start()
    yield server
    server.stop()


@pytest.fixture
def notification_server(session):
    """The test notification server (harness.NotificationServer)."""
    server = harness.NotificationServer(session).start()
    yield server
    server.stop()


@pytest.fixture
def status_watcher(session):
    """A StatusNotifier watcher with a host on the bus (harness.StatusWatcher)."""
    watcher = harness.StatusWatcher(session).start()
    yield watcher
    watcher.stop()


@pytest.fixture
def launch(request, session, paths):
    """launch(log_name="app", *args, env=None, accessible=False,
    command=None, cwd=None) starts the app with those arguments (or `command` instead
    of the app and its arguments) and returns its harness.App. On failure,
    the last lines of each app's log are printed."""
    started: list[harness.App] = []

    def start(log_name: str = "app", *args: str, env: dict | None = None,
              accessible: bool = False, command: list | None = None,
              cwd=None) -> harness.App:
        app = harness.App.start(session, command or [paths.app, *args], log_name, env=env,
                                accessible=accessible, cwd=cwd)
        started.append(app)
        return app

    yield start
    if _failed(request):
        for app in started:
            session.note(f"last lines of {app.log_path}:\n{app.log_tail()}")
    for app in started:  # on a shared desktop the session does not end them
        if app.alive():
            harness.kill_tree(app.pid, 5)
            app.proc.wait(timeout=10)
