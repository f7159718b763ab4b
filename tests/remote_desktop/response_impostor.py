#!/usr/bin/python3
# Another client of the session bus that answers every request it can guess
# before the portal does: a Response(1, {}) ("the user refused") on the
# request paths /org/freedesktop/portal/desktop/request/SENDER/kestrowN of
# every connection on the bus, N up to 40. A session that takes a Response
# from anyone but the portal, or on a path that is not its request's, is
# fooled. Prints "sent COUNT" when done.
import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
names = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'ListNames',
                      None, GLib.VariantType('(as)'), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
sent = 0
for name in names:
    if not name.startswith(':') or name == bus.get_unique_name():
        continue
    sender = name[1:].replace('.', '_')
    for n in range(1, 41):
        path = '/org/freedesktop/portal/desktop/request/%s/kestrow%d' % (sender, n)
        bus.emit_signal(None, path, 'org.freedesktop.portal.Request', 'Response', GLib.Variant('(ua{sv})', (1, {})))
        sent += 1
bus.flush_sync(None)
print('sent %d' % sent, flush=True)
