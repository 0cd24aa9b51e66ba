#!/usr/bin/python3
"""A chaos soak: the real app against a misbehaving demo service and a
restless user, for a given time, checking that nothing is lost.

usage: bench/chaos.py [--minutes 60] [--seed N] [--out DIR] [--app PATH] [--demo PATH]

The app is build/brevalo unless --app names another; the demo service is the
one built beside it (<dir>/demo/brevalo-demo) unless --demo names another.
Without --seed a seed is drawn and printed. Output (the step log chaos.log,
the app's and the demo's output, chaos-app-NN.log, chaos-demo.log) goes to
--out, by default <dir>/chaos-<seed>. It runs on the e2e tests' harness
(tests/e2e/harness.py) and needs Debian's python3 with python3-gi.

Under a private X server, session bus, gnome-keyring and dunst, it starts the
demo service (with its controls on a port of their own) and the app, then runs
a schedule drawn from a random generator seeded with --seed: every few seconds
either the service changes how it misbehaves (answers normally, fails with a
status, refuses one token, hangs, resets connections mid-answer, sends page
loads to the sign-in page, goes down for a while) or the user does something
(activates the window, chooses a service, signs in on the web or as staff,
opens the notices, logs out, retries, quits or is killed and starts again,
locks or unlocks the keyring, answers an open alert). Every step is printed
with its number; the draws never depend on what the app did, so the same seed
gives the same steps, and a step whose precondition does not hold (no home
page to choose on, say) is printed as skipped.

Between steps and at the end it checks what must hold whatever happens, and
prints every violation with the seed and the step it was found after:
- no saved session disappears from the keyring unless the user logged out of
  it, and every logout reaches the service once it is back (the service's
  revoked tokens are exactly those logged out, plus sessions the app gave up
  because it could not keep them);
- the keyring item and the preferences file always parse;
- at most one automatic resume per service between two user steps, at most
  one feed request held by the service at once, at most one dialog of a kind;
- the 2.5 s tick keeps its time within 1 s, as the service sees it: the gap
  between two feed requests while nothing else happened (longest stall printed);
- no token in the app's output, the preferences file or a requested URL;
- for runs of 10 minutes or more, the anonymous memory of the app and its web
  processes at the end is within 5 MB of its level after the first 5 minutes;
  and since the user restarts the app, each run of the app that lives past
  its own first 5 minutes ends within 5 MB of its level then.

A run whose steps mostly did not happen proves nothing, so at the end it is
a violation too when an invariant above was never checked (the keyring
locked all along, say), no session saved during the run was seen in the
keyring, no logout reached the service, fewer than 3 quiet tick gaps a minute
were judged, or more than half of the user's steps were skipped or failed
(a sign-in whose page never came, a logout whose question never came).

The summary lists the steps of each kind, the skipped and failed ones, the
faults, the checks, the violations, the longest stall and the memory. Exit status 1 on a violation,
2 when the soak itself could not run.
"""

import argparse
import collections
import datetime
import http.client
import json
import os
import random
import re
import signal
import ssl
import subprocess
import sys
import time
from pathlib import Path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402  (the e2e tests' desktop, demo and app)
from gi.repository import GLib  # noqa: E402
APP_ID = "com.brevalo.Brevalo"
APP_PATH = "/" + APP_ID.replace(".", "/")
INSTALLATION = "5C0A7E11-3D2B-4E6F-8A90-B1C2D3E4F5A6"
EMAIL = "musteri@ornek.com"
PASSWORD = "demo1234"
LOGIN_KEYRING = "/org/freedesktop/secrets/collection/login"
KEYRING_PASSWORD = b"\n"  # harness.Keyring's
FEED_PATHS = ("/api/desktop/customer-notifications", "/api/delivery/notifications/",
              "/api/mobile/notifications")
RESUME = "/api/ios/session/resume"
TICK = 2.5
TICK_SLACK = 1.0
CUSTOMER_ICON = "#e3eef8"  # tint of the customer cards' icons on home.html
TOOLBAR_BAND = (58, 30)  # toolbar buttons: window-relative top, height
CONTENT_TOP = 125  # below the toolbar, window-relative
PANEL_WIDTH = 560  # the status panel is never wider
STEP_DEADLINE = 30.0
MEMORY_SETTLE = 300.0  # seconds before memory is taken as a level
USER_STEP_SPILL = 15.0  # seconds a user step's requests may go on after it
# What a run must have done to prove anything (see Soak.judge_run): every
# invariant below checked at least once, at least this many quiet tick gaps
# judged per minute, and at most this share of the user's steps skipped or
# failed.
INVARIANTS = ["keyring parses", "no saved session lost", "preferences parse",
              "one dialog of a kind", "one automatic resume", "tick on time",
              "one feed request in flight", "no token in logs, preferences, URLs",
              "logouts delivered", "revoked tokens match the logouts"]
LONG_RUN_INVARIANTS = ["memory within 5 MB"]  # runs of 10 minutes or more
QUIET_GAPS_PER_MINUTE = 3
MISSED_USER_STEPS_SHARE = 0.5


class Failed(str):
    """What a user step did when it did not get through (no sign-in page
    came, no logout question came): printed like any step, counted as
    failed, not as done."""


class SoakError(Exception):
    """The soak itself cannot go on (not a fault of the app)."""


def wait_until(predicate, seconds, interval=0.1):
    """True once predicate() holds, False when the deadline passes first."""
    deadline = time.monotonic() + seconds
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)


# --- Processes ------------------------------------------------------------------------


def anonymous_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Anonymous:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# --- The private desktop --------------------------------------------------------------


