"""Building blocks of the end-to-end tests: a private desktop, the demo
service, the app, and waiting for things to happen.

A test rarely uses this module directly: conftest.py turns these classes into
fixtures (`session`, `demo`, `keyring`, `dunst`, `notification_server`,
`launch`). Read this module to see what each fixture gives you.

How the pieces fit:

* `Session` is a desktop of the test's own: a private HOME with its XDG
  directories, an X server (Xvfb; for a Wayland test headless weston and no
  X server), a session bus (with the accessibility bus
  activatable on it), and the environment that points at them. While a
  session is open, `os.environ` is that environment, so every command a test
  runs (and every D-Bus or AT-SPI call it makes) lands on the private desktop.
  Closing the session ends everything it started, with each process's
  descendants, whether the test passed or failed.
* `Demo` is the demo service on loopback with a client for its `/_demo/`
  control endpoints and its request log.
* `App` is one run of the app: its log, its pages, quitting it or killing it
  like a crash.
* `Keyring`, `Dunst`, `NotificationServer` and `StatusWatcher` (a tray)
  are the desktop services the app talks to; `BusMonitor`, `BusRecord` and `DirWatch` record what it
  sends on the bus and writes to disk.
* `wait_until` polls a probe until it holds, and on timeout fails with what
  was expected and what was last seen. Tests never sleep to wait.

journey.py beside it reads the app's window from the screen (toolbar
buttons, the status panel, the home page's cards) and its widgets' texts over
AT-SPI, for the tests that drive the app like a person.

Every file a test leaves (logs, screenshots) is in the output directory,
named `<test>-<what>`.
"""

from __future__ import annotations

import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass
from http.cookiejar import CookieJar
from pathlib import Path
from typing import Any, Callable, Iterable

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# Seconds a test waits for one step: a page, a dialog, a request.
STEP = 45

APP_ID = "com.brevalo.Brevalo"
HERE = Path(__file__).resolve().parent
DUNSTRC = HERE.parent / "dunstrc"
NOTIFICATION_SERVER = HERE / "notification_server.py"
STATUS_WATCHER = HERE / "status_notifier_watcher.py"
# Debian's interpreter: the one with the GObject bindings (python3-gi).
SYSTEM_PYTHON = "/usr/bin/python3"


class WaitTimeout(AssertionError):
    """A wait ran out of time. The message says what was expected and what
    was last seen, so the failure reads without opening any log."""


# --- Waiting -----------------------------------------------------------------


def wait_until(
    probe: Callable[[], Any],
    expected: str,
    timeout: float = STEP,
    seen: Callable[[], Any] | None = None,
    interval: float = 0.05,
    give_up: Callable[[], str | None] | None = None,
) -> Any:
    """Calls `probe` until it returns something truthy, and returns that.

    `expected` says in words what the test waits for. When `timeout` seconds
    pass first, raises WaitTimeout naming it and what was last seen: the
    result of `seen()` when given, else the probe's last result. `give_up`,
    when given, is asked after each miss; a message from it (say, "the app
    exited") ends the wait at once instead of running out the clock.
    """
    __tracebackhide__ = True  # pytest shows the caller's line, not this loop
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        reason = give_up() if give_up else None
        if reason:
            value = probe()  # one last look: it may have happened just before
            if value:
                return value
        if reason or time.monotonic() >= deadline:
            last = seen() if seen else value
            shown = last if isinstance(last, str) else repr(last)
            why = reason or f"not within {timeout:g}s"
            raise WaitTimeout(f"expected {expected}: {why}\nlast seen: {shown}")
        time.sleep(interval)


# --- Processes ---------------------------------------------------------------


