"""Casts a row of the playlist from the running pelora, through the accessibility tree.

Run with Debian's own /usr/bin/python3 (the one python3-pyatspi installs into). Argument:
the title the video's row shows. Names are read again on every poll: events may carry
stale ones. Prints the steps it saw and OK, and exits 0 on success.
"""
import subprocess
import sys
import time

import pyatspi


def wait_for(what, predicate, timeout=30.0):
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
    if node is None or depth > 60:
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


def with_id(app, accessible_id):
    return find(app, lambda n: n.get_accessible_id() == accessible_id)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


title = sys.argv[1]
app = wait_for("the program on the accessibility bus", application)


def status_line():
    node = with_id(app, "controlBar.status")
    return node.name if node is not None and showing(node) else None


# The video of the command line is a row; the first stand-in receiver is selected.
row = wait_for("the row of " + title,
               lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM
                            and n.name == title and showing(n)))
def ready_line():
    line = status_line() or ""
    return line if line.startswith("Ready to cast on ") else None


ready = wait_for("a receiver to cast on", ready_line)
receiver = ready[len("Ready to cast on "):]
print("ready on " + receiver)

# Pressing the row casts it, as a pointer click on it.
extents = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 3),
                str(extents.y + extents.height // 2), "click", "1"], check=True)
wait_for("the cast, got %r" % status_line(), lambda: status_line() == "Playing on " + receiver)
print("playing on " + receiver)
wait_for("the elapsed time to run",
         lambda: with_id(app, "controlBar.elapsed").name not in ("", "00:00"))

stop = wait_for("the stop button", lambda: find(
    app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Stop on TV"
    and n.getState().contains(pyatspi.STATE_ENABLED)))
stop.queryAction().doAction(0)
wait_for("the stop, got %r" % status_line(), lambda: status_line() == "Ready to cast on " + receiver)
print("stopped")
print("OK")