class Desktop(harness.Session):
    """The e2e tests' private desktop (X server, session bus, keyring, dunst),
    with what the soak does besides: the keyring locked and opened, windows
    of one process, commands run often (not kept for the end)."""

    def __init__(self, out):
        super().__init__("chaos", Path(out))

    def start(self):
        self.open()
        self.keyring = harness.Keyring(self).start()
        harness.Dunst(self).start()

    def _start_bus(self):
        # Services the bus starts get no display: the keyring's unlock prompt
        # cannot show, so a locked keyring stays locked until the user's own
        # unlock step.
        env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        done = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--nopidfile",
             "--address=unix:path=%s/bus" % self.root, "--print-address=1", "--print-pid=1"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=20,
            check=True)
        address, pid = done.stdout.split()[:2]
        self.track(int(pid))
        self.set_env(DBUS_SESSION_BUS_ADDRESS=address)

    def command(self, args, timeout=20, input_text=None):
        """Runs a short command to its end: (status, stdout); 124 when it ran
        too long. Unlike Session.run it keeps nothing for the end: the soak
        runs thousands."""
        try:
            done = subprocess.run(args, env=self.env, input=input_text, capture_output=True,
                                  text=True, timeout=timeout,
                                  stdin=None if input_text is not None else subprocess.DEVNULL)
            return done.returncode, done.stdout
        except subprocess.TimeoutExpired:
            return 124, ""

    # The keyring, as the user sees it.
    def keyring_item(self):
        """The saved-sessions item's text, "" when there is none, None when
        it cannot be read now."""
        try:
            done = subprocess.run(["secret-tool", "lookup"] + harness.SESSIONS_ITEM,
                                  env=self.env, capture_output=True, text=True, timeout=10,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode == 0:
            return done.stdout
        return None if done.stderr.strip() else ""

    def lock_keyring(self):
        try:
            self.bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service", "Lock",
                          GLib.Variant("(ao)", ([LOGIN_KEYRING],)))
            return True
        except GLib.Error as error:
            print("cannot lock the keyring: %s" % error.message, file=sys.stderr)
            return False

    def unlock_keyring(self):
        # The user types the password. It travels as a secret of a transfer
        # session, which lives as long as the bus connection that opened it:
        # the session's one connection carries the whole exchange.
        try:
            session = self.bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", "OpenSession",
                                    GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))))[1]
            self.bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                          "UnlockWithMasterPassword",
                          GLib.Variant("(o(oayays))", (LOGIN_KEYRING, (session, b"",
                                                                       KEYRING_PASSWORD,
                                                                       "text/plain"))))
            self.bus_call("org.freedesktop.secrets", session, "org.freedesktop.Secret.Session",
                          "Close")
            return True
        except GLib.Error as error:
            print("cannot unlock the keyring: %s" % error.message, file=sys.stderr)
            return False

    # The X display.
    def windows_of(self, pid):
        """The visible windows of that process: list of (id, name)."""
        found = []
        for wid in self.command(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])[1].split():
            found.append((wid, self.command(["xdotool", "getwindowname", wid])[1].strip()))
        return found

    def xdo(self, *args):
        return self.command(["xdotool"] + list(args), timeout=15)[0] == 0

    def grab(self, path):
        return self.command(["import", "-display", self.env["DISPLAY"], "-window", "root", path],
                            timeout=20)[0] == 0


# --- The demo service -----------------------------------------------------------------


class Demo(harness.Demo):
    """The e2e tests' demo service, with its controls also on a port of their
    own (they answer while the service is down) and the soak's calls."""

    def __init__(self, session, binary):
        super().__init__(session, binary)
        self.control_port = 0
        self.context = None

    def start(self):
        control_file = self.session.root / "demo-control-port"
        portfile = self.session.root / "demo-port"
        self.proc = self.session.spawn(
            [str(self.binary), "--port", "0", "--cert-dir", str(self.session.root / "cert"),
             "--port-file", str(portfile), "--state", str(self.state), "--control-port-file",
             str(control_file)], log=self.log_path)

        def written():
            return control_file.exists() and control_file.read_text().strip().isdigit()

        harness.wait_until(written, "the demo service's port files", 30,
                           give_up=lambda: None if self.proc.poll() is None else "it exited")
        self.port = int(portfile.read_text())
        self.control_port = int(control_file.read_text())
        self.context = ssl.create_default_context(cafile=str(self.cert))
        return self

    def call(self, method, path, body=None):
        """A request to the controls' own port: (status, JSON answer)."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.control_port,
                                                 context=self.context, timeout=20)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(method, path, None if body is None else json.dumps(body), headers)
            answer = connection.getresponse()
            data = answer.read()
            return answer.status, json.loads(data) if data else None
        finally:
            connection.close()

    def chaos(self, method, path, body=None):
        """A control, /_demo/<path>, on the controls' port; its JSON answer."""
        status, data = self.call(method, "/_demo/" + path, body)
        if status != 200:
            raise SoakError("demo control %s %s answered %d" % (method, path, status))
        return data


# --- The app --------------------------------------------------------------------------


