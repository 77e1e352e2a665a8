# SPDX-License-Identifier: GPL-3.0-or-later
"""The window's scan against the tool's. Each round runs `pallisto-cli scan` as a whole process
and, in a freshly started window showing the setup screen with both folders chosen, presses Scan
through the accessibility bus and times it to plan.csv in place in the work folder and to the
review screen shown; the order of the two sides alternates round by round. Every round of either
side starts from an empty work folder, so both hash the whole source. Run by bench/window.sh
inside tests/app/e2e/run.sh (an X server, a session bus and the accessibility bus of its own).

Usage: window_bench.py PROGRAM --cli PATH --source DIR --scratch DIR [--runs N] [--timeout S]"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time


# The end-to-end tests' harness, imported where it lives rather than copied.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "app", "e2e"))
import harness as h  # noqa: E402
import pyatspi  # noqa: E402

# How often the work folder and the accessible tree are looked at while a scan runs.
DISK_INTERVAL = 0.002
TREE_INTERVAL = 0.005
CLICK_INTERVAL = 0.001

# Widgets whose children are rows or cells: never walked.
ROW_ROLES = {"table", "tree table", "tree", "list"}


class BenchError(Exception):
    pass


def load_text():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def walk_pruned(node):
    """The nodes below `node`, breadth first, without going into tables, trees and lists."""
    queue = [node]
    while queue:
        current = queue.pop(0)
        if current is None:
            continue
        yield current
        if current.getRoleName() in ROW_ROLES:
            continue
        for i in range(current.childCount):
            queue.append(current.getChildAtIndex(i))


def shown_texts(window):
    """The labels the window shows, for an error message."""
    try:
        texts = [n.name for n in walk_pruned(window)
                 if n.getRoleName() == "label" and n.name and h.showing(n)]
    except Exception as error:  # the tree changed under the walk
        return "(the window's texts could not be read: %s)" % error
    return "; ".join(dict.fromkeys(texts))


def isolated_env(home):
    """Settings, data and runtime folder of one side's own, under `home`."""
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def line_count(path):
    with open(path, "rb") as f:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))


# ---- The tool.

def tool_round(options, folder):
    """Seconds of one `pallisto-cli scan` process; its work folder."""
    home = os.path.join(folder, "tool-home")
    work = os.path.join(folder, "tool-work")
    command = [options.cli, "scan", options.source, "--dest", options.dest, "--out", work,
               "--settle", "0", "--quiet"]
    env = isolated_env(home)
    start = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=options.timeout)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        raise BenchError("pallisto-cli scan failed with status %d: %s"
                         % (done.returncode, done.stderr.decode(errors="replace").strip()))
    if not os.path.isfile(os.path.join(work, "plan.csv")):
        raise BenchError("pallisto-cli scan wrote no plan.csv in %s" % work)
    return seconds, work


# ---- The window.

class PlanWatch(threading.Thread):
    """Watches the work folder from its own thread: when its listing first changes (the scan
    has started in the core) and when plan.csv is in place. The plan is written to a temporary
    name and renamed over the final one, so a plan.csv of another identity than before the press
    is complete."""

    def __init__(self, work):
        super().__init__(daemon=True)
        self.work = work
        self.plan = os.path.join(work, "plan.csv")
        self.before = self._names()
        self.plan_before = self._identity()
        self.started_at = None
        self.plan_at = None
        self._halt = threading.Event()

    def _names(self):
        try:
            return set(os.listdir(self.work))
        except FileNotFoundError:
            return set()

    def _identity(self):
        try:
            st = os.stat(self.plan)
        except FileNotFoundError:
            return None
        return (st.st_dev, st.st_ino, st.st_mtime_ns, st.st_size)

    def run(self):
        while not self._halt.is_set():
            if self.started_at is None and self._names() != self.before:
                self.started_at = time.monotonic()
            identity = self._identity()
            if identity is not None and identity != self.plan_before:
                self.plan_at = time.monotonic()
                if self.started_at is None:
                    self.started_at = self.plan_at
                return
            time.sleep(DISK_INTERVAL)

    def stop(self):
        self._halt.set()


def write_settings(home):
    config = os.path.join(home, ".config", "pallisto")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "pallisto.conf"), "w") as f:
        # The corpus is old, and the tool's side runs with --settle 0 as well.
        f.write("[General]\nlanguage=en\nscan.settle=0\n")


