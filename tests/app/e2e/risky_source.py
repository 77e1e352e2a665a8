# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: a project folder chosen as the folder to tidy shows one warning under the folder
row naming what was found and the button that asks once; scanning is possible only after it is
pressed, and the warning stays. The texts come from the interface language's table.
Arguments: PROGRAM SHOTS-DIR LANGUAGE."""

import json
import os
import sys
import tempfile

import harness as h

HERE = os.path.dirname(os.path.abspath(__file__))


def strings(language):
    with open(os.path.join(HERE, "..", "..", "..", "translations", language + ".json"),
              encoding="utf-8") as f:
        return json.load(f)


def main(program, shots, language):
    os.makedirs(shots, exist_ok=True)
    t = strings(language)
    home = tempfile.mkdtemp(prefix="pallisto-e2e-")
    project = os.path.join(home, "project")
    os.makedirs(os.path.join(project, ".git"))
    with open(os.path.join(project, "Makefile"), "w") as f:
        f.write("all:\n")
    env = h.app_env(home)
    config = os.path.join(env["XDG_CONFIG_HOME"], "pallisto")
    os.makedirs(config)
    with open(os.path.join(config, "pallisto.conf"), "w") as f:
        f.write("[General]\nlanguage=%s\n" % language)

    app = h.App(program, env)
    try:
        window = h.find(app.node, "frame", "Pallisto")
        h.find(window, "label", t["setup.title"])
        choose = h.find(window, "push button", t["setup.choose"])
        h.choose_in_dialog(app, choose, t["panel.source"], project, t["panel.prompt"])

        warning = t["setup.risk.project"].replace("%1", ".git")
        h.find(window, "label", warning)
        anyway = h.find(window, "push button", t["setup.riskAnyway"])
        scan = h.find(window, "push button", t["setup.scan"])
        assert not h.enabled(scan), "a project folder is not scanned without asking"
        h.screenshot(os.path.join(shots, "e2e-risky-%s.png" % language))

        h.press(anyway)
        h.wait_for("scan to be possible", lambda: h.enabled(scan))
        h.wait_for("the button to go", lambda: not h.find_all(window, "push button",
                                                               t["setup.riskAnyway"]))
        h.find(window, "label", warning)

        app.process.terminate()
        code = app.wait_exit()
        assert code == 0, "exit status %s" % code
    finally:
        app.kill()
    print("e2e risky_source %s: ok" % language)


if __name__ == "__main__":
    main(*sys.argv[1:])