class App:
    """The app across its runs: each start is one harness.App with a log of
    its own (app-01.log, app-02.log, ...)."""

    def __init__(self, desktop, demo, binary):
        self.desktop = desktop
        self.demo = demo
        self.binary = binary
        self.run = None
        self.started_at = 0.0
        self.starts = 0
        self.logs = []

    def start(self):
        self.starts += 1
        self.started_at = time.monotonic()
        self.run = harness.App.start(self.desktop, [self.binary], "app-%02d" % self.starts,
                                     env=self.demo.app_env())
        self.logs.append(str(self.run.log_path))
        if not wait_until(lambda: self.window() or not self.running(), STEP_DEADLINE, 0.5):
            raise SoakError("the app's window did not show")
        if not self.running():
            raise SoakError("the app exited at start")

    def running(self):
        return self.run is not None and self.run.alive()

    def window(self):
        """The main window's X id, or None."""
        if not self.running():
            return None
        return next((w for w, name in self.desktop.windows_of(self.run.pid) if name == "Brevalo"),
                    None)

    def dialogs(self):
        """The app's other visible windows: list of (id, name)."""
        if not self.running():
            return []
        return [w for w in self.desktop.windows_of(self.run.pid) if w[1] != "Brevalo"]

    def memory_kb(self):
        """Anonymous memory of the app and its web processes."""
        if not self.running():
            return 0
        pids = [self.run.pid] + [p for p in self.run.helpers()
                                 if "WebProcess" in harness.process_name(p)]
        return sum(anonymous_kb(pid) for pid in pids)

    def action(self, name):
        """Activates one of the actions the app exports (its menu's)."""
        try:
            self.desktop.bus_call(APP_ID, APP_PATH, "org.gtk.Actions", "Activate",
                                  GLib.Variant("(sava{sv})", (name, [], {})))
            return True
        except GLib.Error:
            return False

    def settle(self):
        """A round trip through the app's main loop."""
        self.desktop.app_actions()

    def pages(self):
        return re.findall(r"page finished: (\S*)", self.run.log()) if self.run else []

    def quit(self):
        if not self.running():
            return True
        self.run.quit()
        try:
            self.run.wait_exit(STEP_DEADLINE)
        except harness.WaitTimeout:
            return False
        for pid in self.run.helpers():
            harness.kill_tree(pid, 5)
        return True

    def kill(self):
        if self.running():
            self.run.kill()


# --- The schedule ---------------------------------------------------------------------

SERVICE_STEPS = [("normal", 8), ("status", 3), ("refuse_token", 1), ("hang", 1), ("reset", 2),
                 ("sign_in_redirect", 1), ("down", 2)]
USER_STEPS = [("focus", 5), ("choose", 3), ("sign_in_web", 3), ("sign_in_staff", 2),
              ("notices", 3), ("logout", 2), ("retry", 1), ("quit_restart", 1),
              ("kill_restart", 1), ("keyring", 1), ("answer_alert", 2)]


def draw_step(rng):
    """One step of the schedule: its kind, parameters and the pause after it.
    Always the same draws in the same order, whatever the app did."""
    side = rng.random()
    service_kind = rng.choices([k for k, _ in SERVICE_STEPS], [w for _, w in SERVICE_STEPS])[0]
    user_kind = rng.choices([k for k, _ in USER_STEPS], [w for _, w in USER_STEPS])[0]
    params = {
        "status": rng.choice([500, 502, 503]),
        "times": rng.randint(1, 20),
        "seconds": rng.randint(5, 30),
        "by_time": rng.random() < 0.5,
        "down_seconds": rng.randint(5, 60),
        "down_mode": rng.choice(["refuse", "reset"]),
        "pick": rng.randint(0, 1000),
        "customer": rng.choice(["esya", "evcil"]),
        "confirm": rng.random() < 0.8,
    }
    pause = rng.uniform(2.0, 9.0)
    kind = ("service", service_kind) if side < 0.4 else ("user", user_kind)
    return kind, params, pause


