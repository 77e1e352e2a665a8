#!/usr/bin/env python3
"""Checks an installed Pallisto tree: the exact file list, the desktop entry and AppStream file
through their validators, and what the validators do not check (names that must agree, icon
sizes, man pages that render, the release version).

  check_layout.py --install BUILD_DIR ...   installs the build tree under a temporary root
                                            with the prefix /usr, checks it, removes it
  check_layout.py --root DIR ...            checks a tree that holds usr/ (an unpacked package)

Exits 1 listing every failed check, 0 when all pass.
"""

import argparse
import configparser
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

APP_ID = "org.pallisto.Pallisto"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
SCREENSHOT_SIZE = (1280, 800)
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
WATCH_UNITS = ["pallisto-watch@.path", "pallisto-watch@.service", "pallisto-watch@.timer"]
# Installed with the desktop program: the notice of each batch and the drop-in that starts it.
NOTICE_UNITS = ["pallisto-watch-notice@.service", "pallisto-watch@.service.d/pallisto-notice.conf"]


def expected_files(with_app):
    files = [
        "usr/bin/pallisto-cli",
        "usr/share/bash-completion/completions/pallisto-cli",
        "usr/share/zsh/vendor-completions/_pallisto-cli",
        "usr/share/fish/vendor_completions.d/pallisto-cli.fish",
        "usr/share/man/man1/pallisto-cli.1.gz",
        "usr/share/doc/pallisto/copyright",
        "usr/share/doc/pallisto/changelog.gz",
    ] + [f"usr/lib/systemd/user/{unit}" for unit in WATCH_UNITS]
    # The desktop program comes with its entry, AppStream file, icons and man page.
    if with_app:
        files += [
            "usr/bin/pallisto",
            f"usr/share/applications/{APP_ID}.desktop",
            f"usr/share/metainfo/{APP_ID}.metainfo.xml",
            f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            "usr/share/man/man1/pallisto.1.gz",
            f"usr/share/kio/servicemenus/{APP_ID}.tidy.desktop",
            f"usr/share/nemo/actions/{APP_ID}.tidy.nemo_action",
            "usr/share/pallisto/nautilus-script",
        ] + [f"usr/lib/systemd/user/{unit}" for unit in NOTICE_UNITS]
        files += [f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
    return sorted(files)


def installed_files(root):
    found = []
    for folder, _dirs, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def run(command, env=None):
    """Runs a tool and returns (exit status, everything it printed)."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=env)
    return done.returncode, done.stdout.strip()


def read_key_file(path):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    with open(path, encoding="utf-8") as f:
        entry.read_file(f)
    return entry


def read_desktop_entry(path):
    return read_key_file(path)["Desktop Entry"]


TIDY = "Tidy with Pallisto…"
TIDY_TR = "Pallisto ile Düzenle…"


def check_file_manager_actions(c, usr):
    """Dolphin's service menu, Nemo's action and the Nautilus script: each offers the same
    action on folders and starts the installed program with the folder after "--"."""
    menu = os.path.join(usr, "share/kio/servicemenus", f"{APP_ID}.tidy.desktop")
    if os.path.isfile(menu):
        # The validator knows only applications' keys; a service menu's MimeType and Actions
        # are Type=Service's own, everything else it checks as usual.
        status, out = run(["desktop-file-validate", menu])
        own = 'the type is "Service" while this key is only valid for type "Application"'
        rest = [line for line in out.splitlines() if line and own not in line]
        c.expect(rest == [], "desktop-file-validate on the service menu:\n" + "\n".join(rest))
        groups = read_key_file(menu)
        head = groups["Desktop Entry"]
        c.expect(head.get("Type") == "Service" and "inode/directory" in head.get("MimeType", ""),
                 "the service menu is not a service menu on folders")
        actions = [a for a in head.get("Actions", "").split(";") if a]
        c.expect(len(actions) == 1, f"the service menu offers {actions}")
        for action in actions:
            group = groups[f"Desktop Action {action}"]
            c.expect(group.get("Name") == TIDY and group.get("Name[tr]") == TIDY_TR,
                     f"the service menu's action is named {group.get('Name')}")
            c.expect(group.get("Exec") == "pallisto -- %f",
                     f"the service menu runs {group.get('Exec')}")
    nemo = os.path.join(usr, "share/nemo/actions", f"{APP_ID}.tidy.nemo_action")
    if os.path.isfile(nemo):
        action = read_key_file(nemo)["Nemo Action"]
        want = {"Name": TIDY, "Name[tr]": TIDY_TR, "Exec": "pallisto -- %F", "Selection": "s",
                "Extensions": "dir;", "Dependencies": "pallisto;", "Icon-Name": APP_ID}
        got = {key: action.get(key) for key in want}
        c.expect(got == want, f"the Nemo action holds {got}, not {want}")
    script = os.path.join(usr, "share/pallisto/nautilus-script")
    if os.path.isfile(script):
        c.expect(os.access(script, os.X_OK), "the Nautilus script is not executable")
        status, out = run(["sh", "-n", script])
        c.expect(status == 0, f"the Nautilus script does not parse: {out}")


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)


def check_docs(c, usr, version):
    """The changelog's newest entry and the man pages, with or without the desktop program."""
    changelog = os.path.join(usr, "share/doc/pallisto/changelog.gz")
    if os.path.isfile(changelog):
        with gzip.open(changelog, "rt", encoding="utf-8") as f:
            first = f.readline()
        c.expect(first.startswith(f"pallisto ({version}) "),
                 f"the changelog's newest entry is not the project version {version}: {first}")

    for page in ("pallisto.1.gz", "pallisto-cli.1.gz"):
        path = os.path.join(usr, "share/man/man1", page)
        if os.path.isfile(path):
            done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", path],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  env=dict(os.environ, MANWIDTH="80", MAN_KEEP_STDERR="1"))
            c.expect(done.returncode == 0 and done.stderr == "" and "NAME" in done.stdout,
                     f"man page {page} does not render cleanly:\n{done.stderr.strip()}")


def check_units(c, usr):
    """The watch units through systemd-analyze verify, as an instance of a folder. The service
    names the tool without a folder (the manager's own search path finds /usr/bin), so a copy
    naming the tree's tool is what is verified, beside the unit files as installed."""
    folder = os.path.join(usr, "lib/systemd/user")
    if not all(os.path.isfile(os.path.join(folder, unit)) for unit in WATCH_UNITS):
        return
    tool = os.path.join(usr, "bin/pallisto-cli")
    app = os.path.join(usr, "bin/pallisto")
    notice = [unit for unit in NOTICE_UNITS if os.path.isfile(os.path.join(folder, unit))]
    with tempfile.TemporaryDirectory(prefix="pallisto-units-") as temporary:
        runtime = os.path.join(temporary, "runtime")
        units = os.path.join(temporary, "units")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(units)
        for unit in WATCH_UNITS + notice:
            with open(os.path.join(folder, unit), encoding="utf-8") as f:
                text = f.read()
            if unit == "pallisto-watch@.service":
                c.expect("\nExecStart=pallisto-cli watch run-batch %f\n" in text,
                         "the watch service does not run pallisto-cli watch run-batch %f")
                text = text.replace("ExecStart=pallisto-cli ", f"ExecStart={tool} ")
            if unit == "pallisto-watch-notice@.service":
                c.expect("\nExecStart=pallisto --batch-notice %f\n" in text,
                         "the notice service does not run pallisto --batch-notice %f")
                text = text.replace("ExecStart=pallisto ", f"ExecStart={app} ")
            os.makedirs(os.path.dirname(os.path.join(units, unit)), exist_ok=True)
            with open(os.path.join(units, unit), "w", encoding="utf-8") as f:
                f.write(text)
        instances = [os.path.join(units, unit.replace("@.", "@tmp-Downloads."))
                     for unit in WATCH_UNITS + notice if unit.endswith("@.service")
                     or unit in WATCH_UNITS]
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SYSTEMD_LOG_LEVEL="notice")
        status, out = run(["systemd-analyze", "verify", "--user", "--man=no"] + instances,
                          env=env)
        c.expect(status == 0 and out == "", f"systemd-analyze verify ({status}):\n{out}")


