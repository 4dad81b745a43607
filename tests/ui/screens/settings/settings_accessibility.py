"""Drives the running pelora's settings page through the accessibility tree.

Usage: settings_accessibility.py CATALOGUE_DIR. Opens the settings page, picks French in
the language list, and checks that every text shown, on the page and back on the home
screen, is French at once. Run with Debian's /usr/bin/python3 (python3-pyatspi). Prints
OK and exits 0 on success.
"""
import json
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "support", "atspi"))
from pelora_atspi import wait_for, walk, find, application, button_named, showing  # noqa: E402

CATALOGUE = sys.argv[1]
ENGLISH = json.load(open(os.path.join(CATALOGUE, "en.json"), encoding="utf-8"))
FRENCH = json.load(open(os.path.join(CATALOGUE, "fr.json"), encoding="utf-8"))
# Texts that differ between the two languages.
ONLY_ENGLISH = {text for key, text in ENGLISH.items() if FRENCH.get(key) != text}
ONLY_FRENCH = {text for key, text in FRENCH.items() if ENGLISH.get(key) != text}


def shown_texts(root):
    """Names and label texts of everything showing in the window."""
    texts = set()
    for node in walk(root):
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            continue
        if node.name:
            texts.add(node.name)
        if node.getRole() == pyatspi.ROLE_LABEL:
            try:
                text = node.queryText()
                texts.add(text.getText(0, text.characterCount))
            except NotImplementedError:
                pass
    return texts


def all_french(root):
    texts = shown_texts(root)
    english = texts & ONLY_ENGLISH
    if english:
        return None
    return texts & ONLY_FRENCH


app = wait_for("the program on the accessibility bus", application, 30.0)
frame = wait_for("its window", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_FRAME))
gear = wait_for("the settings button", lambda: button_named(frame, ENGLISH["advancedInfo"]))
gear.queryAction().doAction(0)
back = wait_for("the settings page", lambda: button_named(frame, ENGLISH["back"]))
language = wait_for(
    "the language list",
    lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_COMBO_BOX
                 and n.name == ENGLISH["language"]))
# Entries: "System (default)", then English, Français, ...
language.querySelection().selectChild(2)
wait_for("the page in French, still showing: %s" % sorted(shown_texts(frame) & ONLY_ENGLISH),
         lambda: button_named(frame, FRENCH["back"]) and all_french(frame))
button_named(frame, FRENCH["back"]).queryAction().doAction(0)
wait_for("the home screen in French, still showing: %s"
         % sorted(shown_texts(frame) & ONLY_ENGLISH),
         lambda: button_named(frame, FRENCH["advancedInfo"]) and all_french(frame))
print("OK")