def alive(pid: int) -> bool:
    """True while the process exists and is not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def tree(pid: int) -> list[int]:
    """The pid and every descendant of it, parents first."""
    children: dict[int, list[int]] = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    out, queue = [], [pid]
    while queue:
        next_pid = queue.pop(0)
        out.append(next_pid)
        queue += sorted(children.get(next_pid, []))
    return out


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def kill_tree(pid: int, grace: float = 5) -> None:
    """Ends a process and its descendants: TERM, then KILL after `grace`
    seconds. The tree is read before anything is signalled, since orphans
    lose their parent."""
    if not alive(pid):
        return
    pids = tree(pid)
    for p in pids:
        _signal(p, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while any(alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    for p in pids:
        _signal(p, signal.SIGKILL)


def _signal(pid: int, sig: int) -> None:
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def wait_gone(pids: Iterable[int], timeout: float) -> list[int]:
    """Waits up to `timeout` seconds for the processes to end; returns those
    still running."""
    pids = list(pids)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        time.sleep(0.05)
    return [p for p in pids if alive(p)]


@dataclass
class Finished:
    """A command run to completion by `Session.run`: its exit status (None
    when it ran past its deadline and was ended), stdout and stderr."""

    status: int | None
    stdout: bytes
    stderr: bytes

    @property
    def timed_out(self) -> bool:
        return self.status is None


# --- The private desktop -----------------------------------------------------

# Variables of the caller's desktop that must not leak into the session.
_LEAKS = (
    "DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER XAUTHORITY "
    "DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN BREVALO_RESOURCES DISPLAY "
    "GNOME_KEYRING_CONTROL AT_SPI_BUS_ADDRESS"
).split()


class Session:
    """A private desktop for one test: HOME and XDG directories in a
    temporary directory, Xvfb, a session bus, and the processes started on
    them.

    `open()` starts it and makes `os.environ` its environment; `close()`
    ends every process it started (newest first, each with its descendants),
    the bus-activated services that carry the private HOME in their
    environment, and removes the private directory. Use it through the
    `session` fixture, which does both.

    Attributes a test uses: `name` (the prefix of its output files), `out`
    (the output directory), `root` (the private directory), `home`,
    `config_home`, `env` (the environment children get).
    """

    def __init__(self, name: str, out: Path, screen: str = "1280x800",
                 wayland: bool = False):
        self.name = name
        # The screen's size, WxH; on Wayland the headless output's.
        self.screen = screen
        # A Wayland desktop (headless weston, no X server at all) instead
        # of Xvfb.
        self.wayland = wayland
        self.out = Path(out)
        self.out.mkdir(parents=True, exist_ok=True)
        self.root = Path(tempfile.mkdtemp(prefix="brevalo-e2e."))
        self.home = self.root / "home"
        self.config_home = self.home / ".config"
        self.env: dict[str, str] = {}
        self._started: list[tuple[int, subprocess.Popen | None]] = []
        self._saved_environ: dict[str, str] | None = None
        self._bus = None

    # Output files --------------------------------------------------------
    def out_path(self, what: str) -> Path:
        """Where the test's file `what` goes: <out>/<test>-<what>."""
        return self.out / f"{self.name}-{what}"

    def note(self, text: str) -> None:
        """A line on stderr, shown by pytest for a failing test."""
        print(f"[{self.name}] {text}", file=sys.stderr, flush=True)

    # Starting and ending -------------------------------------------------
    def open(self) -> "Session":
        for sub in (".config", ".local/share", ".cache"):
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        # Short: WebKit's sandbox puts sockets here (a 107-byte limit).
        runtime = Path(tempfile.mkdtemp(prefix="x-", dir=self.root))
        os.chmod(self.home, 0o700)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in _LEAKS}
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_RUNTIME_DIR=str(runtime),
            GDK_BACKEND="wayland" if self.wayland else "x11",
            # The app's accessibility bridge stays off unless a test asks
            # for it (App.start(accessible=True)): it costs a second
            # dbus-daemon and logs about the web views' trees.
            NO_AT_BRIDGE="1",
            GSETTINGS_BACKEND="memory",  # no dconf service writing into HOME
            LC_ALL="C.UTF-8",
        )
        self.env = env
        self._saved_environ = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)
        if self.wayland:
            self._start_weston()
        else:
            self._start_xvfb()
        self._start_bus()
        return self

    def close(self) -> None:
        try:
            if self._bus is not None:
                try:
                    self._bus.close_sync(None)
                except GLib.Error:
                    pass  # the bus daemon is already gone
                self._bus = None
            # Newest first: the app before the bus it talks to, the bus
            # before the display.
            for pid, _ in reversed(self._started):
                kill_tree(pid, 5)
            self._kill_strays()
            for _, popen in self._started:
                if popen is not None:
                    try:
                        popen.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        pass
            self._started.clear()
        finally:
            if self._saved_environ is not None:
                os.environ.clear()
                os.environ.update(self._saved_environ)
                self._saved_environ = None
            shutil.rmtree(self.root, ignore_errors=True)

    def track(self, pid: int, popen: subprocess.Popen | None = None) -> None:
        """Has `close()` end this process (with its descendants)."""
        self._started.append((pid, popen))

    def spawn(self, args: list[str], log: Path | None = None, env: dict | None = None,
              **kwargs) -> subprocess.Popen:
        """Starts a background process on the session, its stdout and stderr
        in `log` (or discarded), ended by `close()` at the latest."""
        out = open(log, "ab") if log else subprocess.DEVNULL
        try:
            popen = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, env=env or self.env, **kwargs)
        finally:
            if log:
                out.close()
        self.track(popen.pid, popen)
        return popen

    def run(self, args: list[str], timeout: float, env: dict | None = None,
            **kwargs) -> Finished:
        """Runs a command to completion. Status None means it was still
        running after `timeout` seconds; it is then ended with its children."""
        popen = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env or self.env, **kwargs)
        self.track(popen.pid, popen)
        try:
            out, err = popen.communicate(timeout=timeout)
            return Finished(popen.returncode, out, err)
        except subprocess.TimeoutExpired:
            kill_tree(popen.pid, 2)
            out, err = popen.communicate()
            return Finished(None, out, err)

    def _start_xvfb(self) -> None:
        # Xvfb writes the display number it took to the -displayfd
        # descriptor once it accepts connections.
        read_end, write_end = os.pipe()
        try:
            xvfb = self.spawn(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.screen}x24",
                 "-nolisten", "tcp", "-noreset"],
                log=self.out_path("xvfb.log"), pass_fds=(write_end,))
        finally:
            os.close(write_end)
        text = b""
        deadline = time.monotonic() + 20
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(left, 0))
                chunk = os.read(read_end, 64) if ready else b""
                if not chunk:
                    log = self.out_path("xvfb.log").read_text(errors="replace")
                    raise RuntimeError(f"Xvfb did not start:\n{log}")
                text += chunk
        finally:
            os.close(read_end)
        self.set_env(DISPLAY=f":{int(text)}")
        self.note(f"Xvfb pid {xvfb.pid} on {self.env['DISPLAY']}")

    def _start_weston(self) -> None:
        # Headless weston: a Wayland compositor with an output and no X
        # server, no GPU and no input seat. Its socket is listening once it
        # is there; clients that connect before its loop runs are served
        # when it does.
        if shutil.which("weston") is None:
            raise RuntimeError("weston is not installed (bash scripts/setup.sh installs it)")
        width, height = self.screen.split("x")
        socket_name = "wayland-brevalo"
        weston = self.spawn(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={width}",
             f"--height={height}", f"--socket={socket_name}", "--idle-time=0"],
            log=self.out_path("weston.log"))
        path = Path(self.env["XDG_RUNTIME_DIR"]) / socket_name
        wait_until(path.exists, f"weston's socket {path}", 20,
                   give_up=lambda: None if weston.poll() is None else
                   "weston exited:\n" + self.out_path("weston.log").read_text(errors="replace"))
        self.set_env(WAYLAND_DISPLAY=socket_name)
        self.note(f"weston pid {weston.pid} on {socket_name}")

    def _start_bus(self) -> None:
        # The daemon forks; the pid it prints is the one to end.
        done = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--nopidfile",
             f"--address=unix:path={self.root}/bus", "--print-address=1", "--print-pid=1"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=self.env, timeout=20,
            check=True)
        address, pid = done.stdout.split()[:2]
        self.track(int(pid))
        self.set_env(DBUS_SESSION_BUS_ADDRESS=address)
        self.note(f"session bus pid {pid} at {address}")

    def _kill_strays(self) -> None:
        # Services the private bus activates (the accessibility bus, the
        # keyring) are detached from the bus daemon's tree. They all carry
        # the private directory in their environment.
        marker = f"{self.root}/".encode()
        me = os.getpid()
        for environ in Path("/proc").glob("[0-9]*/environ"):
            try:
                if marker not in environ.read_bytes():
                    continue
            except OSError:
                continue
            pid = int(environ.parent.name)
            if pid != me:
                kill_tree(pid, 2)

    def set_env(self, **values: str) -> None:
        """Sets variables for everything started from now on (and for this
        process, while the session is open)."""
        self.env.update(values)
        os.environ.update(values)

    # The bus -------------------------------------------------------------
    def wait_for_bus_name(self, name: str, timeout: float = 20) -> None:
        """Waits until someone owns `name` on the session bus."""
        done = self.run(["gdbus", "wait", "--session", "--timeout", str(int(timeout)), name],
                        timeout=timeout + 5)
        if done.status != 0:
            raise WaitTimeout(f"expected {name} on the session bus: not within {timeout:g}s")

    def bus(self):
        """A Gio.DBusConnection to the session bus (made on first use)."""
        if self._bus is None:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
        return self._bus

    def bus_call(self, dest: str, path: str, interface: str, method: str,
                 args: GLib.Variant | None = None, timeout: float = 10,
                 as_text: bool = False) -> Any:
        """Calls a method on the session bus; returns the answer unpacked
        (a tuple of its values), or with `as_text` as gdbus prints it, types
        included ("({'Count': <3>},)"). Raises GLib.Error when the call fails."""
        answer = self.bus().call_sync(dest, path, interface, method, args, None,
                                      Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        if as_text:
            return answer.print_(True) if answer is not None else ""
        return answer.unpack() if answer is not None else ()

    def app_actions(self, app_id: str = APP_ID) -> list[str]:
        """Action names the running app exports on the bus ([] when it
        answers nothing)."""
        try:
            return list(self.bus_call(app_id, "/" + app_id.replace(".", "/"),
                                      "org.gtk.Actions", "List")[0])
        except GLib.Error:
            return []

    # The screen ----------------------------------------------------------
    def xdotool(self, *args: str) -> str:
        """Runs xdotool on the session's display; its output ("" on failure)."""
        done = self.run(["xdotool", *args], timeout=20)
        return done.stdout.decode() if done.status == 0 else ""

    def windows(self, title_regex: str = "") -> list[str]:
        """X ids of the mapped windows whose title matches, oldest first."""
        return self.xdotool("search", "--onlyvisible", "--name", title_regex).split()

    def window_exists(self, title: str) -> bool:
        """A mapped window is titled exactly `title`."""
        return bool(self.windows(f"^{re.escape(title)}$"))

    def main_window(self) -> str | None:
        """The app's main window (titled "Brevalo"), or None."""
        found = self.windows("^Brevalo$")
        return found[0] if found else None

    def focus(self, window: str) -> None:
        """Gives the window the X input focus. There is no window manager:
        focusing is all that activating a window amounts to."""
        if not self.xdotool("windowfocus", "--sync", window):
            self.xdotool("windowfocus", window)

    def click_in(self, window: str, x: int, y: int) -> None:
        """Focuses the window and clicks at (x, y) of it."""
        self.xdotool("windowfocus", window)
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def press(self, window: str, key: str) -> None:
        """Focuses the window and presses the key (xdotool's names: "ctrl+q")."""
        self.focus(window)
        self.xdotool("key", "--clearmodifiers", key)

    def close_window(self, window: str) -> None:
        """What a window manager's close button does: sends the window's
        client a WM_DELETE_WINDOW message. There is no window manager here,
        so this speaks the X protocol over the display's socket itself."""
        number = re.match(r":(\d+)", self.env["DISPLAY"]).group(1)
        with socket.socket(socket.AF_UNIX) as x:
            x.connect(f"/tmp/.X11-unix/X{number}")

            def take(n: int) -> bytes:
                data = b""
                while len(data) < n:
                    chunk = x.recv(n - len(data))
                    if not chunk:
                        raise AssertionError("the X server hung up")
                    data += chunk
                return data

            x.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
            status, _, _, _, more = struct.unpack("<BBHHH", take(8))
            take(more * 4)
            assert status == 1, "the X server refused the connection"

            def atom(name: str) -> int:
                pad = (4 - len(name) % 4) % 4
                x.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(name) + pad) // 4, len(name))
                          + name.encode() + b"\0" * pad)
                reply = take(32)
                assert reply[0] == 1, f"InternAtom {name} failed"
                return struct.unpack_from("<I", reply, 8)[0]

            protocols, delete = atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW")
            wid = int(window, 0)
            event = struct.pack("<BBHIIIIIII", 33, 32, 0, wid, protocols, delete, 0, 0, 0, 0)
            x.sendall(struct.pack("<BBHII", 25, 0, 11, wid, 0) + event)
            # GetInputFocus: its reply comes after any error of the SendEvent.
            x.sendall(struct.pack("<BxH", 43, 1))
            assert take(32)[0] == 1, "SendEvent failed"

    def screenshot(self, what: str) -> Path:
        """The whole screen as <out>/<test>-<what>.png."""
        path = self.out_path(f"{what}.png")
        done = self.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                         str(path)], timeout=30)
        if done.status != 0:
            raise AssertionError(f"no screenshot {path}: {done.stderr.decode()[:400]}")
        return path

    def screenshot_once_painted(self, what: str, timeout: float = STEP) -> Path | None:
        """A screenshot for the record, taken once the page is drawn; None
        (and no failure) when it is not drawn in time."""
        try:
            self.wait_for_painted(timeout)
            return self.screenshot(what)
        except AssertionError as error:
            self.note(f"no screenshot {what}: {error}")
            return None

    def colours_in(self, geometry: str = "1280x300+0+350") -> int:
        """How many colours the screen shows in that area (WxH+X+Y); 0 when
        it cannot be read."""
        grab = self.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                         "-crop", geometry, "+repage", "miff:-"], timeout=30)
        if grab.status != 0:
            return 0
        count = subprocess.run(["identify", "-format", "%k", "-"], input=grab.stdout,
                               capture_output=True, timeout=30)
        text = count.stdout.decode().strip()
        return int(text) if text.isdigit() else 0

    def wait_for_painted(self, timeout: float = STEP) -> None:
        """Waits until the band where a page's content sits (below any
        toolbar) shows more than a flat colour: a load can finish before
        the first frame is drawn."""
        __tracebackhide__ = True
        wait_until(lambda: self.colours_in() > 32, "the page drawn on screen (over 32 colours)",
                   timeout, seen=lambda: f"{self.colours_in()} colours", interval=0.1)

    # Files the app keeps -------------------------------------------------
    @property
    def prefs_file(self) -> Path:
        return self.config_home / "brevalo" / "preferences.json"

    def prefs(self) -> dict | None:
        """The app's preferences file as JSON; None when it is missing or
        unreadable."""
        try:
            return json.loads(self.prefs_file.read_text())
        except (OSError, ValueError):
            return None

    def pref(self, *keys: str) -> Any:
        """One value of the preferences, found by its keys
        (pref("diagnostic_notification_open", "service")); None when absent."""
        value: Any = self.prefs()
        for key in keys:
            value = value.get(key) if isinstance(value, dict) else None
        return value

    def write_prefs(self, service: str, installation: str) -> None:
        """The preferences an earlier run leaves: that service chosen, that
        installation id."""
        self.prefs_file.parent.mkdir(parents=True, exist_ok=True)
        self.prefs_file.write_text(json.dumps(
            {"selectedService": service, "installationID": installation}) + "\n")


