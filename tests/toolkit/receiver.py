#!/usr/bin/python3
# A real toolkit window for the typing tests: what an application built on
# GTK 3, GTK 4 or Qt 5 receives, decoded by the toolkit's own keymap code.
#
#   receiver.py gtk3|gtk4|qt5 entry|text
#
# Opens one window holding a single-line entry or a multi-line text view,
# gives it the input focus, and prints "ready" once it has it. Commands on
# stdin, one per line:
#   text   -> "text <JSON string>"   what the widget holds now
#   quit
import json
import os
import sys

toolkit, widget_kind = sys.argv[1], sys.argv[2]


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


def run_gtk(version):
    import gi
    gi.require_version('Gtk', version)
    gi.require_version('Gdk', version)
    from gi.repository import GLib, Gtk

    if version == '3.0':
        window = Gtk.Window(title='kestrow receiver')
    else:
        window = Gtk.Window(title='kestrow receiver')
    window.set_default_size(800, 600)
    if widget_kind == 'entry':
        widget = Gtk.Entry()
        # The default limit is none; say it, as a long text is the point.
        widget.set_max_length(0)
        content = widget.get_text
    else:
        widget = Gtk.TextView()
        buffer = widget.get_buffer()
        content = lambda: buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    if version == '3.0':
        window.add(widget)
        window.connect('destroy', lambda *_: Gtk.main_quit())
        window.show_all()
    else:
        window.set_child(widget)
        window.present()
    widget.grab_focus()
    announced = [False]

    def check_focus():
        if announced[0]:
            return False
        # GTK 4 focuses an entry's inner text widget, not the entry.
        focus = window.get_focus()
        if window.is_active() and focus is not None and (focus == widget or focus.is_ancestor(widget)):
            announced[0] = True
            say('ready')
            return False
        # Without a window manager nobody else gives the window the focus.
        if version == '3.0':
            gdk_window = window.get_window()
            if gdk_window is not None:
                gdk_window.focus(0)
        else:
            surface = window.get_surface()
            if surface is not None:
                surface.focus(0)
        return True

    GLib.timeout_add(50, check_focus)
    loop = GLib.MainLoop() if version != '3.0' else None

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line or line.strip() == 'quit':
            if loop is not None:
                loop.quit()
            else:
                Gtk.main_quit()
            return False
        if line.strip() == 'text':
            say('text ' + json.dumps(content()))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    if loop is not None:
        loop.run()
    else:
        Gtk.main()


def run_qt5():
    from PyQt5.QtCore import QSocketNotifier, QTimer
    from PyQt5.QtWidgets import QApplication, QLineEdit, QPlainTextEdit

    app = QApplication(['receiver', '-platform', 'xcb'])
    if widget_kind == 'entry':
        widget = QLineEdit()
        widget.setMaxLength(1 << 24)
        content = widget.text
    else:
        widget = QPlainTextEdit()
        content = widget.toPlainText
    widget.setWindowTitle('kestrow receiver')
    widget.resize(800, 600)
    widget.show()
    announced = [False]

    def check_focus():
        if announced[0]:
            return
        if widget.isActiveWindow() and widget.hasFocus():
            announced[0] = True
            say('ready')
            timer.stop()
            return
        widget.activateWindow()
        widget.windowHandle().requestActivate()
        widget.setFocus()

    timer = QTimer()
    timer.timeout.connect(check_focus)
    timer.start(50)

    def on_stdin():
        line = sys.stdin.readline()
        if not line or line.strip() == 'quit':
            app.quit()
            return
        if line.strip() == 'text':
            say('text ' + json.dumps(content()))

    notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
    notifier.activated.connect(on_stdin)
    app.exec_()


if toolkit == 'gtk3':
    run_gtk('3.0')
elif toolkit == 'gtk4':
    run_gtk('4.0')
elif toolkit == 'qt5':
    run_qt5()
else:
    sys.exit('unknown toolkit ' + toolkit)
