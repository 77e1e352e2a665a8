# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real pallisto through the accessibility bus: start it, find its widgets by role
and accessible name, press, type, wait on the tree or the disk against a deadline, and take
screenshots. Run inside Xvfb with a session bus and the accessibility bus (see run.sh)."""

import os
import subprocess
import time

import pyatspi

# Generous: CI machines run other builds beside the tests.
DEFAULT_TIMEOUT = 30.0


class Timeout(AssertionError):
    pass


def attempt(what, act, check, tries=3, timeout=5.0):
    """Does act() and waits for check(); when the effect does not come (a key lost to a window
    that had no focus yet), tries again. The last failure is raised."""
    for i in range(tries):
        act()
        try:
            return wait_for(what, check, timeout if i + 1 < tries else DEFAULT_TIMEOUT)
        except Timeout:
            if i + 1 == tries:
                raise


def wait_for(what, check, timeout=DEFAULT_TIMEOUT, interval=0.05):
    """Polls check() until it returns something true; raises Timeout naming `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = check()
            if value:
                return value
        except Exception as error:  # the tree changes under us while it is walked
            last_error = error
        time.sleep(interval)
    raise Timeout("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def app_env(home, **extra):
    """The program's environment: everything of its own under `home` (settings, data, runtime
    folder), accessibility on, X11, and no platform theme, so Qt's own dialogs appear."""
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_QPA_PLATFORM": "xcb",
        "LANG": "C.UTF-8",
    })
    env.pop("QT_QPA_PLATFORMTHEME", None)
    env.update(extra)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


class App:
    """One running pallisto process and its accessible application node."""

    def __init__(self, program, env, args=(), stderr=None):
        self.process = subprocess.Popen([program, *args], env=env, stderr=stderr)
        self.name = os.path.basename(program)
        self.node = wait_for("application %s on the accessibility bus" % self.name, self._find)

    def _find(self):
        if self.process.poll() is not None:
            raise AssertionError("%s exited with %s" % (self.name, self.process.returncode))
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == self.name:
                return child
        return None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Timeout("%s did not exit" % self.name)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def walk(node):
    """Every node below `node`, depth first."""
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        yield current
        for i in range(current.childCount - 1, -1, -1):
            stack.append(current.getChildAtIndex(i))


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def find_all(root, role, name=None, only_showing=True):
    found = []
    for node in walk(root):
        if node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if only_showing and not showing(node):
            continue
        found.append(node)
    return found


def find(root, role, name=None, timeout=DEFAULT_TIMEOUT, only_showing=True):
    """The first node of the role (and name) below root, waiting until one appears."""
    label = "%s %r" % (role, name) if name is not None else role
    return wait_for(label, lambda: (find_all(root, role, name, only_showing) or [None])[0],
                    timeout)


def press(node):
    node.queryAction().doAction(0)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def text_of(node):
    accessible_text = node.queryText()
    return accessible_text.getText(0, accessible_text.characterCount)


# The program's QT_SCALE_FACTOR: Qt reports extents in device-independent pixels, while
# xdotool moves in the screen's pixels.
scale = 1.0


def centre(node):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return int((x + w / 2) * scale), int((y + h / 2) * scale)


def click(node):
    x, y = centre(node)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)


def key(*names):
    subprocess.run(["xdotool", "key", *names], check=True)


def screenshot(path):
    """The whole X screen as a PNG."""
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def choose_in_dialog(app, button, title, path, accept):
    """Presses `button`, types `path` into Qt's folder dialog named `title` and presses its
    `accept` button; returns once the dialog has closed."""
    press(button)
    dialog = find(app.node, "dialog", title)
    field = wait_for("the dialog's name field",
                     lambda: [n for n in find_all(dialog, "text") if enabled(n)][-1])

    def type_path():
        click(field)
        key("ctrl+a", "BackSpace")
        type_text(path)

    attempt("the typed path", type_path, lambda: text_of(field) == path)
    press(find(dialog, "push button", accept))
    wait_for("the dialog to close", lambda: not find_all(app.node, "dialog", title))