# --- The app -----------------------------------------------------------------


class App:
    """One run of the app, started by `App.start` (the `launch` fixture).

    Its stdout and stderr (with the app's debug lines on) go to one log,
    <out>/<test>-<log name>.log. `pid` is the app's process; `proc` the
    Popen, `status` its exit status once `wait_exit` saw it end.
    """

    def __init__(self, session: Session, binary: Path, log_name: str):
        self.session = session
        self.binary = binary
        self.log_path = session.out_path(f"{log_name}.log")
        self.proc: subprocess.Popen | None = None
        self.status: int | None = None

    @classmethod
    def start(cls, session: Session, command: list, log_name: str = "app",
              env: dict | None = None, accessible: bool = False,
              cwd: Path | None = None) -> "App":
        """Starts the app (`command`: the binary and its arguments, or a
        command that starts it, such as scripts/run.sh) in the background.
        `env` adds or overrides variables; `accessible` turns the app's
        accessibility bridge on (AT-SPI); `cwd` is its working directory
        (where its file dialogs open)."""
        app = cls(session, Path(command[0]), log_name)
        app_env = dict(session.env, G_MESSAGES_DEBUG="Brevalo")
        if accessible:
            app_env.pop("NO_AT_BRIDGE", None)
        app_env.update(env or {})
        app.log_path.write_bytes(b"")
        app.proc = session.spawn([str(c) for c in command], log=app.log_path, env=app_env,
                                 cwd=cwd)
        session.note(f"started {' '.join(map(str, command))} (pid {app.pid}, log {app.log_path})")
        return app

    @property
    def pid(self) -> int:
        return self.proc.pid

    def alive(self) -> bool:
        return self.proc.poll() is None and alive(self.pid)

    def log(self) -> str:
        """Everything the app has written so far."""
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    def log_tail(self, lines: int = 30) -> str:
        return "\n".join(self.log().splitlines()[-lines:])

    def _exited(self) -> str | None:
        return None if self.alive() else "the app exited"

    def wait_for_log(self, pattern: str, timeout: float = STEP) -> re.Match:
        """Waits for a line of the log matching the regular expression;
        returns the match. Gives up at once when the app exits without
        writing it."""
        __tracebackhide__ = True
        regex = re.compile(pattern, re.M)
        return wait_until(lambda: regex.search(self.log()), f"a log line matching /{pattern}/",
                          timeout, seen=lambda: "last lines of the log:\n" + self.log_tail(),
                          give_up=self._exited)

    def page_loads(self, url: str) -> int:
        """How many times a page whose address starts with `url` finished
        loading."""
        return self.log().count(f"page finished: {url}")

    def exact_page_loads(self, url: str) -> int:
        """How many times the page at exactly `url` finished loading."""
        return sum(1 for line in self.log().splitlines()
                   if line.endswith(f"page finished: {url}"))

    def wait_for_page(self, url: str, timeout: float = STEP, more_than: int = 0) -> None:
        """Waits until the page at `url` (or one whose address starts with
        it) has finished loading more than `more_than` times."""
        __tracebackhide__ = True
        times = "" if more_than == 0 else f" more than {more_than} times"
        wait_until(lambda: self.page_loads(url) > more_than,
                   f"page {url} finished loading{times}", timeout,
                   seen=lambda: "last lines of the log:\n" + self.log_tail(),
                   give_up=self._exited)

    def wait_for_home(self, timeout: float = STEP) -> None:
        """Waits for the bundled home page to finish loading."""
        __tracebackhide__ = True
        self.wait_for_log(r"page finished: file:///.*/home\.html", timeout)

    def helpers(self) -> list[int]:
        """The app's descendants: WebKit's web and network processes."""
        return tree(self.pid)[1:]

    def wait_exit(self, timeout: float) -> int:
        """Waits for the app to end; returns (and keeps in `status`) its
        exit status."""
        __tracebackhide__ = True
        try:
            self.status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"expected the app (pid {self.pid}) to exit: still running "
                              f"after {timeout:g}s\n  last lines of the log:\n"
                              + self.log_tail()) from None
        return self.status

    def kill(self) -> None:
        """Ends the app as a crash would, with SIGKILL; its web and network
        processes, orphaned, are ended after it."""
        helpers = self.helpers()
        self.proc.kill()
        self.wait_exit(10)
        for pid in helpers:
            kill_tree(pid, 5)

    def quit(self) -> str:
        """Asks the app to quit through its own "quit" action, or with
        Ctrl+Q in its window when it exports none. Returns the way used."""
        app_path = "/" + APP_ID.replace(".", "/")
        if "quit" in self.session.app_actions():
            self.session.bus_call(APP_ID, app_path, "org.gtk.Actions", "Activate",
                                  GLib.Variant("(sava{sv})", ("quit", [], {})))
            return "quit action"
        window = self.session.main_window()
        if window is None:
            raise AssertionError("cannot ask the app to quit: no quit action, no window")
        self.session.press(window, "ctrl+q")
        return "Ctrl+Q"


