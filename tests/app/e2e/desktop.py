# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end, as the desktop starts it: `pallisto FOLDER` opens with the folder chosen; a
second `pallisto OTHER` hands its folder to that window and opens no other; Ctrl+? lists the
shortcuts, the search and the preview among them; F1 shows the help of the screen shown (no
man: handler here). Screenshots go to the folder given as the second argument."""

import os
import subprocess
import sys
import tempfile

import harness as h


def main(program, shots):
    os.makedirs(shots, exist_ok=True)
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

        # Without a window manager the keyboard goes back to the window by a click.
        h.attempt("the window to quit", keys("ctrl+q"), lambda: app.process.poll() is not None)
        code = app.wait_exit()
        assert code == 0, "exit status %s" % code
    finally:
        app.kill()

    # A wrong argument is a usage error, before any window.
    wrong = subprocess.run([program, "--bogus"], env=env, stderr=subprocess.PIPE, text=True,
                           timeout=h.DEFAULT_TIMEOUT)
    assert wrong.returncode == 2 and "unknown option --bogus" in wrong.stderr, wrong
    print("e2e desktop: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
