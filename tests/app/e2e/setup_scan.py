# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: the window appears, the folder to tidy is typed into the folder dialog, Return
scans in place, the review stage shows, the sidebar's arrows step through the stages with the
keyboard staying there, quitting with the menu's keys exits 0, the next start brings the
review back, and SIGTERM exits 0. Screenshots go to the folder
given as the second argument."""

import os
import sys
import tempfile

import pyatspi

import harness as h


def main(program, shots):
    os.makedirs(shots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="pallisto-e2e-")
    source = os.path.join(home, "Downloads")
    os.makedirs(source)
    for name, body in [("report.pdf", "pdf"), ("song.mp3", "mp3"), ("notes.txt", "notes"),
                       ("setup.dmg", "dmg")]:
        with open(os.path.join(source, name), "w") as f:
            f.write(body)
    env = h.app_env(home, LANGUAGE="en")
    work = os.path.join(env["XDG_DATA_HOME"], "pallisto")

    app = h.App(program, env)
    try:
        window = h.find(app.node, "frame", "Pallisto")
        h.find(window, "label", "Tidy a folder")
        h.screenshot(os.path.join(shots, "e2e-setup-empty.png"))

        # The source row's button; the destination row is hidden in place.
        choose = h.find(window, "push button", "Choose…")
        h.choose_in_dialog(app, choose, "Choose the folder to tidy", source, "Choose")
        h.find(window, "label", "Items stay on the same disk; category folders are made inside "
               "the folder.")
        h.screenshot(os.path.join(shots, "e2e-setup-ready.png"))

        # Return scans, from the screen the dialog handed the focus back to.
        title = h.find(window, "label", "Tidy a folder")

        def press_return():
            h.click(title)
            h.key("Return")

        h.attempt("the scan to start", press_return,
                  lambda: os.path.exists(os.path.join(work, "plan.csv"))
                  or h.find_all(window, "push button", "Stop"))
        h.wait_for("plan.csv", lambda: os.path.exists(os.path.join(work, "plan.csv")))
        # The review screen: its search field, whatever role the bridge gives it.
        h.wait_for("the review screen's search field",
                   lambda: [n for n in h.walk(window) if n.name == "Search" and h.showing(n)]
                   or None)
        h.screenshot(os.path.join(shots, "e2e-review.png"))
        items = [n for n in h.find_all(window, "list item") if n.name == "Review"]
        assert items, "the sidebar lists Review"

        # The sidebar's arrow keys step through the stages and the keyboard stays in the
        # sidebar; Return goes into the screen.
        sidebar = h.find(window, "list", "Steps")

        def sidebar_focused():
            return sidebar.getState().contains(pyatspi.STATE_FOCUSED) or any(
                n.getState().contains(pyatspi.STATE_FOCUSED) for n in h.find_all(sidebar, "list item"))

        h.attempt("the sidebar to take the keyboard", lambda: h.click(items[0]), sidebar_focused)
        h.key("Up")
        h.wait_for("the setup screen from the arrow key",
                   lambda: h.find_all(window, "label", "Tidy a folder") or None)
        assert sidebar_focused(), "the Up arrow kept the keyboard in the sidebar"
        h.key("Down")
        h.wait_for("the review screen from the arrow key",
                   lambda: [n for n in h.walk(window) if n.name == "Search" and h.showing(n)]
                   or None)
        assert sidebar_focused(), "the Down arrow kept the keyboard in the sidebar"
        h.key("Return")
        in_sidebar = set(h.find_all(sidebar, "list item", only_showing=False)) | {sidebar}

        def focused_in_screen():
            return [n for n in h.walk(window)
                    if n.getState().contains(pyatspi.STATE_FOCUSED) and n not in in_sidebar]

        h.wait_for("the keyboard in the review screen", lambda: focused_in_screen() or None)

        h.key("ctrl+q")
        code = app.wait_exit()
        assert code == 0, "exit status %s" % code
    finally:
        app.kill()

    # The next start brings the review back (closed during it); a session logging out:
    # SIGTERM quits the same way, with status 0.
    app = h.App(program, env)
    try:
        window = h.find(app.node, "frame", "Pallisto")
        h.wait_for("the review screen again",
                   lambda: [n for n in h.walk(window) if n.name == "Search" and h.showing(n)]
                   or None)
        app.process.terminate()
        code = app.wait_exit()
        assert code == 0, "exit status after SIGTERM %s" % code
    finally:
        app.kill()
    print("e2e setup_scan: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
