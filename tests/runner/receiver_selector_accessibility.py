"""Adds a TV by address in the running pelora through the accessibility tree.

Run with Debian's own /usr/bin/python3 (the one python3-pyatspi installs into). Argument:
the address to type. Names are read again on every poll: events may carry stale ones.
Prints OK and exits 0 on success.
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi"))
from pelora_atspi import wait_for, find, application, named, showing  # noqa: E402

ADDRESS = sys.argv[1]
NAME = "Stand-in TV"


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