class SetupScreen:
    """The window's setup screen, checked to be set up as the tool's side runs: both folders
    chosen, another folder to sort into, the settle time 0, Scan enabled."""

    def __init__(self, app, options):
        self.window = h.find(app.node, "frame", "Pallisto")
        title = h.find(self.window, "label", "Tidy a folder")
        self.node = title.parent
        # The detail column: the screen shown is one of its children.
        self.column = self.node.parent
        self.before = {self.column.getChildAtIndex(i).path
                       for i in range(self.column.childCount)}
        self.scan = h.find(self.window, "push button", "Scan")
        try:
            h.wait_for("the Scan button to be enabled", lambda: h.enabled(self.scan))
        except h.Timeout:
            raise BenchError("the window's Scan button stays disabled (%s)"
                             % shown_texts(self.window))
        another = h.find(self.window, "radio button", "Another folder")
        if not another.getState().contains(pyatspi.STATE_CHECKED):
            raise BenchError("the window is not set to sort into another folder")
        settle = h.find(self.window, "text", "Leave items changed within (seconds)")
        if h.text_of(settle) != "0":
            raise BenchError("the window's settle time is %r, not 0" % h.text_of(settle))
        # Each folder row is named by its title and the folder.
        for name in ("Folder to tidy: " + options.source, "Destination: " + options.dest):
            if not [n for n in walk_pruned(self.window) if n.name == name and h.showing(n)]:
                raise BenchError("the setup screen does not show %r (%s)"
                                 % (name, shown_texts(self.window)))

    def wait_click(self, pressed_at, timeout):
        """When the press took effect. The bridge's press action holds the button down for
        Qt's click animation before it clicks; the click comes after the last moment the button
        was seen down (the scan row hides once the scan starts)."""
        last_down = None
        deadline = pressed_at + timeout
        while time.monotonic() < deadline:
            try:
                state = self.scan.getState()
                down = state.contains(pyatspi.STATE_SHOWING) and state.contains(
                    pyatspi.STATE_PRESSED)
            except Exception:  # the screen is gone already
                down = False
            if not down:
                return last_down if last_down is not None else pressed_at
            last_down = time.monotonic()
            time.sleep(CLICK_INTERVAL)
        raise h.Timeout("the Scan button stayed pressed for %g s" % timeout)

    def scan_button_back(self):
        """The Scan button shows again: no scan runs, and the setup screen is still there."""
        try:
            return h.showing(self.scan)
        except Exception:  # the screen is gone
            return False

    def review_shown(self):
        """True once a screen other than those shown before the press holds the review's search
        field, showing."""
        for i in range(self.column.childCount):
            child = self.column.getChildAtIndex(i)
            if child is None or child.path in self.before or not h.showing(child):
                continue
            for node in walk_pruned(child):
                if node.name == "Search" and h.showing(node):
                    return True
        return False


def window_round(options, folder):
    """Seconds from the press and from the click to plan.csv and to the review shown."""
    home = os.path.join(folder, "window-home")
    write_settings(home)
    env = h.app_env(home, LANGUAGE="en")
    work = os.path.join(env["XDG_DATA_HOME"], "pallisto")
    log_path = os.path.join(folder, "window.log")
    log = open(log_path, "wb")
    app = None
    watch = None
    try:
        app = h.App(options.program, env, [options.source, "--dest", options.dest], stderr=log)
        screen = SetupScreen(app, options)
        watch = PlanWatch(work)
        watch.start()
        pressed_at = time.monotonic()
        h.press(screen.scan)
        clicked_at = screen.wait_click(pressed_at, 10.0)
        deadline = pressed_at + options.timeout
        review_at = None
        ended_at = None
        slowest = 0.0
        while review_at is None:
            now = time.monotonic()
            if app.process.poll() is not None:
                raise BenchError("the window exited with status %s during the scan"
                                 % app.process.returncode)
            # A scan that did not start, or ended in a failure, leaves the setup screen with
            # its Scan button: not waited on to the deadline.
            if now > deadline or (ended_at is not None and now > ended_at + 5.0):
                what = ("within %g s of pressing Scan" % options.timeout if ended_at is None
                        else "and the setup screen shows Scan again")
                raise BenchError("the window showed no review screen %s (%s; plan.csv %s)"
                                 % (what, shown_texts(screen.window),
                                    "in place" if watch.plan_at else "never written"))
            asked_at = time.monotonic()
            try:
                shown = screen.review_shown()
            except Exception:  # the tree changed under the walk: look again
                shown = False
            if not shown and ended_at is None and screen.scan_button_back():
                ended_at = time.monotonic()
            # The window answers the bus from its main thread: a long answer is a window that
            # could not repaint or take input either.
            slowest = max(slowest, time.monotonic() - asked_at)
            if shown:
                review_at = time.monotonic()
            else:
                time.sleep(TREE_INTERVAL)
        watch.join(max(0.0, deadline - time.monotonic()))
        if watch.plan_at is None:
            raise BenchError("the window showed the review but no new plan.csv came in %s" % work)
    except Exception:
        log.flush()
        with open(log_path, "rb") as f:
            tail = f.read()[-2000:].decode(errors="replace").strip()
        if tail:
            print("the window's output:\n" + tail, file=sys.stderr)
        raise
    finally:
        log.close()
        if watch is not None:
            watch.stop()
        if app is not None:
            close(app)
    return {
        "plan": watch.plan_at - clicked_at,
        "review": review_at - clicked_at,
        "press-plan": watch.plan_at - pressed_at,
        "press-review": review_at - pressed_at,
        "press-click": clicked_at - pressed_at,
        "click-start": watch.started_at - clicked_at,
        "plan-review": review_at - watch.plan_at,
        "slowest": slowest,
    }, work


