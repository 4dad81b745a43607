"""Drives the running pelora through the accessibility tree, as a screen reader would.

Run with Debian's own /usr/bin/python3 (the one python3-pyatspi installs into). Names are
read again on every poll: events may carry stale ones. Prints OK and exits 0 on success.
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi"))
from pelora_atspi import wait_for, find, application, button_named  # noqa: E402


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
