#!/usr/bin/env python3
"""The AppStream metainfo as software centres read it.

usage: check_metainfo.py <source-dir> <app-id> <project-version>

appstreamcli validates the file offline; its errors and warnings fail the
check and its notes are printed. Beyond the format, the file must agree with
the rest of the tree: the component id and the launchable name the installed
launcher entry, the newest release is the version being built, name, summary
and description are there in English and in Turkish, and each screenshot is a
file of resources/screenshots/ of the size the file states (every file there
is used). The same checks then run on copies broken on purpose, each of which
must be refused for its own reason, so a checker that passes everything does
not go unnoticed.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def validator_findings(path):
    """(problems, notes): appstreamcli's errors and warnings, and the rest."""
    run = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", path],
                         capture_output=True, text=True)
    problems, notes = [], []
    for line in (run.stdout + run.stderr).splitlines():
        if line.startswith(("E:", "W:")):
            problems.append("appstreamcli " + line)
        elif line[:2] in ("I:", "P:"):
            notes.append(line)
    if run.returncode != 0 and not problems:
        problems.append(f"appstreamcli exited with {run.returncode}: {run.stdout.strip()} {run.stderr.strip()}")
    return problems, notes


def consistency_problems(path, source, app_id, version):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        return [f"not well-formed XML: {e}"]
    problems = []

    if root.findtext("id") != app_id:
        problems.append(f"component id is {root.findtext('id')!r}, the launcher entry is {app_id}.desktop")
    launchable = root.findtext("launchable[@type='desktop-id']")
    if launchable != f"{app_id}.desktop":
        problems.append(f"launchable is {launchable!r}, expected {app_id}.desktop")
    if not os.path.isfile(os.path.join(source, "resources", f"{app_id}.desktop")):
        problems.append(f"resources/{app_id}.desktop does not exist")

    def languages(elements):
        return {e.get(XML_LANG, "") for e in elements if (e.text or "").strip()}

    for what, elements in (("name", root.findall("name")),
                           ("summary", root.findall("summary")),
                           ("description", root.findall("description/p"))):
        missing = {"", "tr"} - languages(elements)
        if missing:
            problems.append(f"{what} has no {' and no '.join(sorted(l or 'untranslated (English)' for l in missing))} text")

    releases = root.findall("releases/release")
    if not releases:
        problems.append("no release")
    else:
        newest = releases[0]
        if newest.get("version") != version:
            problems.append(f"newest release is {newest.get('version')!r}, the project's version is {version}")
        if not newest.get("date"):
            problems.append(f"release {newest.get('version')} has no date")

    shots_dir = os.path.join(source, "resources", "screenshots")
    used = set()
    for image in root.findall("screenshots/screenshot/image"):
        name = (image.text or "").strip().rsplit("/", 1)[-1]
        used.add(name)
        file = os.path.join(shots_dir, name)
        if not os.path.isfile(file):
            problems.append(f"screenshot {image.text.strip()} has no file resources/screenshots/{name}")
            continue
        stated = (int(image.get("width", 0)), int(image.get("height", 0)))
        actual = png_size(file)
        if actual != stated:
            problems.append(f"screenshot {name} is {actual}, the metainfo says {stated}")
    if not used:
        problems.append("no screenshot")
    orphans = sorted(set(os.listdir(shots_dir)) - used) if os.path.isdir(shots_dir) else []
    if orphans:
        problems.append(f"resources/screenshots/ holds files no screenshot uses: {', '.join(orphans)}")
    return problems


def check(path, source, app_id, version):
    problems, notes = validator_findings(path)
    return problems + consistency_problems(path, source, app_id, version), notes


# Copies of the real file, each broken in one way, and a piece of the
# finding it must produce.
BROKEN = [
    ("no summary at all", lambda s: _drop_lines(s, "<summary"), "appstreamcli E:"),
    ("an older release listed first", lambda s: s.replace("<releases>", '<releases>\n    <release version="0.9" date="2026-01-01"/>', 1),
     "appstreamcli W:"),
    ("a release newer than the project", lambda s: s.replace("<releases>", '<releases>\n    <release version="99.0" date="2099-01-01"/>', 1),
     "newest release is '99.0'"),
    ("another component id", lambda s: s.replace("<id>com.brevalo.Brevalo</id>", "<id>com.brevalo.Other</id>", 1),
     "component id is 'com.brevalo.Other'"),
    ("no Turkish summary", lambda s: _drop_lines(s, '<summary xml:lang="tr"'), "summary has no tr text"),
    ("a screenshot of the wrong size", lambda s: s.replace('width="1280"', 'width="1920"', 1), "the metainfo says (1920,"),
    ("a screenshot without its file", lambda s: s.replace("/home.png<", "/missing.png<", 1),
     "has no file resources/screenshots/missing.png"),
]


def _drop_lines(text, marker):
    return "".join(l for l in text.splitlines(keepends=True) if marker not in l)


def main():
    source, app_id, version = sys.argv[1:4]
    if shutil.which("appstreamcli") is None:
        print("FAIL: appstreamcli is not installed (Debian package appstream; scripts/setup.sh installs it)")
        return 1
    path = os.path.join(source, "resources", f"{app_id}.metainfo.xml")
    failures = 0

    problems, notes = check(path, source, app_id, version)
    for note in notes:
        print(f"note: {note}")
    if problems:
        failures += 1
        for p in problems:
            print(f"FAIL: {p}")
    else:
        print(f"PASS: {app_id}.metainfo.xml validates and agrees with the launcher entry, version {version} and the screenshots")

    with open(path, encoding="utf-8") as f:
        original = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        for label, breaks, expected in BROKEN:
            broken = os.path.join(tmp, f"{app_id}.metainfo.xml")
            with open(broken, "w", encoding="utf-8") as f:
                f.write(breaks(original))
            found, _ = check(broken, source, app_id, version)
            if any(expected in p for p in found):
                print(f"PASS: refused with {label}")
            else:
                failures += 1
                print(f"FAIL: with {label} expected a finding containing {expected!r}, got {found}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