# --- The demo service --------------------------------------------------------


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


@dataclass
class Reply:
    """An answer of the demo: status, headers and body text; `json()` parses it."""

    status: int
    headers: dict
    body: str

    def json(self) -> Any:
        return json.loads(self.body)


class _Service:
    """A process the session started for a test (the demo, a notification
    server). `stop()` ends it with its descendants; a stopped one can be
    started again."""

    proc: subprocess.Popen | None = None

    def stop(self) -> None:
        if self.proc is not None:
            kill_tree(self.proc.pid, 5)
            self.proc.wait(timeout=10)
            self.proc = None


class Demo(_Service):
    """The demo service on loopback, with its state in the private directory.

    `start()` takes a free port the first time and the same one after a
    `stop()`, so the app's origin stays the same across restarts; tokens and
    sessions survive a restart (its --state file). `origin` is
    https://127.0.0.1:<port>; `cert` the certificate to trust.

    Everything under `/_demo/` has a method here; `requests()` reads the
    request log (requests to `/_demo/` are not logged).
    """

    def __init__(self, session: Session, binary: Path, name: str = "demo",
                 port: int | None = None):
        self.session = session
        self.binary = Path(binary)
        self.name = name
        self.port = port
        self.proc: subprocess.Popen | None = None
        self.log_path = session.out_path(f"{name}.log")
        self.state = session.root / f"{name}-state.json"
        self.cert = session.root / "cert" / "cert.pem"
        self._ssl: ssl.SSLContext | None = None

    @property
    def origin(self) -> str:
        return "https://127.0.0.1" + ("" if self.port == 443 else f":{self.port}")

    @classmethod
    def at(cls, session: Session, origin: str, cert: Path) -> "Demo":
        """A client for a demo service someone else started (say,
        scripts/run.sh), at `origin` with certificate `cert`."""
        demo = cls(session, Path("/nonexistent"))
        demo.port = int(origin.rsplit(":", 1)[1])
        demo.cert = Path(cert)
        return demo

    def start(self) -> "Demo":
        """Starts the service and waits until it accepts requests."""
        if not os.access(self.binary, os.X_OK):
            raise AssertionError(f"no demo service at {self.binary}")
        portfile = self.session.root / f"{self.name}-port"
        portfile.unlink(missing_ok=True)
        if self.proc is None and self.port is None:
            # A first start: nothing from a service of an earlier test on
            # the same desktop.
            self.state.unlink(missing_ok=True)
        if self.proc is None and not self.log_path.exists():
            self.log_path.write_bytes(b"")
        self.proc = self.session.spawn(
            [str(self.binary), "--port", str(self.port or 0), "--cert-dir",
             str(self.session.root / "cert"), "--port-file", str(portfile), "--state",
             str(self.state)], log=self.log_path)

        def port_written():
            text = portfile.read_text().strip() if portfile.exists() else ""
            return text if text.isdigit() else None

        def exited():
            return None if self.proc.poll() is None else f"the {self.name} service exited"

        self.port = int(wait_until(port_written, f"the {self.name} service's port file", 30,
                                   seen=lambda: self.log_path.read_text(errors="replace")[-2000:],
                                   give_up=exited))
        self.session.note(f"{self.name} service pid {self.proc.pid} at {self.origin}")
        return self

    def app_env(self) -> dict[str, str]:
        """The variables that point the app at this service and trust its
        certificate; also set on the session, for every app started after."""
        env = {
            "BREVALO_SERVICE_ORIGIN": self.origin,
            "BREVALO_EXTRA_CERTIFICATE": str(self.cert),
            "BREVALO_PAYMENT_HOSTS": self.session.env.get("BREVALO_PAYMENT_HOSTS", "localhost"),
        }
        self.session.set_env(**env)
        return env

    # HTTP ------------------------------------------------------------------
    def opener(self, cookies: CookieJar | None = None, follow: bool = True):
        """A urllib opener that trusts the demo's certificate, keeps cookies
        in `cookies` when given, and follows redirects only when `follow`."""
        if self._ssl is None:
            self._ssl = ssl.create_default_context(cafile=str(self.cert))
        handlers: list = [urllib.request.HTTPSHandler(context=self._ssl)]
        if cookies is not None:
            handlers.append(urllib.request.HTTPCookieProcessor(cookies))
        if not follow:
            handlers.append(_NoRedirect())
        return urllib.request.build_opener(*handlers)

    def request(self, path: str, data: Any = None, method: str | None = None,
                headers: dict | None = None, form: dict | None = None,
                cookies: CookieJar | None = None, follow: bool = True) -> Reply:
        """A request to the demo (`path` starts with "/"). `data` is sent as
        JSON, `form` as a url-encoded form; any status is returned, not
        raised."""
        body = None
        headers = dict(headers or {})
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
        elif data is not None:
            body = data.encode() if isinstance(data, str) else json.dumps(data).encode()
            headers.setdefault("Content-Type", "application/json")
        req = urllib.request.Request(self.origin + path, data=body, headers=headers,
                                     method=method)
        try:
            with self.opener(cookies, follow).open(req, timeout=20) as answer:
                return Reply(answer.status, dict(answer.headers), answer.read().decode())
        except urllib.error.HTTPError as answer:
            return Reply(answer.code, dict(answer.headers), answer.read().decode())

    def control(self, path: str, body: Any = None) -> Reply:
        """A POST to the control API, /_demo/<path>; fails unless it answers 2xx."""
        reply = self.request(f"/_demo/{path}", data={} if body is None else body,
                             method="POST")
        assert 200 <= reply.status < 300, f"/_demo/{path} answered {reply.status}: {reply.body}"
        return reply

    # The request log -------------------------------------------------------
    def requests(self, path: str | None = None) -> list[dict]:
        """The logged requests (each with seq, time, method, path, query,
        headers, body), oldest first; only those to `path` when given."""
        logged = self.request("/_demo/requests").json()["requests"]
        return [r for r in logged if path is None or r["path"] == path]

    def count(self, path: str) -> int:
        """How many requests to `path` the demo has logged."""
        return len(self.requests(path))

    def clear_requests(self) -> None:
        self.control("requests/clear")

    def reports(self) -> list[str]:
        """The queries the demo's pages sent to /rapor, oldest first."""
        return [r["query"] for r in self.requests("/rapor")]

    def wait_for_request(self, path: str, more_than: int = 0, timeout: float = STEP) -> list:
        """Waits until more than `more_than` requests to `path` are logged;
        returns them."""
        __tracebackhide__ = True

        def logged():
            found = self.requests(path)
            return found if len(found) > more_than else None

        return wait_until(logged, f"more than {more_than} request(s) to {path}", timeout,
                          seen=lambda: "paths logged: "
                          + ", ".join(r["path"] for r in self.requests()[-20:]))

    # Controls --------------------------------------------------------------
    def override(self, path: str, **answer: Any) -> None:
        """Forces the answer for `path` (status, body, content_type,
        location, headers, method, hang, times: see demo/README.md)."""
        self.control("override", {"path": path, **answer})

    def clear_overrides(self, path: str | None = None) -> None:
        self.control("override/clear", {} if path is None else {"path": path})

    def set_account(self, user: str, enabled: bool) -> None:
        self.control("accounts", {"user": user, "enabled": enabled})

    def set_feed(self, feed: str, items: list, customer: str | None = None) -> dict:
        body = {"feed": feed, "items": items}
        if customer:
            body["customer"] = customer
        return self.control("feed", body).json()

    def add_to_feed(self, feed: str, count: int = 1, customer: str | None = None) -> None:
        body: dict = {"feed": feed, "count": count}
        if customer:
            body["customer"] = customer
        self.control("feed/add", body)

    def feeds(self) -> list[dict]:
        return self.request("/_demo/feeds").json()["feeds"]

    def tokens(self) -> list[dict]:
        return self.request("/_demo/tokens").json()["tokens"]

    def token_revoked(self, token: str) -> bool:
        return any(t["token"] == token and t["revoked"] for t in self.tokens())

    def devices(self) -> list[dict]:
        return self.request("/_demo/devices").json()["devices"]

    def clear_sessions(self) -> None:
        self.control("sessions/clear")

    def reset(self) -> None:
        self.control("reset")

    # Signing in as the app does ------------------------------------------
    def _exchange(self, cookies: CookieJar, service: str, installation: str,
                  workspace: str) -> dict:
        reply = self.request("/api/ios/session/exchange", cookies=cookies,
                             headers={"Origin": self.origin},
                             data={"installation_id": installation, "service": service,
                                   "workspace": workspace})
        answer = json.loads(reply.body) if reply.body.startswith("{") else {}
        assert answer.get("token"), f"no {service} token from the demo: {reply.status} {reply.body}"
        return answer

    def customer_token(self, service: str, installation: str,
                       email: str = "musteri@ornek.com") -> str:
        """Signs the customer in on the demo's web page (password demo1234)
        and exchanges that web sign-in for a saved-session token of
        `service`, as the app does."""
        jar = CookieJar()
        self.request(f"/musteri-giris?service={service}&app=ios", cookies=jar,
                     form={"email": email, "password": "demo1234"})
        return self._exchange(jar, service, installation,
                              f"{self.origin}/musteri-hesabim?service={service}")["token"]

    def staff_token(self, service: str, business: str, user: str,
                    installation: str) -> tuple[str, str]:
        """Signs staff member `user` of `business` in through the login API
        (password demo1234) and its one-time link, and exchanges that web
        sign-in for a token of `service`; returns (token, workspace)."""
        login = self.request("/api/auth/login", data={
            "customer_id": business, "user_id": user, "password": "demo1234"}).json()
        link = login.get("redirect") or ""
        assert link.startswith("/oturum/"), \
            f"the demo did not sign in user {user} of business {business}: {login}"
        jar = CookieJar()
        hop = self.request(link, cookies=jar, follow=False)
        workspace = urllib.parse.urljoin(self.origin + link, hop.headers.get("Location", ""))
        answer = self._exchange(jar, service, installation, workspace)
        return answer["token"], answer.get("workspace") or workspace


