"""Casts a row of the playlist from the running pelora, through the accessibility tree.

Run with Debian's own /usr/bin/python3 (the one python3-pyatspi installs into). Argument:
the title the video's row shows. Names are read again on every poll: events may carry
stale ones. Prints the steps it saw and OK, and exits 0 on success.
"""
import subprocess
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "support", "atspi"))
from pelora_atspi import wait_for, find, application, with_id, showing  # noqa: E402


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
