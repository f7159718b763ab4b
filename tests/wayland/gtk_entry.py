#!/usr/bin/env python3
"""A GTK3 window with one text entry, for the Wayland tests (GDK_BACKEND=wayland).
Prints "ready" once the entry has the keyboard focus, then the entry's whole
text as a JSON string after every change."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "GTK entry")
entry = Gtk.Entry()
window.add(entry)


def changed(widget):
    print(json.dumps(widget.get_text(), ensure_ascii=False), flush=True)


def focused(widget, event):
    print("ready", flush=True)
    return False


entry.connect("changed", changed)
entry.connect("focus-in-event", focused)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