# --- The keyring -------------------------------------------------------------

SESSIONS_ITEM = ["service", "com.brevalo.mac.sessions", "account", "services"]


class Keyring:
    """An unlocked gnome-keyring (secrets only) on the session bus, and the
    item where the app saves its sessions."""

    def __init__(self, session: Session):
        self.session = session

    def start(self) -> "Keyring":
        if self.session.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameHasOwner",
                                 GLib.Variant("(s)", ("org.freedesktop.secrets",)))[0]:
            # Already running on this (shared) desktop: start from no item.
            self.session.run(["secret-tool", "clear", *SESSIONS_ITEM], timeout=20)
            return self
        # The password on stdin must be a newline: an empty one leaves the
        # login keyring uncreated.
        done = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                              input=b"\n", capture_output=True, env=self.session.env,
                              timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"gnome-keyring-daemon did not start: {done.stderr[:400]!r}")
        for line in done.stdout.decode().splitlines():
            key, _, value = line.partition("=")
            if key == "GNOME_KEYRING_CONTROL":
                self.session.set_env(GNOME_KEYRING_CONTROL=value)
        self.session.wait_for_bus_name("org.freedesktop.secrets")
        return self

    def item(self) -> str:
        """The saved-sessions item's secret ("" when there is none)."""
        done = self.session.run(["secret-tool", "lookup", *SESSIONS_ITEM], timeout=20)
        return done.stdout.decode() if done.status == 0 else ""

    def saved_sessions(self) -> dict:
        """The saved-sessions item as JSON ({} when there is none)."""
        item = self.item()
        return json.loads(item) if item else {}

    def store(self, value: str | dict) -> None:
        """Replaces the saved-sessions item."""
        text = value if isinstance(value, str) else json.dumps(value)
        done = subprocess.run(["secret-tool", "store", "--label", "Brevalo oturumları",
                               *SESSIONS_ITEM], input=text.encode(), capture_output=True,
                              env=self.session.env, timeout=20)
        assert done.returncode == 0, f"secret-tool store failed: {done.stderr[:400]!r}"