def check_tree(root, version, with_app, screenshots):
    c = Checks()
    usr = os.path.join(root, "usr")

    want = expected_files(with_app)
    have = installed_files(root)
    c.expect(have == want, "installed files differ from the expected list:\n"
             + "".join(f"  missing {p}\n" for p in sorted(set(want) - set(have)))
             + "".join(f"  extra   {p}\n" for p in sorted(set(have) - set(want))))
    check_docs(c, usr, version)
    check_units(c, usr)
    if not with_app:
        return c.failures

    desktop = os.path.join(usr, "share/applications", f"{APP_ID}.desktop")
    metainfo = os.path.join(usr, "share/metainfo", f"{APP_ID}.metainfo.xml")
    if not (os.path.isfile(desktop) and os.path.isfile(metainfo)):
        return c.failures + ["the desktop entry or the AppStream file is missing"]

    status, out = run(["desktop-file-validate", desktop])
    c.expect(status == 0 and out == "", f"desktop-file-validate ({status}):\n{out}")
    status, out = run(["appstreamcli", "validate", "--no-net", "--strict", metainfo])
    c.expect(status == 0, f"appstreamcli validate ({status}):\n{out}")
    status, out = run(["appstreamcli", "validate-tree", "--no-net", "--strict", root])
    c.expect(status == 0, f"appstreamcli validate-tree ({status}):\n{out}")

    entry = read_desktop_entry(desktop)
    component = ET.parse(metainfo).getroot()
    # Folders would open in Pallisto by default on some desktops; the file managers' actions
    # offer it instead.
    c.expect("MimeType" not in entry, "the desktop entry claims MIME types")
    check_file_manager_actions(c, usr)

    launchable = [e.text for e in component.findall("launchable[@type='desktop-id']")]
    c.expect(launchable == [f"{APP_ID}.desktop"],
             f"the launchable {launchable} does not name the installed entry {APP_ID}.desktop")
    c.expect(component.findtext("id") == APP_ID, f"the AppStream id is not {APP_ID}")

    # What a menu or a software centre looks up by the entry's Icon: the hicolor 48×48 PNG
    # (the theme's required size) and the scalable SVG.
    icon = entry.get("Icon", "")
    for path in (f"icons/hicolor/48x48/apps/{icon}.png", f"icons/hicolor/scalable/apps/{icon}.svg"):
        c.expect(os.path.isfile(os.path.join(usr, "share", path)),
                 f"Icon={icon} does not resolve to share/{path}")

    # Exec and every provided binary must be installed programs.
    programs = {entry.get("Exec", "").split(" ")[0]}
    programs |= {e.text for e in component.findall("provides/binary")}
    c.expect(programs == {"pallisto", "pallisto-cli"}, f"Exec and provides name {programs}")
    for program in sorted(programs):
        path = os.path.join(usr, "bin", program)
        c.expect(os.path.isfile(path) and os.access(path, os.X_OK), f"{program} is not installed")

    releases = component.findall("releases/release")
    newest = max(releases, key=lambda r: r.get("date", ""), default=None)
    c.expect(newest is not None and releases[0] is newest and newest.get("version") == version,
             f"the newest release is not the first one or not the project version {version}")

    for n in ICON_SIZES:
        path = os.path.join(usr, f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")
        if os.path.isfile(path):
            size = png_size(path)
            c.expect(size == (n, n), f"the {n}x{n} icon is {size}")

    for image in component.findall("screenshots/screenshot/image"):
        name = os.path.basename(image.text or "")
        path = os.path.join(screenshots, name)
        c.expect(os.path.isfile(path) and png_size(path) == SCREENSHOT_SIZE,
                 f"screenshot {name} is not in {screenshots} at {SCREENSHOT_SIZE}")

    # Translations the desktop entry and the AppStream file promise.
    for key in ("Name", "Comment", "Keywords"):
        c.expect(f"{key}[tr]" in entry, f"the desktop entry has no {key}[tr]")
    for tag in ("name", "summary", "developer_name", "description/p"):
        c.expect(any(e.get(XML_LANG) == "tr" for e in component.findall(tag)),
                 f"the AppStream file has no Turkish {tag}")
    return c.failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--install", metavar="BUILD_DIR")
    where.add_argument("--root", metavar="DIR")
    parser.add_argument("--version", required=True, help="the project version")
    parser.add_argument("--app", choices=["yes", "no"], required=True,
                        help="whether the desktop program is part of the tree")
    parser.add_argument("--screenshots", required=True, help="the screenshots folder")
    args = parser.parse_args()

    temporary = None
    root = args.root
    if args.install:
        temporary = tempfile.mkdtemp(prefix="pallisto-install-")
        root = os.path.join(temporary, "root")
        status, out = run(["cmake", "--install", args.install, "--prefix", "/usr"],
                          env=dict(os.environ, DESTDIR=root))
        if status != 0:
            print(f"cmake --install failed ({status}):\n{out}")
            shutil.rmtree(temporary)
            return 1
    try:
        failures = check_tree(root, args.version, args.app == "yes", args.screenshots)
    finally:
        if temporary:
            shutil.rmtree(temporary)
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"install layout: all checks passed ({'with' if args.app == 'yes' else 'without'}"
              " the desktop program)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