class Soak:
    def __init__(self, args):
        self.args = args
        self.seed = args.seed
        self.rng = random.Random(args.seed)
        self.out = args.out
        self.desktop = Desktop(self.out)
        self.demo = Demo(self.desktop, os.path.abspath(args.demo))
        self.app = App(self.desktop, self.demo, os.path.abspath(args.app))
        self.step = 0
        self.started = 0.0
        self.kinds = collections.Counter()
        self.faults = collections.Counter()
        self.skipped = collections.Counter()
        self.failed = collections.Counter()  # user steps that did not get through
        self.user_steps = 0
        self.checks = collections.Counter()
        self.violations = []
        self.log_file = open(os.path.join(self.out, "chaos.log"), "a")
        # What the user holds: the saved token of each service seen in the
        # keyring and not logged out of; the tokens logged out of.
        self.known = {}
        self.logged_out = set()
        self.logouts_delivered = 0
        self.seen_saved = set()
        self.saved_before_start = set()
        self.keyring_locked = False
        self.locked_since_start = False
        self.superseded = 0
        self.logouts_while_down = 0
        self.fault = "normal"
        self.down_until = 0.0
        # The service's request log, read as it grows.
        self.requests = []
        self.seq = 0
        self.feed_last = None  # (wall time, path) of the last feed request
        self.longest_stall = 0.0
        self.stall_intervals = 0
        self.held_reported = {}
        self.marks = []  # (wall time, "user" or "service") of every step
        self.loops = set()
        self.app_log_offsets = {}
        self.memory_start = None
        self.memory_end = None
        self.run_levels = {}  # app pid: its memory after its first 5 minutes
        self.runs_compared = 0
        self.largest_growth = 0
        self.dialog_kinds_max = 0

    # Output.
    def say(self, text):
        line = "[%7.1fs] %s" % (time.monotonic() - self.started, text) if self.started else text
        print(line, flush=True)
        self.log_file.write(line + "\n")
        self.log_file.flush()

    def violation(self, what):
        text = "VIOLATION seed=%d step=%d: %s" % (self.seed, self.step, what)
        self.violations.append(text)
        self.say(text)

    # Reading what the service saw.
    def read_requests(self):
        data = self.demo.chaos("GET", "requests?after=%d" % self.seq)
        fresh = data["requests"]
        if fresh:
            self.seq = fresh[-1]["seq"]
        self.requests.extend(fresh)
        return fresh

    @staticmethod
    def wall(entry):
        return datetime.datetime.fromisoformat(entry["time"].replace("Z", "+00:00")).timestamp()

    # --- Invariants ---
    def saved_sessions(self):
        """The keyring's saved sessions as a dict; None when it cannot be read now."""
        if self.keyring_locked:
            return None
        text = self.desktop.keyring_item()
        if text is None:
            return None
        self.checks["keyring parses"] += 1
        if text == "":
            return {}
        try:
            value = json.loads(text)
        except ValueError:
            self.violation("the keyring item does not parse as JSON")
            return None
        if not isinstance(value, dict):
            self.violation("the keyring item is not a JSON object")
            return None
        return value

    @staticmethod
    def live(saved):
        return {k: v.get("token") for k, v in saved.items()
                if not k.startswith("_") and isinstance(v, dict) and v.get("token")}

    def check_sessions(self, saved):
        if saved is None:
            return
        self.checks["no saved session lost"] += 1
        live = self.live(saved)
        for service, token in list(self.known.items()):
            if live.get(service) == token:
                continue
            del self.known[service]
            if live.get(service) and self.locked_since_start:
                # The app started, or went on, without being able to read the
                # keyring; the user signed in again and the new session took
                # the old one's place.
                self.superseded += 1
                self.say("note: the saved session of %s was replaced by a new sign-in made while "
                         "the app could not read the keyring" % service)
                continue
            self.violation("the saved session of %s is %s without a logout"
                           % (service, "replaced" if live.get(service) else "gone from the keyring"))
        for service, token in live.items():
            if token in self.logged_out:
                self.violation("a session of %s logged out of is saved again" % service)
            self.known[service] = token
            self.seen_saved.add(token)

    def check_preferences(self):
        path = os.path.join(self.desktop.home, ".config", "brevalo", "preferences.json")
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            return ""
        self.checks["preferences parse"] += 1
        try:
            json.loads(text)
        except ValueError:
            self.violation("the preferences file does not parse")
        return text

    def check_dialogs(self):
        self.checks["one dialog of a kind"] += 1
        kinds = collections.Counter()
        dialogs = self.app.dialogs()
        for wid, name in dialogs:
            geometry = self.desktop.command(["xdotool", "getwindowgeometry", wid])[1]
            size = re.search(r"Geometry: (\S+)", geometry)
            kinds[(name, size.group(1) if size else "")] += 1
        for (name, size), count in kinds.items():
            if count > 1:
                self.violation("%d dialogs of one kind open (title %r, %s)" % (count, name, size))
        return dialogs

    def check_requests(self, fresh):
        # Resumes: at most one per service that nobody asked for since the
        # last step; a user step may cause two of its own (a launch's resume
        # that fails at once, then the activation's).
        self.checks["one automatic resume"] += 1
        since, side = self.marks[-1] if self.marks else (0.0, "service")
        allowed = 1 + (2 if side == "user" else 0)
        # A user step's own resumes may come after the next step began: a
        # web sign-in's exchange and resume follow its page loads.
        if len(self.marks) >= 2 and self.marks[-2][1] == "user" and \
                since - self.marks[-2][0] < USER_STEP_SPILL:
            allowed += 2
        resumes = collections.Counter()
        for entry in self.requests[::-1]:
            if self.wall(entry) < since:
                break
            if entry["path"] == RESUME:
                try:
                    resumes[json.loads(entry["body"]).get("service", "?")] += 1
                except ValueError:
                    resumes["?"] += 1
        for service, count in resumes.items():
            if count > allowed and (service, since) not in self.loops:
                self.loops.add((service, since))
                self.violation("%d resumes of %s since the last step (%s)" % (count, service, side))
        # The tick, as the service sees it.
        for entry in fresh:
            if not entry["path"].startswith(FEED_PATHS):
                continue
            at = self.wall(entry)
            url = entry["path"] + ("?" + entry["query"] if entry["query"] else "")
            last, self.feed_last = self.feed_last, (at, url)
            if not last or last[1] != url:
                continue
            # Only gaps in which nothing happened count: no step began, and
            # the service neither held nor refused requests.
            quiet = self.fault not in ("hang", "down") and \
                not any(last[0] - 0.5 <= when <= at for when, _ in self.marks)
            if not quiet:
                continue
            gap = at - last[0]
            self.stall_intervals += 1
            self.checks["tick on time"] += 1
            stall = gap - TICK
            if stall > self.longest_stall:
                self.longest_stall = stall
            if stall > TICK_SLACK:
                self.violation("the tick came %.2f s late (feed requests %.2f s apart)"
                               % (stall, gap))

    def check_held(self):
        self.checks["one feed request in flight"] += 1
        # The service holds a request until the app gives up on it (its
        # connection closes) or the faults are cleared.
        held = self.demo.chaos("GET", "fault")["held"]["most"]
        for path, most in held.items():
            if path.startswith(FEED_PATHS) and most > max(1, self.held_reported.get(path, 0)):
                self.held_reported[path] = most
                self.violation("%d feed requests to %s in flight at once" % (most, path))

    def check_tokens(self, prefs_text, fresh):
        tokens = [t["token"] for t in self.demo.chaos("GET", "tokens")["tokens"]]
        if not tokens:
            return
        self.checks["no token in logs, preferences, URLs"] += 1
        for log in self.app.logs:
            offset = self.app_log_offsets.get(log, 0)
            try:
                with open(log, errors="replace") as f:
                    f.seek(offset)
                    text = f.read()
                    self.app_log_offsets[log] = f.tell()
            except OSError:
                continue
            for token in tokens:
                if token in text:
                    self.violation("a token in the app's output %s" % os.path.basename(log))
        for token in tokens:
            if token in prefs_text:
                self.violation("a token in the preferences file")
        for entry in fresh:
            url = entry["path"] + "?" + entry["query"]
            for token in tokens:
                if token in url:
                    self.violation("a token in the URL of a request to %s" % entry["path"])

    def check(self):
        """Every invariant that can be checked now."""
        fresh = self.read_requests()
        self.check_sessions(self.saved_sessions())
        prefs = self.check_preferences()
        self.check_dialogs()
        self.check_requests(fresh)
        self.check_held()
        self.check_tokens(prefs, fresh)
        if not self.app.running():
            self.violation("the app is not running")
            self.start_app()

    # --- Service steps ---
    def service_step(self, kind, p):
        self.faults[kind] += 1
        self.demo.chaos("POST", "fault/clear")
        self.fault = kind
        if kind == "normal":
            return "answers normally"
        if kind == "status":
            body = {"kind": "status", "status": p["status"]}
            if p["by_time"]:
                body["seconds"] = p["seconds"]
                what = "%d for %d s" % (p["status"], p["seconds"])
            else:
                body["times"] = p["times"]
                what = "%d for the next %d requests" % (p["status"], p["times"])
            self.demo.chaos("POST", "fault", body)
            return what
        if kind == "refuse_token":
            known = sorted(self.known.items())
            if not known:
                return "401 for one token: none saved (answers normally)"
            service, token = known[p["pick"] % len(known)]
            self.demo.chaos("POST", "fault", {"kind": "refuse_token", "token": token})
            return "401 for the token of %s" % service
        if kind == "hang":
            self.demo.chaos("POST", "fault", {"kind": "hang"})
            return "holds every request unanswered"
        if kind == "reset":
            self.demo.chaos("POST", "fault", {"kind": "reset", "times": p["times"]})
            return "resets the next %d connections mid-answer" % p["times"]
        if kind == "sign_in_redirect":
            self.demo.chaos("POST", "fault", {"kind": "sign_in_redirect"})
            return "sends page loads to the sign-in page"
        if kind == "down":
            self.demo.chaos("POST", "fault", {"kind": "down", "seconds": p["down_seconds"],
                                                "mode": p["down_mode"]})
            self.down_until = time.monotonic() + p["down_seconds"]
            return "down for %d s (%s)" % (p["down_seconds"], p["down_mode"])
        raise AssertionError(kind)

    # --- User steps ---
    def window(self):
        wid = self.app.window()
        if not wid:
            raise SoakError("no main window")
        return wid

    def focus_away(self):
        # No window manager: the focus goes to the root window and the pointer
        # leaves the main window (GTK counts the window under the pointer).
        self.desktop.xdo("mousemove", "5", "795")
        match = re.search(r"Window id: (0x[0-9a-f]+)", self.desktop.command(["xwininfo", "-root"])[1])
        if match:
            self.desktop.xdo("windowfocus", match.group(1))
        self.app.settle()

    def focus_back(self):
        self.desktop.xdo("windowfocus", "--sync", self.window())
        self.app.settle()

    def geometry(self):
        """The main window's place on the screen: (x, y, w, h)."""
        out = self.desktop.command(["xdotool", "getwindowgeometry", "--shell", self.window()])[1]
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def runs(self, axis, geometry, offset):
        """Grabs the screen, crops geometry (WxH+X+Y) and gives the runs
        (first, last; screen pixels from offset) of columns (axis x) or rows
        (axis y) holding anything but the colour of the crop's top-left pixel."""
        shot = os.path.join(self.desktop.root, "grab.png")
        if not self.desktop.grab(shot):
            return []
        background = self.desktop.command(["convert", shot, "-crop", geometry, "+repage", "-format",
                                       "%[pixel:p{0,0}]", "info:"])[1].strip()
        size = geometry.split("+")[0]
        width, height = size.split("x")
        scale = "%sx1!" % width if axis == "x" else "1x%s!" % height
        text = self.desktop.command(["convert", shot, "-crop", geometry, "+repage", "-fuzz", "2%",
                                 "-fill", "black", "-opaque", background, "-fill", "white",
                                 "+opaque", "black", "-scale", scale, "-threshold", "0",
                                 "txt:-"])[1]
        found, start, previous, last = [], 0, False, 0
        for line in text.splitlines()[1:]:
            match = re.match(r"(\d+),(\d+):", line)
            if not match:
                continue
            i = int(match.group(1) if axis == "x" else match.group(2))
            on = "#FFFFFF" in line or "white" in line
            if on and not previous:
                start = i
            if not on and previous:
                found.append((start + offset, i - 1 + offset))
            previous, last = on, i
        if previous:
            found.append((start + offset, last + offset))
        return found

    def toolbar_buttons(self):
        """(left, right) of each visible toolbar button, left to right."""
        x, y, w, _ = self.geometry()
        left = w * 2 // 5
        return [(a, b, y + TOOLBAR_BAND[0] + TOOLBAR_BAND[1] // 2) for a, b in
                self.runs("x", "%dx%d+%d+%d" % (w - left, TOOLBAR_BAND[1], x + left,
                                                 y + TOOLBAR_BAND[0]), x + left)]

    def click_toolbar(self, which):
        """Clicks "Çıkış yap" (the narrowest button: the others are the
        notices button, rightmost, and the way back to the open session) or
        the notices button. False when it is not shown."""
        buttons = self.toolbar_buttons()
        if not buttons:
            return False
        logout = min(buttons, key=lambda b: b[1] - b[0])
        if which == "logout":
            target = logout
        elif len(buttons) >= 2 and buttons[-1] != logout:
            target = buttons[-1]
        else:
            return False
        self.desktop.xdo("mousemove", str((target[0] + target[1]) // 2), str(target[2]), "click",
                         "1")
        return True

    def click_panel_button(self):
        """Clicks the retry button of the status panel; False without one."""
        x, y, w, h = self.geometry()
        left, height = (w - PANEL_WIDTH) // 2, h - CONTENT_TOP - 8
        rows = self.runs("y", "%dx%d+%d+%d" % (PANEL_WIDTH, height, x + left, y + CONTENT_TOP),
                         y + CONTENT_TOP)
        if len(rows) < 2 or rows[-1][1] - rows[-1][0] + 1 < 24:
            return False
        self.desktop.xdo("mousemove", str(x + w // 2), str((rows[-1][0] + rows[-1][1]) // 2),
                         "click", "1")
        return True

    def home_icons(self):
        """The bounding box (w, h, x, y) of the customer cards' icons, or None."""
        shot = os.path.join(self.desktop.root, "grab.png")
        if not self.desktop.grab(shot):
            return None
        status, out = self.desktop.command(["convert", shot, "-fill", "black", "+opaque",
                                        CUSTOMER_ICON, "-fill", "white", "-opaque", CUSTOMER_ICON,
                                        "-format", "%@", "info:"])
        match = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out.strip())
        if not match:
            return None
        w, h, x, y = map(int, match.groups())
        return (w, h, x, y) if w >= 40 and h >= 40 else None

    def click_card(self, key):
        """On the local home page: clicks the card of that service."""
        box = []

        def home_shown():
            box[:] = [self.home_icons()]
            return box[0] is not None

        if not wait_until(home_shown, 6, 0.5):
            return False
        w, h, x, y = box[0]
        side = h
        if key == "esya":
            at = (x + side // 2, y + side // 2)
        elif key == "evcil":
            at = (x + w - side // 2, y + side // 2)
        else:  # "paket": the right card of the first row, above the customer cards
            return self.desktop.xdo("mousemove", "--window", self.window(), "900", "390", "click",
                                    "1")
        self.desktop.xdo("mousemove", str(at[0]), str(at[1]), "click", "1")
        return True

    def user_step(self, kind, p):
        app = self.app
        if kind == "focus":
            self.focus_away()
            self.focus_back()
            return "deactivates and activates the window"
        if kind == "choose":
            app.action("showHome")
            key = ["esya", "evcil", "paket"][p["pick"] % 3]
            return "chooses %s on the home page" % key if self.click_card(key) else None
        if kind == "sign_in_web":
            return self.sign_in_web(p["customer"])
        if kind == "sign_in_staff":
            return self.sign_in_staff()
        if kind == "notices":
            return "opens the notices" if self.click_toolbar("notices") else None
        if kind == "retry":
            return "clicks \"Tekrar dene\"" if self.click_panel_button() else None
        if kind == "logout":
            return self.logout(p["confirm"])
        if kind == "quit_restart":
            self.compare_run_memory()
            if not app.quit():
                self.violation("the app did not quit")
                app.kill()
            self.measure_memory_if_due()
            self.start_app()
            return "quits and starts again"
        if kind == "kill_restart":
            self.measure_memory_if_due()
            self.compare_run_memory()
            app.kill()
            self.start_app()
            return "is killed (SIGKILL) and starts again"
        if kind == "keyring":
            if self.keyring_locked:
                if not self.desktop.unlock_keyring():
                    raise SoakError("the keyring did not unlock")
                self.keyring_locked = False
                return "unlocks the keyring"
            if not self.desktop.lock_keyring():
                raise SoakError("the keyring did not lock")
            self.keyring_locked = True
            self.locked_since_start = True
            return "locks the keyring"
        if kind == "answer_alert":
            # Escape: "Tamam" of an alert, "Vazgeç" of a question (a logout
            # question answered here would be a logout the soak did not see).
            dialogs = self.check_dialogs()
            if not dialogs:
                return None
            self.desktop.xdo("windowfocus", dialogs[-1][0])
            self.desktop.xdo("key", "--clearmodifiers", "Escape")
            self.focus_back()
            return "closes the open alert"
        raise AssertionError(kind)

    def sign_in_web(self, key):
        app = self.app
        app.action("showHome")
        if not self.click_card(key):
            return None
        sign_in = "/musteri-giris?service=%s" % key

        def form_shown():
            pages = app.pages()
            return bool(pages) and sign_in in pages[-1]

        if not wait_until(form_shown, 10, 0.2):
            return Failed("chooses %s; no sign-in page came" % key)
        wid = self.window()
        # A click on the page's header gives the page the keyboard; the form's
        # fields are the first controls after it.
        self.desktop.xdo("mousemove", "--window", wid, "640", "145", "click", "1")
        self.desktop.xdo("key", "--clearmodifiers", "Tab")
        self.desktop.xdo("type", "--delay", "15", EMAIL)
        self.desktop.xdo("key", "--clearmodifiers", "Tab")
        self.desktop.xdo("type", "--delay", "15", PASSWORD)
        self.desktop.xdo("key", "--clearmodifiers", "Return")
        return "signs in to %s on the web" % key

    def sign_in_staff(self):
        app = self.app
        app.action("showHome")
        if not self.click_card("paket"):
            return None

        def form_shown():
            pages = app.pages()
            return bool(pages) and pages[-1].endswith("/login.html")

        if not wait_until(form_shown, 10, 0.2):
            return Failed("chooses paket; no staff sign-in page came")
        looked_up = sum(1 for r in self.requests if r["path"] == "/api/auth/users")
        self.desktop.xdo("type", "--delay", "40", "42")
        self.desktop.xdo("key", "--clearmodifiers", "Return")

        def users_asked():
            self.read_requests()
            return sum(1 for r in self.requests if r["path"] == "/api/auth/users") > looked_up

        if not wait_until(users_asked, 10, 0.3):
            return Failed("types business 42; the service did not list its users")
        # The first user of the list (the delivery manager) has the focus;
        # an arrow key chooses: Down the courier, Up the manager again.
        time.sleep(1.0)  # pacing: the list is drawn after the answer
        self.desktop.xdo("key", "--clearmodifiers", "--delay", "60", "Down", "Up", "Tab")
        self.desktop.xdo("type", "--delay", "40", PASSWORD)
        self.desktop.xdo("key", "--clearmodifiers", "Return")
        return "signs in as the delivery manager of business 42"

    def logout(self, confirm):
        if self.keyring_locked:
            return None
        before = self.saved_sessions()
        if before is None:
            return None
        self.check_sessions(before)
        open_before = {w for w, _ in self.app.dialogs()}
        if not self.click_toolbar("logout"):
            return None
        question = []

        def asked():
            question[:] = [w for w, _ in self.app.dialogs() if w not in open_before]
            return bool(question)

        if not wait_until(asked, STEP_DEADLINE, 0.3):
            return Failed("asks to log out; no question came")
        self.desktop.xdo("windowfocus", question[0])
        self.desktop.xdo("key", "--clearmodifiers", "Return" if confirm else "Escape")
        wait_until(lambda: question[0] not in {w for w, _ in self.app.dialogs()}, 10, 0.3)
        self.focus_back()
        if not confirm:
            return "asks to log out and answers Vazgeç"
        # The session of the current service leaves its key at once.
        after = None

        def revoked_now():
            nonlocal after
            after = self.saved_sessions()
            return after is not None and (self.live(after) != self.live(before))

        wait_until(revoked_now, 5, 0.3)
        if after is None:
            return Failed("logs out; the keyring could not be read")
        gone = [s for s, t in self.live(before).items() if self.live(after).get(s) != t]
        for service in gone:
            token = self.known.pop(service, None) or self.live(before)[service]
            self.logged_out.add(token)
        down = ""
        if time.monotonic() < self.down_until and self.fault == "down":
            down = " while the service is down"
            self.logouts_while_down += len(gone)
        return "logs out of %s%s" % (", ".join(gone) or "nothing saved", down)

    def start_app(self):
        self.locked_since_start = self.keyring_locked
        self.app.start()

    # --- Memory ---
    def measure_memory_if_due(self):
        """The level after the run's first 5 minutes; and, since the user
        restarts the app now and then, each run of the app that lives past
        its own first 5 minutes is compared with that level when it ends."""
        if self.args.minutes < 10 or not self.app.running():
            return
        now = time.monotonic()
        if self.memory_start is None and now - self.started >= MEMORY_SETTLE:
            self.memory_start = self.app.memory_kb()
            self.say("memory after 5 minutes: %d kB anonymous (app and web processes)"
                     % self.memory_start)
        pid = self.app.run.pid
        if pid not in self.run_levels and now - self.app.started_at >= MEMORY_SETTLE:
            self.run_levels[pid] = self.app.memory_kb()

    def compare_run_memory(self):
        """Before the app ends: its memory against its level after 5 minutes."""
        if self.args.minutes < 10 or not self.app.running():
            return
        level = self.run_levels.get(self.app.run.pid)
        if level is None:
            return
        now_kb = self.app.memory_kb()
        self.checks["memory of one run within 5 MB"] += 1
        self.runs_compared += 1
        self.largest_growth = max(self.largest_growth, now_kb - level)
        if now_kb > level + 5 * 1024:
            self.violation("anonymous memory of one run of the app grew from %d kB (after its "
                           "first 5 minutes) to %d kB" % (level, now_kb))

    # --- The run ---
    def run(self):
        os.makedirs(self.out, exist_ok=True)
        self.say("chaos soak: seed %d, %s minutes, output %s" % (self.seed, self.args.minutes,
                                                                self.out))
        self.say("replay: bench/chaos.py --minutes %s --seed %d" % (self.args.minutes, self.seed))
        self.desktop.start()
        self.demo.start()
        self.demo.chaos("POST", "feed", {"feed": "all", "items": [
            {"id": "c-1", "title": "Sipariş", "body": "Hazır", "created": "2026-01-01T10:00:00Z"}]})
        # The user signed in to esya in an earlier run.
        harness.saved_customer_session(self.desktop, self.demo, self.desktop.keyring, "esya",
                                       INSTALLATION, EMAIL)
        self.check_sessions(self.saved_sessions())
        self.saved_before_start = set(self.seen_saved)
        self.start_app()
        self.started = time.monotonic()
        end = self.started + self.args.minutes * 60
        while time.monotonic() < end:
            self.step += 1
            (side, kind), params, pause = draw_step(self.rng)
            self.kinds[kind] += 1
            self.user_steps += side == "user"
            self.marks.append((time.time(), side))
            try:
                what = (self.service_step if side == "service" else self.user_step)(kind, params)
            except SoakError:
                raise
            if what is None:
                self.skipped[kind] += 1
                self.say("step %d: %s %s: skipped (not possible now)" % (self.step, side, kind))
            elif isinstance(what, Failed):
                self.failed[kind] += 1
                self.say("step %d: %s %s: FAILED: %s" % (self.step, side, kind, what))
            else:
                self.say("step %d: %s %s: %s" % (self.step, side, kind, what))
            self.check()
            self.measure_memory_if_due()
            # The pause, with the checks going on.
            pause_end = min(end, time.monotonic() + pause)
            while time.monotonic() < pause_end:
                time.sleep(min(2.0, max(0.0, pause_end - time.monotonic())))
                self.check()
                self.measure_memory_if_due()
        self.finish()

    def finish(self):
        self.step += 1
        self.say("step %d: end: the service answers normally, the keyring opens, the app "
                 "becomes active until every logout is delivered" % self.step)
        self.marks.append((time.time(), "user"))
        self.demo.chaos("POST", "fault/clear")
        if self.keyring_locked:
            self.desktop.unlock_keyring()
            self.keyring_locked = False
        if not self.app.running():
            self.start_app()

        def delivered():
            logouts = {entry["token"] for entry in self.demo.chaos("GET", "logouts")["logouts"]}
            if self.logged_out <= logouts:
                return True
            self.focus_away()
            self.focus_back()
            return False

        self.checks["logouts delivered"] += 1
        if not wait_until(delivered, 60, 2.0):
            logouts = {entry["token"] for entry in self.demo.chaos("GET", "logouts")["logouts"]}
            self.violation("%d logouts never reached the service"
                           % len(self.logged_out - logouts))
        logouts = {entry["token"] for entry in self.demo.chaos("GET", "logouts")["logouts"]}
        self.logouts_delivered = len(self.logged_out & logouts)
        self.check()
        revoked = {t["token"] for t in self.demo.chaos("GET", "tokens")["tokens"] if t["revoked"]}
        self.checks["revoked tokens match the logouts"] += 1
        for token in revoked - self.logged_out:
            if token in self.seen_saved:
                self.violation("a saved session was revoked on the service without a logout")
        given_up = len(revoked - self.logged_out)
        self.compare_run_memory()
        if self.args.minutes >= 10 and self.memory_start is not None:
            self.memory_end = self.app.memory_kb()
            self.checks["memory within 5 MB"] += 1
            if self.memory_end > self.memory_start + 5 * 1024:
                self.violation("anonymous memory grew from %d kB to %d kB"
                               % (self.memory_start, self.memory_end))
        self.judge_run()
        self.summary(given_up)

    def judge_run(self):
        """A run whose steps mostly did not happen proves nothing: a violation
        unless every invariant was checked, a session saved during the run was
        seen in the keyring, a logout was delivered, enough quiet tick gaps
        were judged, and the user's steps mostly got through."""
        expected = INVARIANTS + (LONG_RUN_INVARIANTS if self.args.minutes >= 10 else [])
        never = [name for name in expected if not self.checks[name]]
        if never:
            self.violation("invariants never checked: %s" % ", ".join(never))
        if not self.seen_saved - self.saved_before_start:
            self.violation("no session saved during the run was seen in the keyring")
        if not self.logouts_delivered:
            self.violation("no logout was delivered to the service (%d made)"
                           % len(self.logged_out))
        least_gaps = int(QUIET_GAPS_PER_MINUTE * self.args.minutes)
        if self.stall_intervals < least_gaps:
            self.violation("only %d quiet tick gaps judged (at least %d for %s minutes)"
                           % (self.stall_intervals, least_gaps, self.args.minutes))
        missed = sum(self.skipped[k] for k, _ in USER_STEPS) + sum(self.failed.values())
        if missed > MISSED_USER_STEPS_SHARE * self.user_steps:
            self.violation("%d of %d user steps skipped or failed" % (missed, self.user_steps))

    def summary(self, given_up):
        self.say("=== summary: seed %d, %s minutes, %d steps ===" % (self.seed, self.args.minutes,
                                                                  self.step))
        self.say("steps: " + ", ".join("%s %d" % kv for kv in sorted(self.kinds.items())))
        self.say("skipped: " + (", ".join("%s %d" % kv for kv in sorted(self.skipped.items()))
                                or "none"))
        self.say("user steps failed: " + (", ".join("%s %d" % kv
                                                    for kv in sorted(self.failed.items()))
                                          or "none"))
        self.say("faults injected: " + ", ".join("%s %d" % kv
                                                 for kv in sorted(self.faults.items())))
        self.say("invariants checked: " + ", ".join("%s %d" % kv
                                                    for kv in sorted(self.checks.items())))
        self.say("logouts made: %d (%d while the service was down, %d delivered); sessions given "
                 "up by the app: %d; sessions replaced by a sign-in while the keyring was "
                 "locked: %d; sessions saved during the run: %d; app starts: %d"
                 % (len(self.logged_out), self.logouts_while_down, self.logouts_delivered,
                    given_up, self.superseded, len(self.seen_saved - self.saved_before_start),
                    self.app.starts))
        self.say("longest stall of the tick: %.2f s over %d quiet intervals"
                 % (self.longest_stall, self.stall_intervals))
        if self.memory_start is not None:
            self.say("memory (anonymous, app and web processes): %d kB after 5 minutes, %s kB "
                     "at the end" % (self.memory_start, self.memory_end))
            self.say("memory of single runs of the app that lived past 5 minutes: %d compared, "
                     "largest growth after their first 5 minutes %d kB"
                     % (self.runs_compared, self.largest_growth))
        else:
            self.say("memory: not compared (run shorter than 10 minutes)")
        self.say("violations: %d" % len(self.violations))
        for text in self.violations:
            self.say("  " + text)


def parse_arguments(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--out", default=None)
    parser.add_argument("--app", default=os.path.join(ROOT, "build", "brevalo"))
    parser.add_argument("--demo", default=None,
                        help="the demo service (default: demo/brevalo-demo beside the app)")
    args = parser.parse_args(argv)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2**31)
    if args.out is None:
        args.out = os.path.join(os.path.dirname(os.path.abspath(args.app)), "chaos-%d" % args.seed)
    if args.demo is None:
        args.demo = os.path.join(os.path.dirname(os.path.abspath(args.app)), "demo",
                                 "brevalo-demo")
    return args


def run_soak(args):
    """Runs the soak; returns the soak (its violations and figures) and the
    exit status: 0, 1 on a violation, 2 when it could not run to its end."""
    os.makedirs(args.out, exist_ok=True)
    soak = Soak(args)
    try:
        soak.run()
        status = 1 if soak.violations else 0
    except SoakError as error:
        soak.say("soak stopped at step %d (seed %d): %s" % (soak.step, soak.seed, error))
        status = 2
    finally:
        soak.app.kill()
        soak.desktop.close()
    return soak, status


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return run_soak(parse_arguments())[1]
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