@dataclass
class SavedSession:
    """What an earlier sign-in left: the token saved in the keyring and the
    workspace it opens."""

    service: str
    token: str
    workspace: str


def saved_customer_session(session: Session, demo: Demo, keyring: Keyring, service: str,
                           installation: str, email: str = "musteri@ornek.com") -> SavedSession:
    """What a customer's earlier sign-in leaves behind: a token from the demo
    saved in the keyring as {service: {token, workspace}}, and preferences
    choosing that service with that installation id."""
    workspace = f"{demo.origin}/musteri-hesabim?service={service}"
    token = demo.customer_token(service, installation, email)
    keyring.store({service: {"token": token, "workspace": workspace}})
    session.write_prefs(service, installation)
    return SavedSession(service, token, workspace)


def saved_staff_session(session: Session, demo: Demo, keyring: Keyring, service: str,
                        business: str, user: str, installation: str) -> SavedSession:
    """The same for a staff member's earlier sign-in."""
    token, workspace = demo.staff_token(service, business, user, installation)
    keyring.store({service: {"token": token, "workspace": workspace}})
    session.write_prefs(service, installation)
    return SavedSession(service, token, workspace)


# --- Notifications -----------------------------------------------------------


class Dunst(_Service):
    """dunst owning org.freedesktop.Notifications on the session bus,
    keeping every notification shown until it is acted on (tests/dunstrc).
    dunst sends a click's signals only to the connection that posted the
    notification; see NotificationServer for a server that broadcasts them."""

    def __init__(self, session: Session):
        self.session = session
        self.proc: subprocess.Popen | None = None

    def start(self) -> "Dunst":
        self.proc = self.session.spawn(["dunst", "-config", str(DUNSTRC)],
                                       log=self.session.out_path("dunst.log"))
        self.session.wait_for_bus_name("org.freedesktop.Notifications")
        return self

    def displayed(self) -> int:
        """How many notifications are on screen (-1 when dunst does not answer)."""
        done = self.session.run(["dunstctl", "count", "displayed"], timeout=20)
        text = done.stdout.decode().strip()
        return int(text) if done.status == 0 and text.isdigit() else -1

    def click(self, index: int = 0) -> bool:
        """The default action of a shown notification, as a click on it does."""
        return self.session.run(["dunstctl", "action", str(index)], timeout=20).status == 0


