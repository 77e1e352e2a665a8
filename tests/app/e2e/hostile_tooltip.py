# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: a folder whose name is an HTML image naming a FIFO (the slashes written as
&#47;) is chosen, and the pointer rests on its path until the tooltip shows. Shown as rich
text, the tooltip would open the FIFO and freeze the window; shown as text, the window keeps
answering, the tooltip reads the name exactly, and quitting exits 0. Screenshots go to the
folder given as the second argument."""

import os
import subprocess
import sys
import tempfile

import harness as h


def main(program, shots):
    os.makedirs(shots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="pallisto-e2e-")
    fifo = os.path.join(home, "fifo")
    os.mkfifo(fifo)
    name = "<img src=%s>Downloads" % fifo.replace("/", "&#47;")
    source = os.path.join(home, name)
    os.makedirs(source)
    with open(os.path.join(source, "<b>bold<i>.pdf"), "w") as f:
        f.write("pdf")
    env = h.app_env(home, LANGUAGE="en")

    app = h.App(program, env)
    try:
        window = h.find(app.node, "frame", "Pallisto")
        choose = h.find(window, "push button", "Choose…")
        h.choose_in_dialog(app, choose, "Choose the folder to tidy", source, "Choose")
        path = h.find(window, "label", source)

        # A click makes the window active (tooltips show only there); then the pointer rests
        # on the path, moved a little as a hand does, until the tooltip is on the bus.
        h.click(path)
        x, y = h.centre(path)

        def hover():
            subprocess.run(["xdotool", "mousemove", str(x - 3), str(y)], check=True)
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)

        def tooltip():
            for i in range(app.node.childCount):
                node = app.node.getChildAtIndex(i)
                if node is not None and node.getRoleName() == "tool tip":
                    return node
            return None

        tip = h.attempt("the path's tooltip", hover, tooltip)
        h.screenshot(os.path.join(shots, "e2e-hostile-tooltip.png"))
        assert tip.name == source, "the tooltip reads %r" % tip.name
        # Screen readers read the description: the path as it is, no markup.
        assert path.description == source, "the description reads %r" % path.description
        # Still answering: the tree can be read and the window quits when asked.
        h.find(window, "label", "Tidy a folder")
        h.key("Escape")
        h.key("ctrl+q")
        code = app.wait_exit()
        assert code == 0, "exit status %s" % code
    finally:
        app.kill()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
