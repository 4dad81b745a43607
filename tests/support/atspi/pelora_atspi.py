"""Walks the running pelora's accessibility tree, as a screen reader would.

Shared by the end-to-end scripts, which run with Debian's own /usr/bin/python3 (the one
python3-pyatspi installs into). Names are read again on every poll: events may carry
stale ones.
"""
import sys
import time

import pyatspi


def wait_for(what, predicate, timeout=30.0):
    """The predicate's first true answer, polled; ends the script when time runs out."""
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


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find(node, accept):
    return next((n for n in walk(node) if accept(n)), None)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "net.quenlo.pelora":
            return app
    return None


def named(node, role, name):
    return find(node, lambda n: n.getRole() == role and n.name == name)


def button_named(node, name):
    return named(node, pyatspi.ROLE_PUSH_BUTTON, name)


def with_id(node, accessible_id):
    return find(node, lambda n: n.get_accessible_id() == accessible_id)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)