@dataclass
class Notification:
    id: int
    summary: str
    body: str


class NotificationServer(_Service):
    """tests/e2e/notification_server.py on the session bus: a server that
    broadcasts a click's signals to every connection, as GNOME Shell does.
    `shown()` lists what is on screen; `click(id)` clicks one."""

    PATH = "/com/brevalo/TestNotifications"
    IFACE = "com.brevalo.TestNotifications"

    def __init__(self, session: Session):
        self.session = session
        self.proc: subprocess.Popen | None = None

    def start(self) -> "NotificationServer":
        self.proc = self.session.spawn([SYSTEM_PYTHON, str(NOTIFICATION_SERVER)],
                                       log=self.session.out_path("notifications.log"))
        self.session.wait_for_bus_name("org.freedesktop.Notifications")
        return self

    def shown(self) -> list[Notification]:
        """The notifications on screen, oldest first."""
        answer = self.session.bus_call("org.freedesktop.Notifications", self.PATH, self.IFACE,
                                       "Shown")
        return [Notification(*entry) for entry in answer[0]]

    def click(self, nid: int) -> bool:
        """A click on the notification's body; False when it is not shown."""
        return self.session.bus_call("org.freedesktop.Notifications", self.PATH, self.IFACE,
                                     "Click", GLib.Variant("(u)", (nid,)))[0]


