"""Adds a TV by address in the running pelora through the accessibility tree.

Run with Debian's own /usr/bin/python3 (the one python3-pyatspi installs into). Argument:
the address to type. Names are read again on every poll: events may carry stale ones.
Prints OK and exits 0 on success.
"""
import sys
import time

import pyatspi

ADDRESS = sys.argv[1]
NAME = "Stand-in TV"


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


def named(node, role, name):
    return find(node, lambda n: n.getRole() == role and n.name == name)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


app = wait_for("the program on the accessibility bus", application, 30.0)
receiver_button = wait_for(
    "the receiver button",
    lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "My TV")
    or named(app, pyatspi.ROLE_PUSH_BUTTON, "Searching for your TV on Wi-Fi…"))
receiver_button.queryAction().doAction(0)

enter_ip = wait_for("the Enter IP button",
                    lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                 and n.name == "Enter IP" and showing(n)))
enter_ip.queryAction().doAction(0)

dialog = wait_for("the manual dialog",
                  lambda: named(app, pyatspi.ROLE_DIALOG, "Add a TV manually"))
address = wait_for("the address field",
                   lambda: named(dialog, pyatspi.ROLE_TEXT, "TV IP address (e.g. 192.168.1.5)"))
address.queryEditableText().setTextContents(ADDRESS)
name = wait_for("the name field",
                lambda: named(dialog, pyatspi.ROLE_TEXT, "TV name (e.g. Living Room TV)"))
name.queryEditableText().setTextContents(NAME)
named(dialog, pyatspi.ROLE_PUSH_BUTTON, "Add").queryAction().doAction(0)

# The stand-in answers the probe: it is selected, the button shows its name.
wait_for("the receiver button showing " + NAME,
         lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                      and n.name == NAME and showing(n)))
wait_for("the confirmation", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_LABEL
                                          and n.name == "TV added and ready to cast."))
print("OK")
