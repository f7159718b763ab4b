#!/usr/bin/python3
# A GTK3 window under GDK_BACKEND=wayland that says on standard output what it
# receives, for the GNOME backend's tests:
#   ready                       mapped and painted (keyboard focus comes once a
#                               session gives the seat its keyboard)
#   key press|release NAME CODE the keyval's name and the hardware keycode
#   button N X Y COUNT          a press: button, window position, 1 or 2 (double)
#   release N X Y
#   scroll DIRECTION DX DY      up/down/left/right (0 0), or smooth with its deltas
#   text JSON                   answer to "text": what the text view holds
#   painted R G B               answer to "paint R G B", once a frame with it was drawn
# Mutter's headless seat hands GTK each pointer event twice (same time, same
# window): readers collapse repeated lines.
# Commands on standard input: "text", "paint R G B", "clear", "quit".
# The window fills the monitor; its text view is the top-left 400x200.
import json
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


class Observer:
    def __init__(self):
        # A blinking text cursor would make frames of its own.
        Gtk.Settings.get_default().set_property('gtk-cursor-blink', False)
        self.window = Gtk.Window(title='kestrow observer')
        self.window.set_decorated(False)
        self.window.fullscreen()
        fixed = Gtk.Fixed()
        self.css = Gtk.CssProvider()
        Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), self.css,
                                                 Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.set_colour(51, 102, 153)
        self.text = Gtk.TextView()
        self.text.set_size_request(400, 200)
        fixed.put(self.text, 0, 0)
        self.window.add(fixed)
        self.window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                               Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.SMOOTH_SCROLL_MASK |
                               Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK)
        self.window.connect('key-press-event', self.on_key, 'press')
        self.window.connect('key-release-event', self.on_key, 'release')
        self.window.connect('button-press-event', self.on_button)
        self.window.connect('button-release-event', self.on_release)
        self.window.connect('scroll-event', self.on_scroll)
        self.window.connect('destroy', Gtk.main_quit)
        self.pending_paint = None
        self.ready = False
        self.window.show_all()
        self.window.get_window().get_frame_clock().connect('after-paint', self.on_after_paint)
        self.text.grab_focus()
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, self.on_command)


    def on_key(self, widget, event, kind):
        say('key %s %s %d' % (kind, Gdk.keyval_name(event.keyval), event.hardware_keycode))
        return False

    def on_button(self, widget, event):
        count = 2 if event.type == Gdk.EventType._2BUTTON_PRESS else 1
        if event.type in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType._2BUTTON_PRESS):
            say('button %d %d %d %d' % (event.button, round(event.x_root), round(event.y_root), count))
        return False

    def on_release(self, widget, event):
        say('release %d %d %d' % (event.button, round(event.x_root), round(event.y_root)))
        return False

    def on_scroll(self, widget, event):
        if event.direction == Gdk.ScrollDirection.SMOOTH:
            ok, dx, dy = event.get_scroll_deltas()
            say('scroll smooth %g %g' % (dx, dy))
        else:
            say('scroll %s 0 0' % event.direction.value_nick)
        return False

    def set_colour(self, r, g, b):
        self.css.load_from_data(b'window { background-color: rgb(%d, %d, %d); }' % (r, g, b))

    def on_after_paint(self, clock):
        if not self.ready:
            self.ready = True
            GLib.timeout_add(100, lambda: say('ready') and False)
        if self.pending_paint is not None:
            done = self.pending_paint
            self.pending_paint = None
            # The compositor shows the frame after the client committed it.
            GLib.timeout_add(50, lambda: say('painted %d %d %d' % done) and False)

    def on_command(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        words = line.split()
        if not words:
            return True
        if words[0] == 'text':
            buffer = self.text.get_buffer()
            say('text ' + json.dumps(buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True), ensure_ascii=False))
        elif words[0] == 'clear':
            self.text.get_buffer().set_text('')
            say('cleared')
        elif words[0] == 'paint':
            r, g, b = (int(w) for w in words[1:4])
            self.pending_paint = (r, g, b)
            self.set_colour(r, g, b)
            self.window.queue_draw()
        elif words[0] == 'quit':
            Gtk.main_quit()
            return False
        return True


Observer()
Gtk.main()