def close(app):
    """Ends the window and waits for it: the next round's window must not find it on the bus."""
    if app.process.poll() is not None:
        return
    app.process.terminate()
    try:
        app.process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        app.kill()


# ---- The rounds.

def same_work(tool_work, window_work):
    """Both sides planned the same rows from a manifest of the same size."""
    for name in ("manifest.csv", "plan.csv"):
        a = line_count(os.path.join(tool_work, name))
        b = line_count(os.path.join(window_work, name))
        if a != b:
            raise BenchError("the tool's %s has %d lines, the window's %d" % (name, a, b))


def run_round(options, index, timed):
    folder = os.path.join(options.scratch, "round-%d" % index)
    os.makedirs(folder)
    try:
        sides = ["tool", "window"] if index % 2 == 0 else ["window", "tool"]
        figures = {}
        works = {}
        for side in sides:
            if side == "tool":
                figures["tool"], works["tool"] = tool_round(options, folder)
            else:
                window, works["window"] = window_round(options, folder)
                figures.update(window)
        same_work(works["tool"], works["window"])
        if timed:
            print("  round %d (%s first): tool %.3f s; window %.3f s to plan.csv, %.3f s to the "
                  "review" % (index, sides[0], figures["tool"], figures["plan"], figures["review"]),
                  flush=True)
        return figures
    finally:
        shutil.rmtree(folder)


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--cli", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds one scan may take on either side")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")
    # As the window shows them: whole paths without links.
    options.source = os.path.realpath(options.source)
    options.scratch = os.path.realpath(options.scratch)
    options.dest = os.path.join(options.scratch, "dest")
    os.makedirs(options.dest)

    print("window benchmark: %s (corpus B), %d hardware threads, warm, %d alternated rounds, "
          "medians" % (options.source, os.cpu_count(), options.runs))
    print("load at start: %s" % load_text(), flush=True)
    # One untimed round: the corpus in the page cache, the programs loaded once.
    run_round(options, 0, timed=False)
    rounds = [run_round(options, i, timed=True) for i in range(1, options.runs + 1)]
    med = {key: statistics.median(r[key] for r in rounds) for key in rounds[0]}
    # Each round's window against the same round's tool: a drift of the load between rounds
    # falls on both.
    paired = {key: statistics.median(ratio(r[key], r["tool"]) for r in rounds)
              for key in ("plan", "review", "press-plan", "press-review")}

    print("pallisto-cli scan SOURCE --dest DEST --out WORK --settle 0, against the window's Scan "
          "(settle 0, another folder), an empty work folder each round")
    print("  %-52s %8.3f s" % ("pallisto-cli scan (whole process)", med["tool"]))
    print("  %-52s %8.3f s  %.2f x the tool (each round's own: %.2f; target <= 1.05)"
          % ("window: Scan clicked -> plan.csv in place", med["plan"],
             ratio(med["plan"], med["tool"]), paired["plan"]))
    print("  %-52s %8.3f s  %.2f x the tool (each round's own: %.2f; target <= 1.2)"
          % ("window: Scan clicked -> review screen shown", med["review"],
             ratio(med["review"], med["tool"]), paired["review"]))
    print("  from the press action instead (the bridge holds the button down %.3f s before the "
          "click): plan.csv %.3f s (%.2f x, each round's own %.2f), review %.3f s (%.2f x, %.2f)"
          % (med["press-click"], med["press-plan"], ratio(med["press-plan"], med["tool"]),
             paired["press-plan"], med["press-review"], ratio(med["press-review"], med["tool"]),
             paired["press-review"]))
    print("  click -> the scan's first file in the work folder: %.3f s; plan.csv -> review: "
          "%.3f s" % (med["click-start"], med["plan-review"]))
    print("  the window's slowest answer to one look at its screen while scanning: %.3f s"
          % med["slowest"])
    print("load at end: %s" % load_text())


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        main()
    except (BenchError, AssertionError, subprocess.TimeoutExpired) as error:
        print("window bench: %s" % error, file=sys.stderr)
        sys.exit(1)