class StatusWatcher(_Service):
    """tests/e2e/status_notifier_watcher.py: a StatusNotifier watcher with a
    host, as a desktop with a tray has. `items()` are the items registered
    with it so far (bus name and path of each, in order)."""

    NAME = "org.kde.StatusNotifierWatcher"

    def __init__(self, session: Session):
        self.session = session
        self.proc: subprocess.Popen | None = None
        self.log_path = session.out_path("status-watcher.log")

    def start(self) -> "StatusWatcher":
        self.proc = self.session.spawn([SYSTEM_PYTHON, str(STATUS_WATCHER)], log=self.log_path)
        self.session.wait_for_bus_name(self.NAME)
        return self

    def lines(self) -> list[str]:
        try:
            return self.log_path.read_text(errors="replace").splitlines()
        except OSError:
            return []

    def items(self) -> list[tuple[str, str]]:
        """Every registration so far: (bus name, object path)."""
        return [tuple(line.split()[1:3]) for line in self.lines()
                if line.startswith("registered ")]


# --- Watching the bus --------------------------------------------------------


@dataclass
class BusCall:
    """One method call seen by dbus-monitor: its header line, its top-level
    string arguments in order, and its whole text (arguments nested in
    arrays and dicts included)."""

    header: str
    strings: list[str]
    text: str


class BusMonitor:
    """dbus-monitor on the session bus with a match rule, recording into
    <out>/<test>-<name>.log until the test ends. `calls()` reads back the
    method calls it saw."""

    def __init__(self, session: Session, rule: str, name: str = "bus"):
        self.session = session
        self.log_path = session.out_path(f"{name}.log")
        self.log_path.write_bytes(b"")
        proc = session.spawn(["stdbuf", "-oL", "dbus-monitor", "--session", rule],
                             log=self.log_path)
        # dbus-monitor prints its own NameAcquired signal once it listens.
        wait_until(lambda: self.log_path.stat().st_size > 0 or proc.poll() is not None,
                   "dbus-monitor listening", 20)
        assert proc.poll() is None, f"dbus-monitor ended: {self.log_path.read_text()}"

    def calls(self, member: str) -> list[BusCall]:
        """The method calls of that member, oldest first."""
        calls: list[BusCall] = []
        current: list[str] | None = None
        for line in self.log_path.read_text(errors="replace").splitlines():
            if not line.startswith(" "):
                current = None
                if line.startswith("method call ") and f"member={member}" in line:
                    current = [line]
                    calls.append(BusCall(line, [], ""))
                continue
            if current is not None:
                current.append(line)
                call = calls[-1]
                call.text = "\n".join(current)
                top = re.match(r'^   string "(.*)"$', line)
                if top:
                    call.strings.append(top.group(1))
        return calls


class BusRecord:
    """Every message on the session bus, recorded by `dbus-monitor --profile`
    into <out>/<test>-<name>.tsv: one line each (type, time, serial, sender,
    destination, path, interface, member), until the test ends."""

    def __init__(self, session: Session, name: str = "bus"):
        self.session = session
        self.path = session.out_path(f"{name}.tsv")
        self.path.write_bytes(b"")
        proc = session.spawn(["stdbuf", "-oL", "dbus-monitor", "--session", "--profile"],
                             log=self.path)
        wait_until(lambda: "#type" in self.path.read_text(errors="replace")
                   or proc.poll() is not None, "dbus-monitor recording", 20)
        assert proc.poll() is None, f"dbus-monitor ended: {self.path.read_text()}"

    def lines(self) -> list[str]:
        return self.path.read_text(errors="replace").splitlines()

    def messages_of(self, names: Iterable[str], lines: list[str]) -> list[str]:
        """Those of `lines` that one of the bus names sent or received."""
        ours = set(names)
        out = []
        for line in lines:
            fields = line.split("\t")
            if line.startswith("#") or len(fields) < 4:
                continue
            if fields[3] in ours or (len(fields) > 4 and fields[4] in ours):
                out.append(line)
        return out


def bus_names_of(session: Session, pid: int) -> list[str]:
    """The unique bus names held by that process and its descendants."""
    pids = set(tree(pid))
    names = session.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ListNames")[0]
    held = []
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = session.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                     GLib.Variant("(s)", (name,)))[0]
        except GLib.Error:
            continue  # gone meanwhile
        if owner in pids:
            held.append(name)
    return held


def io_counters(pid: int) -> tuple[int, int]:
    """(write_bytes, syscw) from /proc/<pid>/io: bytes the process caused to
    be written to storage, and its write system calls (files, sockets,
    pipes) so far."""
    values = {}
    try:
        for line in Path(f"/proc/{pid}/io").read_text().splitlines():
            key, _, value = line.partition(":")
            values[key] = int(value)
    except OSError:
        pass
    return values.get("write_bytes", 0), values.get("syscw", 0)


_WATCH = r'''
import ctypes, os, struct, sys, time
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_CLOEXEC)
events = {0x8: "close_write", 0x80: "moved_to", 0x100: "create"}
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), sum(events)) < 0:
    sys.exit("cannot watch %s: %s" % (sys.argv[1], os.strerror(ctypes.get_errno())))
print("watching", flush=True)
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        _, mask, _, size = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + size].rstrip(b"\0").decode(errors="replace")
        at += 16 + size
        for bit, label in events.items():
            if mask & bit:
                print(label, name, "%.3f" % time.time(), flush=True)
'''


class DirWatch:
    """Records every file written, created or renamed into a directory as it
    happens, into <out>/<test>-<name>.log, one line per event
    ("close_write NAME TIME", "moved_to NAME TIME", "create NAME TIME"),
    until the test ends. The directory must exist."""

    def __init__(self, session: Session, directory: Path, name: str = "writes"):
        self.path = session.out_path(f"{name}.log")
        self.path.write_bytes(b"")
        proc = session.spawn([SYSTEM_PYTHON, "-u", "-c", _WATCH, str(directory)], log=self.path)
        wait_until(lambda: "watching" in self.path.read_text() or proc.poll() is not None,
                   f"a watch on {directory}", 20)
        assert proc.poll() is None, f"cannot watch {directory}: {self.path.read_text()}"

    def events(self) -> list[str]:
        return [line for line in self.path.read_text().splitlines() if line != "watching"]
