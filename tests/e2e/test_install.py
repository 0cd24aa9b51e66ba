"""The installed program: `cmake --install` of the build tree the binary comes
from, into a temporary prefix and into a DESTDIR staging tree. Checks that
every file lands in its standard place (program, resources, web extension,
launcher entry, icons), that the installed program answers --self-test, and
that it starts and takes its pages and its web extension from the prefix -
with the source tree's resources and the build tree's extension hidden when
the system lets a private mount namespace do that."""

import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import APP_ID, process_name, tree, wait_until

SOURCE = Path(__file__).resolve().parents[2]
EXTENSION = "libbrevalo-web-extension.so"
STEP = 60
STAGED_PREFIX = "/opt/brevalo-e2e"


@dataclass
class Installed:
    build: Path
    libdir: str
    prefix: Path     # cmake --install --prefix
    stage: Path      # DESTDIR of the staged install
    staged: Path     # the staged prefix inside it

    def root(self, which):
        return self.prefix if which == "prefix" else self.staged


@pytest.fixture(scope="module")
def installed(paths):
    """The build tree installed into a prefix and into a DESTDIR staging tree."""
    build = paths.app.parent
    if not (build / "cmake_install.cmake").is_file():
        pytest.fail(f"{build} is not a CMake build tree")
    cache = (build / "CMakeCache.txt").read_text()
    found = re.search(r"^CMAKE_INSTALL_LIBDIR:[A-Z]*=(.*)$", cache, re.M)
    work = Path(tempfile.mkdtemp(prefix="brevalo-install."))
    result = Installed(build, (found.group(1) if found else "") or "lib", work / "prefix",
                       work / "stage", work / "stage" / STAGED_PREFIX.lstrip("/"))
    try:
        for name, env, prefix in [("install", {}, result.prefix),
                                  ("install-destdir", {"DESTDIR": str(result.stage)},
                                   STAGED_PREFIX)]:
            log = paths.out / f"test_install-{name}.log"
            done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                                  env={**os.environ, **env}, capture_output=True,
                                  timeout=STEP, stdin=subprocess.DEVNULL)
            log.write_bytes(done.stdout + done.stderr)
            assert done.returncode == 0, \
                f"{name}: cmake --install exited with {done.returncode}: {done.stderr[-600:]!r}"
        yield result
    finally:
        shutil.rmtree(work, ignore_errors=True)


def layout_errors(root, installed):
    """One line per file missing from or wrong in an installed tree."""
    errors = []
    if not os.access(root / "bin/brevalo", os.X_OK):
        errors.append("no executable bin/brevalo")
    extension = root / installed.libdir / "brevalo/web-extensions" / EXTENSION
    if not extension.is_file():
        errors.append(f"no {installed.libdir}/brevalo/web-extensions/{EXTENSION}")
    # Every resource of the source tree, byte for byte, except the launcher
    # entry, the icons and the metainfo, which have places of their own, and
    # the screenshots, which are published, not installed.
    resources = SOURCE / "resources"
    for source in sorted(resources.rglob("*")):
        rel = source.relative_to(resources)
        if (not source.is_file() or source.suffix == ".desktop"
                or source.name.endswith(".metainfo.xml") or rel.parts[0] in ("icons", "screenshots")):
            continue
        copy = root / "share/brevalo" / rel
        if not copy.is_file() or copy.read_bytes() != source.read_bytes():
            errors.append(f"share/brevalo/{rel} missing or different from resources/{rel}")
    metainfo = root / f"share/metainfo/{APP_ID}.metainfo.xml"
    if (not metainfo.is_file()
            or metainfo.read_bytes() != (resources / f"{APP_ID}.metainfo.xml").read_bytes()):
        errors.append(f"share/metainfo/{APP_ID}.metainfo.xml missing or different from resources/")
    if not (root / f"share/applications/{APP_ID}.desktop").is_file():
        errors.append(f"no share/applications/{APP_ID}.desktop")
    if not (root / f"share/icons/hicolor/scalable/apps/{APP_ID}.svg").is_file():
        errors.append(f"no share/icons/hicolor/scalable/apps/{APP_ID}.svg")
    # A bitmap icon must be as large as the directory it sits in says.
    pngs = sorted(root.glob(f"share/icons/hicolor/*/apps/{APP_ID}.png"))
    for png in pngs:
        size = png.parent.parent.name
        shown = subprocess.run(["identify", "-format", "%wx%h", str(png)], capture_output=True,
                               text=True).stdout
        if shown != size:
            errors.append(f"{png.relative_to(root)} is {shown}, not {size}")
    if not pngs:
        errors.append(f"no share/icons/hicolor/<size>/apps/{APP_ID}.png")
    # No run path into the build tree: the installed program must not load
    # anything from there.
    for elf in (root / "bin/brevalo", extension):
        if not elf.is_file():
            continue
        dynamic = subprocess.run(["readelf", "-d", str(elf)], capture_output=True,
                                 text=True).stdout
        for line in dynamic.splitlines():
            if re.search(r"R(UN)?PATH", line) and (str(installed.build) in line
                                                   or str(SOURCE) in line):
                errors.append(f"{elf.relative_to(root)} has a run path into the build or "
                              "source tree")
    return errors


