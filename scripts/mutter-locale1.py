#!/usr/bin/python3
# org.freedesktop.locale1 for a private headless mutter (scripts/with-mutter.sh):
# the keyboard layout a machine's systemd-localed would report, so that mutter
# starts with it (mutter takes its first keymap from locale1 when no shell
# sets one). Owns the name on the bus of DBUS_SESSION_BUS_ADDRESS, which
# with-mutter.sh hands to mutter as its system bus, and prints "ready".
#   mutter-locale1.py LAYOUT [VARIANT]
import sys

from gi.repository import Gio, GLib

LAYOUT = sys.argv[1]
VARIANT = sys.argv[2] if len(sys.argv) > 2 else ''
XML = '''<node><interface name="org.freedesktop.locale1">
  <property name="Locale" type="as" access="read"/>
  <property name="VConsoleKeymap" type="s" access="read"/>
  <property name="VConsoleKeymapToggle" type="s" access="read"/>
  <property name="X11Layout" type="s" access="read"/>
  <property name="X11Model" type="s" access="read"/>
  <property name="X11Variant" type="s" access="read"/>
  <property name="X11Options" type="s" access="read"/>
</interface></node>'''
VALUES = {
    'Locale': GLib.Variant('as', ['LANG=C.UTF-8']),
    'VConsoleKeymap': GLib.Variant('s', LAYOUT),
    'VConsoleKeymapToggle': GLib.Variant('s', ''),
    'X11Layout': GLib.Variant('s', LAYOUT),
    'X11Model': GLib.Variant('s', 'pc105'),
    'X11Variant': GLib.Variant('s', VARIANT),
    'X11Options': GLib.Variant('s', ''),
}


def get_property(connection, sender, path, interface, name):
    return VALUES[name]


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object('/org/freedesktop/locale1', info, None, get_property, None)


def on_name(connection, name):
    print('ready', flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.locale1', Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *a: sys.exit(1))
GLib.MainLoop().run()
