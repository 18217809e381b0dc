#!/usr/bin/python3
"""Renders one page with WebKitGTK, the web view the program uses, and saves it as a PNG.

    webkit_shot.py URL INIT_SCRIPT OUT.png WIDTH HEIGHT light|dark [SELECTOR]

INIT_SCRIPT runs before the page's own scripts (the fake shell global). With SELECTOR the picture
is cut to that element's box. The picture is taken ORVANEL_SHOT_DELAY_MS (default 700) after the
page has loaded. Needs a display: run it under xvfb-run.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk, WebKit2  # noqa: E402


def main():
    url, init_path, out, width, height, scheme = sys.argv[1:7]
    selector = sys.argv[7] if len(sys.argv) > 7 else None
    Gtk.Settings.get_default().props.gtk_application_prefer_dark_theme = scheme == "dark"

    manager = WebKit2.UserContentManager()
    with open(init_path, encoding="utf-8") as f:
        manager.add_script(
            WebKit2.UserScript(
                f.read(),
                WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START,
                None,
                None,
            )
        )
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    window = Gtk.Window()
    window.set_decorated(False)
    window.move(0, 0)
    window.set_default_size(int(width), int(height))
    window.add(view)
    window.show_all()

    result = {"code": 1}

    # The picture is read back from the mapped window (X11), which needs no cairo bindings.
    def grab(x, y, w, h):
        scale = window.get_scale_factor()
        pixbuf = Gdk.pixbuf_get_from_window(window.get_window(), x, y, w, h)
        if pixbuf is None:
            print("could not read the window back", file=sys.stderr)
        else:
            if scale > 1:
                pixbuf = pixbuf.scale_simple(w * scale, h * scale, GdkPixbuf.InterpType.HYPER)
            pixbuf.savev(out, "png", [], [])
            result["code"] = 0
        Gtk.main_quit()

    def take():
        if not selector:
            grab(0, 0, int(width), int(height))
            return False
        script = (
            "(() => { const r = document.querySelector(%r).getBoundingClientRect();"
            " return [r.x, r.y, Math.ceil(r.width), Math.ceil(r.height)].join(','); })()" % selector
        )

        def on_box(source, task):
            value = source.evaluate_javascript_finish(task).to_string()
            grab(*(int(float(v)) for v in value.split(",")))

        view.evaluate_javascript(script, -1, None, None, None, on_box)
        return False

    def on_load(view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            GLib.timeout_add(int(os.environ.get("ORVANEL_SHOT_DELAY_MS", "1300")), take)

    view.connect("load-changed", on_load)
    view.load_uri(url)
    GLib.timeout_add_seconds(20, Gtk.main_quit)
    Gtk.main()
    sys.exit(result["code"])


main()
