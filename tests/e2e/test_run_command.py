"""scripts/run.sh, the way a developer starts the app: with CI=true and no
stdin, on the build tree the binary comes from (BREVALO_BUILD_DIR; the build
step is then a no-op). It must start the demo service, print its address and
accounts, start the app pointed at it, and stop the demo when the app quits or
when it is itself terminated. A session saved during the first run is resumed
by the second: the demo keeps its port, certificate and state."""

import re
from pathlib import Path

from harness import APP_ID, STEP, Demo, process_name, tree, wait_gone

RUN = Path(__file__).resolve().parents[2] / "scripts" / "run.sh"
START = 120  # the build step runs first; on a built tree it only checks
INSTALLATION = "e2e-run-installation"


def child(run, name):
    """The pid of the run command's descendant called `name`, or None."""
    return next((p for p in tree(run.pid)[1:] if process_name(p) == name), None)


def environment(pid):
    """The environment a process was started with."""
    raw = Path(f"/proc/{pid}/environ").read_bytes()
    return dict(item.split("=", 1) for item in raw.decode().split("\0") if "=" in item)


class Run:
    """One start of the run command, once the app shows its first page."""

    def __init__(self, session, launch, paths, log_name):
        self.command = launch(log_name, command=["bash", RUN], env={
            "CI": "true", "BREVALO_BUILD_DIR": str(paths.app.parent),
            "BREVALO_DEMO_DIR": str(session.root / "demo-run")})
        self.command.wait_for_log("page finished: ", START)
        self.app = child(self.command, "brevalo")
        self.demo = child(self.command, "brevalo-demo")
        under = [(p, process_name(p)) for p in tree(self.command.pid)]
        assert self.app and self.demo, f"processes under the run command: {under}"
        found = re.search(r"^Demo service: (.*)$", self.command.log(), re.M)
        self.origin = found.group(1) if found else ""

    def pids(self):
        return [self.command.pid, self.app, self.demo]

    def wait_all_gone(self, after):
        left = wait_gone(self.pids(), STEP)
        assert not left, f"after {after}, still running: {[(p, process_name(p)) for p in left]}"


def test_run_command_starts_demo_and_app_and_stops_them(session, keyring, launch, paths):
    session.write_prefs("esya", INSTALLATION)

    # First run: what it prints, what the app is given, quitting the app.
    first = Run(session, launch, paths, "run-1")
    output = first.command.log()
    assert re.fullmatch(r"https://127\.0\.0\.1:[0-9]+", first.origin), output[:600]
    assert "musteri@ornek.com / demo1234" in output, output[:600]
    assert "business 42, password demo1234" in output, output[:600]

    given = environment(first.app)
    cert = Path(given.get("BREVALO_EXTRA_CERTIFICATE", ""))
    assert given.get("BREVALO_SERVICE_ORIGIN") == first.origin
    assert given.get("BREVALO_PAYMENT_HOSTS") == "localhost"
    assert cert.is_file(), f"certificate {cert} given to the app is not a file"
    session.screenshot_once_painted("home")

    # A customer session saved in the keyring, made on this demo (its
    # certificate is the one the app was given).
    demo = Demo.at(session, first.origin, cert)
    token = demo.customer_token("esya", INSTALLATION)
    keyring.store({"esya": {"token": token,
                            "workspace": f"{first.origin}/musteri-hesabim?service=esya"}})

    session.run(["gapplication", "action", APP_ID, "quit"], timeout=STEP)
    assert first.command.wait_exit(STEP) == 0, "the run command's status after quit"
    first.wait_all_gone(f"gapplication action {APP_ID} quit")

    # Second run: same address, the saved session resumes; terminating it.
    second = Run(session, launch, paths, "run-2")
    assert second.origin == first.origin, "the second run moved the demo"
    second.command.wait_for_page(f"{second.origin}/musteri-hesabim?service=esya")
    session.screenshot_once_painted("resumed")

    second.command.proc.terminate()
    # Ended by the signal, or exiting with 128 + 15 from its trap.
    assert second.command.wait_exit(STEP) in (-15, 143), \
        f"the run command's status after TERM: {second.command.status}"
    second.wait_all_gone("TERM to the run command")
