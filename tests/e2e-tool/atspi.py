#!/usr/bin/python3
"""What a screen reader learns of a program through AT-SPI (pyatspi, the system's Python):

  atspi.py tree APP                 the program's accessible tree, one object per line:
                                    "  [role] 'name' states" (indented by depth)
  atspi.py rows APP                 each table's rows through its table interface:
                                    "table 'name' row N: 'row header' | 'cell' | ..."
  atspi.py wait APP ROLE NAME [gone] [SECONDS]
                                    waits until a showing object of that role and name is there
                                    (or, with "gone", no more); exit 1 on time-out
  atspi.py focus APP SECONDS CMD... runs CMD (keys typed with xdotool, say) and prints every
                                    object of APP that took the keyboard focus meanwhile and in
                                    the SECONDS after: "[role] 'name'"

APP is the program's name as the bridge gives it (the executable's name).
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

STATES = (("showing", pyatspi.STATE_SHOWING), ("focused", pyatspi.STATE_FOCUSED),
          ("focusable", pyatspi.STATE_FOCUSABLE), ("selected", pyatspi.STATE_SELECTED),
          ("checked", pyatspi.STATE_CHECKED))


def app_named(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def describe(acc):
    return f"[{acc.getRoleName()}] {acc.name!r}"


def walk(acc, depth=0):
    yield depth, acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def tree(app):
    for depth, acc in walk(app):
        state = acc.getState()
        flags = " ".join(n for n, s in STATES if state.contains(s))
        print(f"{'  ' * depth}{describe(acc)} {flags}".rstrip())


def rows(app):
    for _, acc in walk(app):
        if acc.getRole() != pyatspi.ROLE_TABLE:
            continue
        table = acc.queryTable()
        for r in range(table.nRows):
            header = table.getRowHeader(r)
            cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
            print(f"table {acc.name!r} row {r}: {header.name if header else ''!r} | "
                  + " | ".join(repr(c.name if c else "") for c in cells))


def present(app, role, name):
    for _, acc in walk(app):
        if (acc.getRoleName() == role and acc.name == name
                and acc.getState().contains(pyatspi.STATE_SHOWING)):
            return True
    return False


def wait(app_name, role, name, gone, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        app = app_named(app_name)
        if app is not None and present(app, role, name) != gone:
            return 0
        time.sleep(0.2)
    return 1


def focus(app_name, seconds, command):
    seen = []

    def on_focus(event):
        if not event.detail1:
            return
        try:
            if event.source.getApplication().name == app_name:
                seen.append(describe(event.source))
        except Exception:  # an object gone meanwhile
            pass

    def run():
        subprocess.run(command, check=False)
        GLib.timeout_add(int(seconds * 1000), stop)
        return False

    def stop():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(300, run)
    pyatspi.Registry.start()
    for line in seen:
        print(line)
    return 0


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    what, app_name = argv[1], argv[2]
    if what == "wait":
        gone = len(argv) > 5 and argv[5] == "gone"
        rest = argv[6:] if gone else argv[5:]
        return wait(app_name, argv[3], argv[4], gone, float(rest[0]) if rest else 15.0)
    if what == "focus":
        return focus(app_name, float(argv[3]), argv[4:])
    app = app_named(app_name)
    if app is None:
        print(f"no application {app_name!r}", file=sys.stderr)
        return 1
    {"tree": tree, "rows": rows}[what](app)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
