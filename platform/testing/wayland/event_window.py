#!/usr/bin/python3
"""A native Wayland window (GTK 4, GDK_BACKEND=wayland), maximised, that prints one line
for every key, pointer and scroll event it receives, for the Wayland desktop tests.

Each line: "<CLOCK_MONOTONIC ns> <kind> <fields...>":
  ready <backend>                  the window is mapped
  active 0|1                       it gained or lost the keyboard focus
  key-pressed|key-released <keyval name> <hardware keycode> <character as hex, 0 for none>
  commit <UTF-8 as hex>            text the input method committed
  pointer-enter <x> <y>            the pointer came into the window
  motion <x> <y>                   pointer position in the window
  button-pressed|button-released <button> <x> <y>
  scroll <dx> <dy>
The clock is the one std::chrono::steady_clock reads, so that a test can time an event."""
import sys
import time
import gi
gi.require_version('Gtk', '4.0')
gi.require_version('Gdk', '4.0')
from gi.repository import Gdk, GLib, Gtk


def say(*fields):
    print(time.monotonic_ns(), *fields, flush=True)


def key(kind):
    def handler(controller, keyval, keycode, state):
        name = Gdk.keyval_name(keyval) or 'NoSymbol'
        say(kind, name, keycode, '%x' % Gdk.keyval_to_unicode(keyval))
        return kind == 'key-pressed'
    return handler


def on_activate(app):
    win = Gtk.ApplicationWindow(application=app, title='Wayland test window')
    win.set_default_size(1280, 800)
    area = Gtk.DrawingArea()
    area.set_focusable(True)
    win.set_child(area)
    keys = Gtk.EventControllerKey()
    keys.connect('key-pressed', key('key-pressed'))
    keys.connect('key-released', key('key-released'))
    # Text goes through the input method as in a text field: what it composes (Ctrl+Shift+U and
    # a code point with GTK's own method) comes as one commit; the keys it took come as no
    # key-pressed line.
    im = Gtk.IMMulticontext()
    im.set_client_widget(area)
    im.connect('commit', lambda c, text: say('commit', text.encode('utf-8').hex()))
    keys.set_im_context(im)
    win.add_controller(keys)
    win.connect('notify::is-active', lambda w, p: im.focus_in() if w.is_active() else im.focus_out())
    motion = Gtk.EventControllerMotion()
    motion.connect('enter', lambda c, x, y: say('pointer-enter', round(x), round(y)))
    motion.connect('motion', lambda c, x, y: say('motion', round(x), round(y)))
    win.add_controller(motion)
    click = Gtk.GestureClick()
    click.set_button(0)
    click.connect('pressed', lambda c, n, x, y: say('button-pressed', c.get_current_button(), round(x), round(y)))
    click.connect('released', lambda c, n, x, y: say('button-released', c.get_current_button(), round(x), round(y)))
    win.add_controller(click)
    scroll = Gtk.EventControllerScroll(flags=Gtk.EventControllerScrollFlags.BOTH_AXES)
    scroll.connect('scroll', lambda c, dx, dy: say('scroll', dx, dy) or True)
    win.add_controller(scroll)
    win.connect('notify::is-active', lambda w, p: say('active', int(w.is_active())))
    win.connect('map', lambda w: say('ready', Gdk.Display.get_default().__class__.__name__))
    # Maximised, not full screen: a full-screen window with the keyboard stays above the
    # consent dialog, which then gets no frames and ignores its switch.
    win.maximize()
    win.present()


app = Gtk.Application(application_id='org.example.OrvanelTestWindow')
app.connect('activate', on_activate)
sys.exit(app.run([]))
