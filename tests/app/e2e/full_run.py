# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end, the whole run in a real window: choose a source and a destination in the
folder dialog, scan, review (open a section, send one row to "doc" with a subfolder, keep
another in place), apply with the typed count, verify, check the disk, finish, open the
earlier run from the sidebar, undo it with the typed count, and check that the source is as
it was. Every control is found by role and by its name in the interface language's table.
Arguments: PROGRAM SHOTS-DIR LANGUAGE APPEARANCE [SCALE]."""

import csv
import hashlib
import json
import os
import re
import stat
import subprocess
import sys
import tempfile

import harness as h

HERE = os.path.dirname(os.path.abspath(__file__))
# Qt's complaints about our objects (connections, layouts, item models, painting), which the
# run must not provoke. Qt's folder dialog fills its file list while the driver walks it, and
# the accessibility bridge then reports rows that went away ("QAccessibleTable::child");
# those concern Qt's own dialog and are not matched here.
QT_WARNINGS = re.compile(r"QObject::|QLayout|QAbstract[A-Za-z]*Model|QSortFilterProxyModel|"
                         r"QWidget::|QPainter::|QItemSelectionModel|QMetaObject|QPersistentModel|"
                         r"qt\.core\.qobject|QTreeView|QHeaderView|Binding loop")
# Qt's own folder dialog lists the folder in the background while the accessibility bus reads
# its views ("treeView", "listView"), and Qt then warns of indexes it has not filled yet; those
# are Qt's, not the program's.
QT_DIALOG_VIEWS = re.compile(r'name="(treeView|listView)"')


def strings(language):
    with open(os.path.join(HERE, "..", "..", "..", "translations", language + ".json"),
              encoding="utf-8") as f:
        return json.load(f)


# "%1" and "%1{ item| items}" (the word form after a count: the first for exactly one).
PLACEHOLDER = re.compile(r"%(\d+)(?:\{([^|}]*)\|([^}]*)\})?")


def fmt(template, *args):
    """A text of the table with its arguments, as the program writes it."""
    def put(match):
        value = args[int(match.group(1)) - 1]
        if match.group(2) is None:
            return str(value)
        return str(value) + (match.group(2) if value == 1 else match.group(3))
    return PLACEHOLDER.sub(put, template)


def count_in(template, text):
    """The number a text of the table with one count argument was written with, or None."""
    pattern, last = "", 0
    for match in PLACEHOLDER.finditer(template):
        pattern += re.escape(template[last:match.start()]) + r"(\d+)"
        if match.group(2) is not None:
            pattern += "(?:%s|%s)" % (re.escape(match.group(2)), re.escape(match.group(3)))
        last = match.end()
    found = re.fullmatch(pattern + re.escape(template[last:]), text)
    return int(found.group(1)) if found else None


def make_fixture(source):
    """About 30 items of the kinds a downloads folder holds."""
    files = {
        "Annual report.pdf": b"%PDF-1.4 annual",
        "Çiğdem özgeçmiş.docx": b"docx \xc3\xa7",
        "notes.txt": b"some notes\n",
        "meeting notes 2.md": b"# meeting\n",
        "budget.xlsx": b"xlsx",
        "slides.pptx": b"pptx",
        "photo 1.jpg": b"\xff\xd8jpeg one",
        "photo 2.png": b"\x89PNG two",
        "İstanbul gezisi.jpeg": b"\xff\xd8istanbul",
        "song.mp3": b"ID3 song",
        "clip.mp4": b"mp4 clip",
        "backup.zip": b"PK\x03\x04 zip",
        "sources.tar.gz": b"\x1f\x8b tgz",
        "installer.dmg": b"dmg",
        "package.pkg": b"pkg",
        "tool.AppImage": b"appimage",
        "copy one.bin": b"identical content",
        "copy two.bin": b"identical content",
        "deploy key": b"-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n",
        ".hidden settings": b"hidden",
        "<b>bold<i>.txt": b"markup-looking name",
        "a  name   with spaces.txt": b"spaces",
        "empty.txt": b"",
        "data.csv": b"a,b\n1,2\n",
        "script.sh": b"#!/bin/sh\necho hi\n",
        "ğüşıöç.odt": b"odt",
    }
    os.makedirs(source)
    for name, body in files.items():
        with open(os.path.join(source, name), "wb") as f:
            f.write(body)
    os.chmod(os.path.join(source, "script.sh"), 0o755)
    os.makedirs(os.path.join(source, "Project files", "inner"))
    for name, body in [("a.txt", b"a"), ("inner/b.txt", b"b")]:
        with open(os.path.join(source, "Project files", name), "wb") as f:
            f.write(body)
    os.makedirs(os.path.join(source, "Empty folder"))
    os.symlink("notes.txt", os.path.join(source, "link to notes"))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(root):
    """Every path below root: type, size, mode, modification time, digest, link target."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            entry = {"mode": info.st_mode, "mtime": info.st_mtime_ns}
            if stat.S_ISLNK(info.st_mode):
                entry["link"] = os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                entry["size"] = info.st_size
                entry["sha256"] = digest(path)
            found[os.path.relpath(path, root)] = entry
    return found


