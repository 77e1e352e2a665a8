# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end, as the desktop starts it: `pallisto FOLDER` opens with the folder chosen; a
second `pallisto OTHER` hands its folder to that window and opens no other; Ctrl+? lists the
shortcuts, the search and the preview among them; F1 shows the help of the screen shown (no
man: handler here); a scan holds the portal's sleep lock (the fake desktop given as the third
argument answers it) until it ends. Screenshots go to the folder given as the second
argument."""

import os
import subprocess
import sys
import tempfile
import threading

import harness as h


def start_fake(fake, services):
    """The fake desktop on this session bus, and the list its printed lines are added to."""
    process = subprocess.Popen([fake, services], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
    lines = []

    def read():
        for line in process.stdout:
            lines.append(line.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()
    h.wait_for("the fake desktop", lambda: any(l.startswith("ready") for l in lines))
    return process, lines


def main(program, shots, fake):
    os.makedirs(shots, exist_ok=True)
    fake_process, calls = start_fake(fake, "inhibit")
    home = tempfile.mkdtemp(prefix="pallisto-e2e-")
    source = os.path.join(home, "Downloads")
    other = os.path.join(home, "Desktop")
    for folder in (source, other):
        os.makedirs(folder)
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("notes")
    env = h.app_env(home, LANGUAGE="en")

    app = h.App(program, env, args=[source])
    try:
        window = h.find(app.node, "frame", "Pallisto")
        h.find(window, "label", source)
        h.find(window, "label", "Items stay on the same disk; category folders are made inside "
               "the folder.")

        # The second launch ends at once, its folder shown in the first window.
        second = subprocess.run([program, other], env=env, timeout=h.DEFAULT_TIMEOUT)
        assert second.returncode == 0, "the second launch exited with %s" % second.returncode
        h.find(window, "label", other)
        desktop = h.pyatspi.Registry.getDesktop(0)
        apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
        assert len([a for a in apps if a is not None and a.name == app.name]) == 1, \
            "a second application is on the bus"
        windows = [app.node.getChildAtIndex(i) for i in range(app.node.childCount)]
        windows = [w for w in windows if w is not None and w.getRoleName() == "frame"]
        assert len(windows) == 1, "windows open: %s" % [w.name for w in windows]

        title = h.find(window, "label", "Tidy a folder")

        def keys(*names):
            def act():
                h.click(title)
                h.key(*names)
            return act

        dialog = h.attempt("the shortcuts window", keys("ctrl+question"),
                           lambda: h.find_all(app.node, "dialog", "Keyboard Shortcuts"))[0]
        cells = {n.name for n in h.walk(dialog) if n.getRoleName() == "table cell"}
        for wanted in ("Search the plan", "Ctrl+F", "Preview the selected item", "Ctrl+Y",
                       "Keyboard Shortcuts", "Ctrl+?", "Pallisto Help", "F1"):
            assert wanted in cells, "%r is not listed: %s" % (wanted, sorted(cells))
        h.screenshot(os.path.join(shots, "e2e-shortcuts.png"))
        h.press(h.find(dialog, "push button", "Close"))
        h.wait_for("the shortcuts window to close",
                   lambda: not h.find_all(app.node, "dialog", "Keyboard Shortcuts"))

        page = h.attempt("the help page", keys("F1"),
                         lambda: h.find_all(app.node, "dialog", "Pallisto Help"))[0]
        h.wait_for("the setup screen's help",
                   lambda: [n for n in h.find_all(page, "label")
                            if n.name.startswith("Choose the folder to tidy")])
        h.screenshot(os.path.join(shots, "e2e-help.png"))
        h.press(h.find(page, "push button", "Close"))
        h.wait_for("the help page to close",
                   lambda: not h.find_all(app.node, "dialog", "Pallisto Help"))

        # A scan holds the sleep lock, suspend only, until it ends.
        h.attempt("the scan to start", keys("Return"),
                  lambda: [l for l in calls if l.startswith("Inhibit ")])
        search = h.wait_for("the review screen's search field",
                            lambda: [n for n in h.walk(window)
                                     if n.name == "Search" and h.showing(n)])[0]
        h.wait_for("the sleep lock's release", lambda: [l for l in calls if l.startswith("Close")])
        held = [l for l in calls if l.startswith("Inhibit ")]
        assert held == ["Inhibit window= flags=4 reason=Pallisto is scanning a folder"], held

        # Without a window manager the keyboard goes back to the window by a click.
        def quit_keys():
            h.click(search)
            h.key("ctrl+q")

        h.attempt("the window to quit", quit_keys, lambda: app.process.poll() is not None)
        code = app.wait_exit()
        assert code == 0, "exit status %s" % code
    finally:
        app.kill()
        fake_process.kill()
        fake_process.wait()

    # A wrong argument is a usage error, before any window.
    wrong = subprocess.run([program, "--bogus"], env=env, stderr=subprocess.PIPE, text=True,
                           timeout=h.DEFAULT_TIMEOUT)
    assert wrong.returncode == 2 and "unknown option --bogus" in wrong.stderr, wrong
    print("e2e desktop: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
