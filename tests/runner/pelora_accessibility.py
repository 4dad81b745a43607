"""Drives the running pelora through the accessibility tree, as a screen reader would.

Run with Debian's own /usr/bin/python3 (the one python3-pyatspi installs into). Names are
read again on every poll: events may carry stale ones. Prints OK and exits 0 on success.
"""
import sys
import time

import pyatspi


def wait_for(what, predicate, timeout=15.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            found = predicate()
        except Exception:  # the tree changes under us while it is walked
            found = None
        if found:
            return found
        time.sleep(0.1)
    sys.exit("timed out waiting for " + what)


def find(node, accept, depth=0):
    if node is None or depth > 50:
        return None
    if accept(node):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), accept, depth + 1)
        if found is not None:
            return found
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "net.quenlo.pelora":
            return app
    return None


def button_named(app, name):
    return find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)


app = wait_for("the program on the accessibility bus", application, 30.0)
frame = wait_for("its window", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_FRAME))


def window_size():
    extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (extents.width, extents.height)


wait_for("the normal size", lambda: window_size() == (780, 620))
compact = wait_for("the compact-mode button", lambda: button_named(app, "Mini window mode"))
compact.queryAction().doAction(0)
wait_for("the compact size, got %s" % (window_size(),), lambda: window_size() == (480, 480))
expand = wait_for("the button renamed", lambda: button_named(app, "Expand window"))
expand.queryAction().doAction(0)
wait_for("the normal size again", lambda: window_size() == (780, 620))
print("OK")
