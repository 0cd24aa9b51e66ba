"""Smoke test of the real app on a private desktop: the self-test switch, a
missing bundled file, a normal start showing the home page, a second launch
handing over to the running instance, and a clean quit."""

import shutil

import pytest

from harness import alive, process_name, wait_gone

START = 60  # seconds for a start: the first one warms every cache
EXIT = 20   # seconds for a process to exit once it should

SELF_TEST_LINE = b"Routing checks passed\n"


# Each case: how the switch is passed, as (argv[0] or None, arguments, extra
# environment). The last has no display and no bus at all: it can only pass
# if the switch opens no window and registers nothing.
@pytest.mark.parametrize("argv0, args, env", [
    pytest.param(None, ["--self-test"], {}, id="alone"),
    pytest.param(None, ["--foo", "--self-test", "bar.txt"], {}, id="among other arguments"),
    pytest.param("--self-test", [], {}, id="as the program name"),
    pytest.param(None, ["--self-test"],
                 {"DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"},
                 id="with no display and no bus"),
])
def test_self_test_switch_answers_and_exits(session, paths, argv0, args, env):
    run_env = {k: v for k, v in {**session.env, **env}.items() if v is not None}
    done = session.run([argv0 or str(paths.app), *args], timeout=EXIT, env=run_env,
                       executable=str(paths.app))
    assert not done.timed_out, f"still running after {EXIT}s"
    assert done.status == 0, f"exit status {done.status}; stderr: {done.stderr[:400]!r}"
    assert done.stdout == SELF_TEST_LINE


def _without_home_page(session, paths):
    copy = session.root / "resources-without-home"
    shutil.copytree(paths.resources, copy)
    (copy / "home.html").unlink()
    return {"BREVALO_RESOURCES": str(copy)}, "home.html"


def _without_web_extension(session, paths):
    empty = session.root / "web-extensions-empty"
    empty.mkdir()
    return {"BREVALO_WEB_EXTENSIONS": str(empty)}, f"missing web extension: {empty}/"


@pytest.mark.parametrize("broken", [
    pytest.param(_without_home_page, id="missing home.html"),
    pytest.param(_without_web_extension, id="missing web extension"),
])
def test_start_refused_when_a_file_is_missing(session, paths, broken):
    """The app exits at once, non-zero, and names what is missing."""
    env, named = broken(session, paths)
    done = session.run([str(paths.app)], timeout=START, env={**session.env, **env})
    session.out_path("stderr.log").write_bytes(done.stderr)
    assert not done.timed_out, f"still running after {START}s"
    assert done.status != 0
    assert named in done.stderr.decode(errors="replace"), \
        f"exit status {done.status} but stderr does not name {named!r}"


def start_and_show(session, launch, log_name, *args):
    """Starts the app and checks it shows the home page in a window titled
    "Brevalo"."""
    app = launch(log_name, *args)
    app.wait_for_home(START)
    assert session.window_exists("Brevalo"), 'no window titled exactly "Brevalo"'
    return app


def quit_and_check(app):
    """Quits the app the way a user would; it exits with status 0, taking
    its helper processes with it."""
    helpers = app.helpers()
    how = app.quit()
    assert app.wait_exit(EXIT) == 0, f"exit status {app.status} after quit ({how})"
    left = wait_gone(helpers, EXIT)
    assert not left, f"helper processes outlived the app: " \
                     f"{[(p, process_name(p)) for p in left]}"


def test_start_second_launch_and_quit(session, launch, paths):
    app = start_and_show(session, launch, "run")
    session.wait_for_painted(START)
    session.screenshot("home")

    second = session.run([str(paths.app)], timeout=EXIT,
                         env={**session.env, "G_MESSAGES_DEBUG": "Brevalo"})
    session.out_path("second.log").write_bytes(second.stdout + second.stderr)
    assert not second.timed_out, f"second launch still running after {EXIT}s next to the first"
    assert second.status == 0, f"second launch: exit status {second.status}"
    assert alive(app.pid) and session.window_exists("Brevalo"), \
        "second launch: the first instance is gone or lost its window"

    quit_and_check(app)


# Arguments that are not the self-test switch change nothing: the app starts.
@pytest.mark.parametrize("args", [
    pytest.param(["--foo", "bar.txt"], id="unrelated option and file"),
    pytest.param(["--self-test=1", "--Self-Test"], id="near miss of the switch"),
])
def test_other_arguments_start_the_app(session, launch, args):
    quit_and_check(start_and_show(session, launch, "run", *args))
