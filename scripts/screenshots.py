# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the screenshots of docs/screenshots from the real window, driven through the
accessibility bus with the end-to-end harness: a fixture Downloads folder in a temporary home,
the setup screen ready to scan, then each further stage whose screen is built (review, apply,
verify). Run by scripts/screenshots inside Xvfb with the session and accessibility buses.

  screenshots.py PROGRAM OUT_DIR SCHEME...     SCHEME: light (NAME.png) or dark (NAME-dark.png)

SCREENSHOT_LANGUAGE (en, tr) and SCREENSHOT_SCALE (1, 2) in the environment choose the
language and the scale; other than en and 1 they add -LANGUAGE and @SCALEx to the names.
Controls are found by their texts in that language's translations file, so the driver follows the
screens as they change. A stage whose screen shows none of its controls yet (a title page) is
skipped and reported; its earlier image is left as it is."""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import harness as h

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LANGUAGE = os.environ.get("SCREENSHOT_LANGUAGE", "en")
SCALE = int(os.environ.get("SCREENSHOT_SCALE", "1"))
# The window's size on the screen, in pixels: 1280 × 800 at the chosen scale.
WIDTH, HEIGHT = 1280 * SCALE, 800 * SCALE
h.scale = SCALE
# The home shows in the window (the folder's path): one fixed name, so that the images do not
# change from run to run; made afresh for each scheme, and refused while it exists.
HOME = "/tmp/pallisto-demo"
# How long a stage's own controls may take to appear before the stage counts as not built.
SCREEN_TIMEOUT = 5.0

with open(os.path.join(ROOT, "translations", LANGUAGE + ".json"), encoding="utf-8") as f:
    T = json.load(f)

# Everyday names, a few weeks old, with sizes as they come; one download arrived twice.
FIXTURE = [
    ("Invoice 2026-11.pdf", 84_000),
    ("Invoice 2026-11 (1).pdf", None),
    ("Quarterly report.docx", 212_000),
    ("Budget 2027.xlsx", 46_000),
    ("Meeting notes.txt", 3_100),
    ("IMG_2041.jpg", 1_840_000),
    ("Beach at dusk.png", 960_000),
    ("Podcast episode 12.mp3", 2_400_000),
    ("Holiday video.mp4", 3_200_000),
    ("Photos from Anna.zip", 2_800_000),
    ("VirtualBox-7.0.dmg", 1_500_000),
    ("printer-driver.pkg", 640_000),
]


# The row the review shot picks, so its details show why it goes where it goes.
PICKED = "Invoice 2026-11 (1).pdf"


def make_fixture(folder):
    rng = random.Random(2026)
    previous = None
    now = time.time()
    for i, (name, size) in enumerate(FIXTURE):
        body = previous if size is None else rng.randbytes(size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)
        when = now - (20 + 3 * i) * 86400
        os.utime(os.path.join(folder, name), (when, when))
        previous = body


def environment(home, scheme):
    config = os.path.join(home, ".config")
    os.makedirs(os.path.join(config, "pallisto"))
    with open(os.path.join(config, "pallisto", "pallisto.conf"), "w") as f:
        f.write("[General]\nappearance=%s\nlanguage=%s\n" % (scheme, LANGUAGE))
    return h.app_env(home, XDG_CACHE_HOME=os.path.join(home, ".cache"), LANGUAGE=LANGUAGE,
                     QT_SCALE_FACTOR=str(SCALE))


def fill_screen():
    """Without a window manager the window sits where it opened at its own size: move it to
    the corner and give it the whole screen, so the shot is exactly the window."""
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pallisto$"],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowmove", wid, "0", "0", "windowsize", wid, str(WIDTH),
                    str(HEIGHT)], check=True)
    h.wait_for("the window to fill the screen", lambda: window_geometry(wid) == (WIDTH, HEIGHT))


def window_geometry(wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", wid], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    found = re.search(r"Geometry: (\d+)x(\d+)", out)
    return (int(found.group(1)), int(found.group(2))) if found else None


class Shooter:
    def __init__(self, out_dir, scheme):
        self.out_dir = out_dir
        self.suffix = ("" if scheme == "light" else "-" + scheme) + \
            ("" if LANGUAGE == "en" else "-" + LANGUAGE) + ("" if SCALE == 1 else "@%dx" % SCALE)
        self.taken, self.skipped = [], []

    def shoot(self, name):
        time.sleep(0.8)  # let the last frame paint
        path = os.path.join(self.out_dir, name + self.suffix + ".png")
        temporary = path + ".tmp.png"
        h.screenshot(temporary)
        # Without metadata (a date would change every image) and at full compression.
        subprocess.run(["convert", temporary, "-strip", "-define", "png:exclude-chunks=date,time",
                        "-define", "png:compression-level=9",
                        path], check=True)
        os.remove(temporary)
        self.taken.append(os.path.basename(path))

    def skip(self, name, why):
        self.skipped.append("%s (%s)" % (name + self.suffix, why))


def any_of(window, controls):
    """The first showing node among (role, name) pairs, or None."""
    for role, name in controls:
        found = h.find_all(window, role, name)
        if found:
            return found[0]
    return None


def stage_item(window, key):
    items = h.find_all(window, "list item", T[key])
    return items[0] if items else None


def enter_stage(window, key):
    """Picks the stage in the sidebar; returns False when it cannot be entered."""
    item = h.wait_for("the sidebar item %s" % T[key], lambda: stage_item(window, key))
    if item.getState().contains(h.pyatspi.STATE_SELECTED):
        return True
    try:
        h.attempt("the stage %s" % T[key], lambda: h.click(item),
                  lambda: stage_item(window, key).getState().contains(h.pyatspi.STATE_SELECTED),
                  timeout=2.0)
    except h.Timeout:
        return False
    return True


def wait_screen(window, controls):
    try:
        return h.wait_for("the screen's controls", lambda: any_of(window, controls),
                          SCREEN_TIMEOUT)
    except h.Timeout:
        return None


def setup(app, window, source, shots):
    h.find(window, "label", T["setup.title"])
    h.choose_in_dialog(app, h.find(window, "push button", T["setup.choose"]), T["panel.source"],
                       source, T["panel.prompt"])
    h.find(window, "label", T["setup.disk.inPlace"])
    scan = h.find(window, "push button", T["setup.scan"])
    h.wait_for("Scan to be enabled", lambda: h.enabled(scan))
    h.click(h.find(window, "label", T["setup.title"]))  # the focus off the dialog's last field
    shots.shoot("setup")
    return scan


def review(window, work, scan, shots):
    h.press(scan)
    h.wait_for("plan.csv", lambda: os.path.exists(os.path.join(work, "plan.csv")))
    h.wait_for("the review stage", lambda: stage_item(window, "stage.review")
               .getState().contains(h.pyatspi.STATE_SELECTED))
    controls = [("text", T["review.search"]), ("push button", T["review.recheck"]),
                ("push button", T["toolbar.keep"]), ("push button", T["toolbar.change"])]
    if wait_screen(window, controls) is None:
        shots.skip("review", "its screen shows none of its controls yet")
        return
    # A flat table with one row picked shows more than the collapsed groups.
    group = any_of(window, [(role, T["toolbar.group"])
                            for role in ("check box", "toggle button", "push button")])
    if group is not None and group.getState().contains(h.pyatspi.STATE_CHECKED):
        h.press(group)
        h.wait_for("the groups to open", lambda: h.find_all(window, "table cell", PICKED))
    cells = h.find_all(window, "table cell", PICKED)
    if cells:
        h.click(cells[0])
    shots.shoot("review")


def apply(app, window, shots):
    if not enter_stage(window, "stage.apply"):
        shots.skip("apply", "the stage cannot be entered")
        return False
    start = wait_screen(window, [("push button", T["apply.button"])])
    if start is None:
        shots.skip("apply", "its screen has no %s button yet" % T["apply.button"])
        return False
    h.wait_for("Apply to be enabled", lambda: h.enabled(start))
    h.press(start)
    dialog = h.find(app.node, "dialog", T["apply.confirmTitle"])
    # "Type N to confirm.": the count the field wants.
    pattern = re.compile("^" + re.escape(T["apply.typeCount"]).replace("%1", r"(\d+)") + "$")
    label = h.wait_for("the count to type", lambda: [n for n in h.find_all(dialog, "label")
                                                       if pattern.match(n.name)][0])
    count = pattern.match(label.name).group(1)
    field = h.find(dialog, "text", T["apply.field"])
    h.set_text(field, count)
    move = h.find(dialog, "push button", T["apply.move"])
    h.wait_for("Move to be enabled", lambda: h.enabled(move))
    # The confirmation shows what is about to move, by rule; the moves of a dozen files are
    # over before a shot of their progress could be taken.
    shots.shoot("apply")
    h.press(move)
    moved = re.compile("^" + re.escape(T["apply.movedBytes"]).replace("%1", ".*")
                       .replace("%2", ".*") + "$")
    h.wait_for("the moves to end", lambda: [n for n in h.find_all(window, "label")
                                            if moved.match(n.name)])
    return True


def verify(window, shots):
    if not enter_stage(window, "stage.verify"):
        shots.skip("verify", "the stage cannot be entered")
        return
    start = wait_screen(window, [("push button", T["verify.button"])])
    if start is None:
        shots.skip("verify", "its screen has no %s button yet" % T["verify.button"])
        return
    h.wait_for("Verify to be enabled", lambda: h.enabled(start))
    h.press(start)
    h.wait_for("the verdict", lambda: any_of(window, [("label", T["verify.passed"]),
                                                      ("label", T["verify.failed"])]))
    shots.shoot("verify")


def take(program, out_dir, scheme):
    home = HOME
    os.mkdir(home, 0o700)
    source = os.path.join(home, "Downloads")
    os.makedirs(source)
    make_fixture(source)
    env = environment(home, scheme)
    work = os.path.join(env["XDG_DATA_HOME"], "pallisto")
    shots = Shooter(out_dir, scheme)

    app = h.App(program, env)
    try:
        window = h.find(app.node, "frame", "Pallisto")
        fill_screen()
        scan = setup(app, window, source, shots)
        review(window, work, scan, shots)
        if apply(app, window, shots):
            verify(window, shots)
        else:
            shots.skip("verify", "nothing was applied")
        h.key("ctrl+q")
        app.wait_exit()
    except Exception:
        failed = h.screenshot(os.path.join(tempfile.gettempdir(), "pallisto-screenshots-failed.png"))
        print("screenshots (%s): failed; the screen then: %s" % (scheme, failed), file=sys.stderr)
        raise
    finally:
        app.kill()
        shutil.rmtree(home)
    print("screenshots (%s): took %s" % (scheme, ", ".join(shots.taken)))
    for skipped in shots.skipped:
        print("screenshots (%s): skipped %s" % (scheme, skipped))


def main(program, out_dir, *schemes):
    os.makedirs(out_dir, exist_ok=True)
    if os.path.lexists(HOME):
        sys.exit("screenshots: %s exists (another run, or one that was killed); remove it first"
                 % HOME)
    for scheme in schemes:
        take(program, out_dir, scheme)


if __name__ == "__main__":
    main(*sys.argv[1:])