TREES = [pytest.param("prefix", id="prefix"), pytest.param("staged", id="DESTDIR staging")]


@pytest.mark.parametrize("which", TREES)
def test_files_land_in_their_places(installed, which):
    assert layout_errors(installed.root(which), installed) == []


def test_destdir_keeps_every_file_under_the_prefix(installed):
    outside = [str(p.relative_to(installed.stage)) for p in installed.stage.rglob("*")
               if not p.is_dir() and installed.staged not in p.parents]
    assert outside == [], "files outside $DESTDIR" + STAGED_PREFIX


def test_launcher_entry(installed):
    entry = installed.prefix / f"share/applications/{APP_ID}.desktop"
    text = entry.read_text()
    exec_line = re.search(r"^Exec=(\S*)", text, re.M)
    icon_line = re.search(r"^Icon=(.*)$", text, re.M)
    assert exec_line and Path(exec_line.group(1)).name == "brevalo", f"Exec in {entry}"
    assert icon_line and icon_line.group(1) == APP_ID, f"Icon in {entry}"
    # scripts/setup.sh installs desktop-file-utils: without its validator the
    # entry is not checked, which is a failure, not a pass.
    assert shutil.which("desktop-file-validate"), \
        "desktop-file-validate is not installed (desktop-file-utils; bash scripts/setup.sh)"
    report = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert (report.returncode, report.stdout + report.stderr) == (0, "")


@pytest.mark.parametrize("which", TREES)
def test_installed_program_passes_self_test(session, installed, which):
    done = session.run([str(installed.root(which) / "bin/brevalo"), "--self-test"], timeout=20)
    assert done.status == 0, f"--self-test exited with {done.status}: {done.stderr[:300]!r}"
    assert done.stdout.decode().strip() == "Routing checks passed"


def test_installed_program_runs_from_the_prefix(session, installed, launch):
    # In a private mount namespace the source tree's resources and the build
    # tree's extension are covered by empty directories, so a program that
    # still looked there would find nothing. Without the right to make one
    # (not root), the log lines and the web process's mappings below still
    # show where it read from.
    prefix = installed.prefix
    session.env.pop("BREVALO_WEB_EXTENSIONS", None)
    hide = []
    if subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                      capture_output=True).returncode == 0:
        hide = ["unshare", "-m", "--propagation", "private", "bash", "-c",
                'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 && exec "$@"',
                "hide", str(SOURCE / "resources"), str(installed.build / "web-extensions")]
    else:
        session.note("cannot make a private mount namespace; the source and build trees "
                     "stay visible")
    app = launch("run", command=[*hide, prefix / "bin/brevalo"])
    app.wait_for_log(f"page finished: file://{re.escape(str(prefix))}/share/brevalo/home\\.html",
                     STEP)
    extensions = prefix / installed.libdir / "brevalo/web-extensions"
    assert f"web extensions from {extensions}" in app.log(), \
        "the installed app chose another web extension directory: " + \
        next((line for line in app.log().splitlines() if "web extensions" in line), "")

    def web_process_maps_extension():
        for pid in tree(app.pid):
            if not process_name(pid).startswith("WebKitWebProces"):
                continue
            try:
                if str(extensions / EXTENSION) in Path(f"/proc/{pid}/maps").read_text():
                    return True
            except OSError:
                pass
        return False

    wait_until(web_process_maps_extension,
               f"a web process of the app with {extensions / EXTENSION} mapped", STEP,
               seen=lambda: [(p, process_name(p)) for p in tree(app.pid)])
    session.wait_for_painted(STEP)
    session.screenshot("home")
    how = app.quit()
    assert app.wait_exit(20) == 0, f"the installed app did not quit cleanly ({how})"