def main(program, shots, language, appearance, scale=None):
    t = strings(language)
    tag = "%s-%s%s" % (language, appearance, "-x%s" % scale if scale else "")
    os.makedirs(shots, exist_ok=True)
    mine = re.compile(r"full-%s-\d\d-" % re.escape(tag))
    for old in os.listdir(shots):
        if mine.match(old):
            os.remove(os.path.join(shots, old))
    shot_no = [0]

    def shoot(name):
        shot_no[0] += 1
        h.screenshot(os.path.join(shots, "full-%s-%02d-%s.png" % (tag, shot_no[0], name)))

    home = tempfile.mkdtemp(prefix="pallisto-e2e-")
    source = os.path.join(home, "Downloads")
    dest = os.path.join(home, "Sorted")
    os.makedirs(dest)
    make_fixture(source)
    before = snapshot(source)
    env = h.app_env(home)
    if scale:
        env["QT_SCALE_FACTOR"] = scale
        h.scale = float(scale)
    config = os.path.join(env["XDG_CONFIG_HOME"], "pallisto")
    os.makedirs(config)
    with open(os.path.join(config, "pallisto.conf"), "w") as f:
        # The fixture's files are fresh: the settle time is off.
        f.write("[General]\nlanguage=%s\nappearance=%s\nscan.settle=0\n" % (language, appearance))
    work = os.path.join(env["XDG_DATA_HOME"], "pallisto")
    stderr_path = os.path.join(home, "stderr.txt")

    def choose_folder(button, title, path):
        h.choose_in_dialog(app, button, title, path, t["panel.prompt"])

    def confirm_count(title, action, shot):
        dialog = h.find(app.node, "dialog", title)
        labels = [n.name for n in h.find_all(dialog, "label")]
        counts = [c for c in (count_in(t["apply.typeCount"], name) for name in labels) if c]
        assert counts, "the sheet asks for a count: %r" % labels
        field = h.find(dialog, "text", t["apply.field"])
        button = h.find(dialog, "push button", action)
        h.set_text(field, str(counts[0] + 1))
        assert not h.enabled(button), "a wrong count keeps the action disabled"
        h.set_text(field, " %d " % counts[0])
        h.wait_for("the action to be enabled", lambda: h.enabled(button))
        shoot(shot)
        h.press(button)
        h.wait_for("the sheet to close", lambda: not h.find_all(app.node, "dialog", title))
        return counts[0]

    def sidebar_item(name):
        return h.find(window, "list item", name)

    with open(stderr_path, "w") as err:
        try:
            app = h.App(program, env, stderr=err)
        except Exception:
            with open(stderr_path, encoding="utf-8", errors="replace") as f:
                sys.stderr.write("the program's standard error:\n" + f.read())
            raise
    try:
        window = h.find(app.node, "frame", "Pallisto")
        h.find(window, "label", t["setup.title"])
        shoot("setup")
        buttons = h.find_all(window, "push button", t["setup.choose"])
        choose_folder(buttons[0], t["panel.source"], source)
        h.click(h.find(window, "radio button", t["setup.another"]))
        h.wait_for("the destination row",
                   lambda: len(h.find_all(window, "push button", t["setup.choose"])) == 2)
        buttons = h.find_all(window, "push button", t["setup.choose"])
        choose_folder(buttons[1], t["panel.dest"], dest)
        scan = h.find(window, "push button", t["setup.scan"])
        h.wait_for("scan to be possible", lambda: h.enabled(scan))
        shoot("setup-ready")
        h.press(scan)
        h.wait_for("plan.csv", lambda: os.path.exists(os.path.join(work, "plan.csv")))

        # Review: open the media section, send a photo to "doc" in a subfolder, keep the notes.
        table = h.find(window, "tree", t["stage.review"])
        media = h.find(table, "table cell", t["group.media"])
        h.click(media)
        h.attempt("the media section to open", lambda: (h.click(media), h.key("Right")),
                  lambda: h.find_all(table, "table cell", "photo 1.jpg"))
        shoot("review")
        h.click(h.find(table, "table cell", "photo 1.jpg"))
        change = h.find(window, "push button", t["toolbar.change"])
        h.wait_for("the change action", lambda: h.enabled(change))
        h.press(change)
        sheet_title = fmt(t["change.title"], 1)
        sheet = h.find(app.node, "dialog", sheet_title)
        # The folder box is named by its choice; its list opens on a click.
        folder = h.find(sheet, "combo box")
        h.attempt("the folder list", lambda: h.click(folder),
                  lambda: h.find_all(app.node, "list item", "doc"))
        h.click(h.find(app.node, "list item", "doc"))
        h.wait_for("doc chosen", lambda: h.find_all(sheet, "combo box", "doc"))
        sub = h.find(sheet, "text", t["change.subfolder"])
        h.set_text(sub, "Kept photos")
        shoot("change-sheet")
        h.press(h.find(sheet, "push button", t["change.confirm"]))
        h.wait_for("the change sheet to close",
                   lambda: not h.find_all(app.node, "dialog", sheet_title))

        def plan_rows():
            with open(os.path.join(work, "plan.csv"), newline="", encoding="utf-8") as f:
                return {row["source"]: row for row in csv.DictReader(f)}

        photo = os.path.join(source, "photo 1.jpg")
        h.wait_for("the photo's new destination", lambda: plan_rows()[photo]["destination"] ==
                   os.path.join(dest, "doc", "Kept photos", "photo 1.jpg"))
        documents = h.find(table, "table cell", t["group.documents"])
        h.attempt("the documents section to open",
                  lambda: (h.click(documents), h.key("Right")),
                  lambda: h.find_all(table, "table cell", "notes.txt"))
        h.click(h.find(table, "table cell", "notes.txt"))
        keep = h.find(window, "push button", t["toolbar.keep"])
        h.wait_for("the keep action", lambda: h.enabled(keep))
        h.press(keep)
        notes = os.path.join(source, "notes.txt")
        h.wait_for("notes kept in place", lambda: plan_rows()[notes]["destination"] == "")
        shoot("review-edited")

        # Apply.
        h.click(sidebar_item(t["stage.apply"]))
        apply_button = h.find(window, "push button", t["apply.button"])
        shoot("apply")
        h.press(apply_button)
        moves = confirm_count(t["apply.confirmTitle"], t["apply.move"], "confirm-apply")
        h.find(window, "push button", t["undo.button"], timeout=120)
        shoot("applied")
        rows = plan_rows()
        moved = {s: r["destination"] for s, r in rows.items() if r["destination"]}
        assert len(moved) == moves, "%d rows to move, %d confirmed" % (len(moved), moves)
        for src, dst in moved.items():
            assert not os.path.lexists(src), "moved away: %s" % src
            rel = os.path.relpath(src, source)
            if before[rel].get("sha256"):
                assert digest(dst) == before[rel]["sha256"], "byte for byte: %s" % dst
            else:
                assert os.path.isdir(dst), "a folder at %s" % dst
        assert os.path.exists(notes), "the kept item stays where it was"
        assert os.path.exists(os.path.join(dest, "doc", "Kept photos", "photo 1.jpg"))

        # Verify.
        h.click(sidebar_item(t["stage.verify"]))
        h.press(h.find(window, "push button", t["verify.button"]))
        h.find(window, "label", t["verify.passed"], timeout=120)
        shoot("verified")
        finish = h.find(window, "push button", t["verify.finish"])
        h.press(finish)
        h.find(window, "label", t["setup.title"])
        shoot("finished")

        # The earlier run, from the sidebar.
        stages = {t[k] for k in ("stage.setup", "stage.review", "stage.apply", "stage.verify")}
        earlier = h.wait_for("the earlier run in the sidebar", lambda: [
            n for n in h.find_all(window, "list item")
            if n.name not in stages and n.name not in (t["stage.section"], t["verify.earlier"])])
        h.click(earlier[0])
        undo = h.find(window, "push button", t["undo.button"])
        shoot("earlier")
        h.press(undo)
        confirm_count(t["undo.confirmTitle"], t["undo.confirm"], "confirm-undo")
        h.find(window, "label", t["undo.allBack"], timeout=120)
        shoot("undone")

        after = snapshot(source)
        changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
        assert not changed, "the source differs after undo: %r" % changed[:5]
        for folder, dirs, files in os.walk(dest):
            assert not files, "only empty folders stay in the destination: %s %r" % (folder, files)

        # Quit from the keyboard, once the window has the focus again.
        title = h.find(window, "label", t["footer.restored"])
        h.attempt("the window to close", lambda: (h.click(title), h.key("ctrl+q")),
                  lambda: app.process.poll() is not None)
        code = app.wait_exit()
        assert code == 0, "exit status %s" % code
    except BaseException:
        shoot("failure")
        raise
    finally:
        app.kill()
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        warnings = [line for line in f
                    if QT_WARNINGS.search(line) and not QT_DIALOG_VIEWS.search(line)]
    assert not warnings, "Qt warnings: %s" % "".join(warnings[:10])
    print("e2e full run %s: ok" % tag)


if __name__ == "__main__":
    main(*sys.argv[1:])
