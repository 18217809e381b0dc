#!/usr/bin/env python3
"""Draws the tray's pictures and writes them as C++ source. The build runs it (see
app/src/main/CMakeLists.txt) and compiles what it writes; the pictures are kept only here.

    draw_tray_pictures.py OUTPUT.cpp [FOLDER]

FOLDER, when given, also receives every picture as a file, to look at.

The artwork is the application picture's own mark (ui/tools/make-icon.sh): a phone sending
waves, drawn bolder so that it holds at 16 pixels. While no phone is connected the waves are
faint; while one is, they are solid.

Each state comes three ways:
- a symbolic SVG ("orvanel-tray-<state>-symbolic") for panels that paint symbolic icons in
  their own foreground colour (GNOME Shell, KDE Plasma): filled shapes only, since a recoloured
  icon keeps a stroke's own colour;
- a plain SVG ("orvanel-tray-<state>") that reads by itself on light and dark panels alike,
  for panels that draw a named icon as it is (LXQt and other Qt panels, Xfce): the white mark
  on the application picture's blue tile, grey while no phone is connected;
- PNGs of the plain picture at 16, 22, 24, 32, 44 and 64 pixels for panels that take only
  pixels.
Needs rsvg-convert (librsvg2-bin; $RSVG_CONVERT names another).
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from embed_files import c_array, write_if_changed  # noqa: E402

SIZES = (16, 22, 24, 32, 44, 64)
TILE_MARK = 0.8  # the mark's size on the tile
FAINT = 0.4  # the waves' opacity while no phone is connected

# On a 64-unit grid: the phone's frame (its centre line), the width of every line, and two
# waves around a centre on the phone's right edge, cut to +-50 degrees as on the application
# picture.
LINE = 5.0
PHONE = (10.0, 10.5, 19.0, 43.0, 5.0)  # x, y, width, height, corner radius of the centre line
BUTTON = (16.5, 44.0, 6.0, 3.0)         # the home pill inside the frame
WAVES = (11.0, 21.5)
WAVE_ANGLE = 50.0


def num(v):
    return ("%.3f" % v).rstrip("0").rstrip(".")


def rounded_rect(x, y, w, h, r):
    return ("M%s %s H%s A%s %s 0 0 1 %s %s V%s A%s %s 0 0 1 %s %s H%s A%s %s 0 0 1 %s %s V%s "
            "A%s %s 0 0 1 %s %s Z" % tuple(map(num, (
                x + r, y, x + w - r, r, r, x + w, y + r, y + h - r, r, r, x + w - r, y + h,
                x + r, r, r, x, y + h - r, y + r, r, r, x + r, y))))


def frame_path():
    """The phone's frame as a ring: the line's outer edge and, cut out by the even-odd rule,
    its inner edge."""
    x, y, w, h, r = PHONE
    d = LINE / 2
    return (rounded_rect(x - d, y - d, w + 2 * d, h + 2 * d, r + d) + " " +
            rounded_rect(x + d, y + d, w - 2 * d, h - 2 * d, max(r - d, 0.5)))


def button_path():
    x, y, w, h = BUTTON
    return rounded_rect(x, y, w, h, h / 2)


def wave_path(radius):
    """An arc of the given centre-line radius as a filled band with round ends."""
    cx = PHONE[0] + PHONE[2] + LINE / 2
    cy = PHONE[1] + PHONE[3] / 2
    d = LINE / 2
    a = math.radians(WAVE_ANGLE)

    def at(r, angle):
        return cx + r * math.cos(angle), cy + r * math.sin(angle)

    ro, ri = radius + d, radius - d
    p0, p1, p2, p3 = at(ro, -a), at(ro, a), at(ri, a), at(ri, -a)
    return ("M%s %s A%s %s 0 0 1 %s %s A%s %s 0 0 1 %s %s A%s %s 0 0 0 %s %s A%s %s 0 0 1 %s %s Z" %
            tuple(map(num, (p0[0], p0[1], ro, ro, p1[0], p1[1], d, d, p2[0], p2[1], ri, ri,
                            p3[0], p3[1], d, d, p0[0], p0[1]))))


def mark(connected, fill, extra=""):
    """The mark's shapes; `extra` goes onto every shape (a halo's stroke)."""
    faint = "" if connected else ' opacity="%s"' % FAINT
    shapes = ['<path fill-rule="evenodd" fill="%s"%s d="%s"/>' % (fill, extra, frame_path()),
              '<path fill="%s"%s d="%s"/>' % (fill, extra, button_path())]
    for radius in WAVES:
        shapes.append('<path fill="%s"%s%s d="%s"/>' % (fill, extra, faint, wave_path(radius)))
    return "".join(shapes)


def symbolic_svg(connected):
    # Plasma swaps the stylesheet's colour for its own text colour; GTK and GNOME Shell fill
    # every shape with theirs.
    shapes = mark(connected, "currentColor").replace("<path ", '<path class="ColorScheme-Text" ')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 64 64">'
            '<style id="current-color-scheme">.ColorScheme-Text{color:#232629}</style>%s</svg>' % shapes)


def plain_svg(connected, size=64):
    # The application picture's tile behind the mark, white on blue, which stands out on light
    # and dark panels alike; grey while no phone is connected.
    top, bottom = ("#58a6ff", "#3b3fd4") if connected else ("#8b95a3", "#5d6673")
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 64 64">'
            '<defs><linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
            '<rect x="1" y="1" width="62" height="62" rx="14" fill="url(#tile)"/>'
            '<g transform="translate(32 32) scale(%s) translate(-32 -32)">%s</g></svg>'
            % (size, size, top, bottom, TILE_MARK, mark(connected, "#ffffff")))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: draw_tray_pictures.py OUTPUT.cpp [FOLDER]")
    out = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) == 3 else None
    parts = ["// Generated by tools/pictures/draw_tray_pictures.py at build time.\n",
             '#include "main/tray_pictures.h"\n\nnamespace ov::app {\nnamespace {\n\n']
    with tempfile.TemporaryDirectory() as work:
        for state in ("idle", "connected"):
            connected = state == "connected"
            name = state.capitalize()
            files = {"orvanel-tray-%s-symbolic.svg" % state: symbolic_svg(connected),
                     "orvanel-tray-%s.svg" % state: plain_svg(connected)}
            parts.append("constexpr std::string_view k%sSymbolic =\n    R\"SVG(%s)SVG\";\n\n" %
                         (name, files["orvanel-tray-%s-symbolic.svg" % state]))
            parts.append("constexpr std::string_view k%sPlain =\n    R\"SVG(%s)SVG\";\n\n" %
                         (name, files["orvanel-tray-%s.svg" % state]))
            for size in SIZES:
                svg = os.path.join(work, "%s-%d.svg" % (state, size))
                png = os.path.join(work, "%s-%d.png" % (state, size))
                with open(svg, "w") as f:
                    f.write(plain_svg(connected, size))
                subprocess.run([os.environ.get("RSVG_CONVERT", "rsvg-convert"), "-w", str(size), "-h", str(size), "-o", png, svg],
                               check=True)
                with open(png, "rb") as f:
                    parts.append(c_array("k%s%d" % (name, size), f.read()) + "\n")
                if keep:
                    shutil.copy(png, os.path.join(keep, "orvanel-tray-%s-%d.png" % (state, size)))
            if keep:
                for file_name, text in files.items():
                    with open(os.path.join(keep, file_name), "w") as f:
                        f.write(text)
            parts.append("const std::span<const std::uint8_t> k%sPngs[] = {%s};\n\n" % (
                name, ", ".join("k%s%d" % (name, s) for s in SIZES)))
    parts.append("}  // namespace\n\n"
                 "TrayPicture tray_picture(bool connected) {\n"
                 "  if (connected)\n"
                 "    return {\"orvanel-tray-connected-symbolic\", kConnectedSymbolic, \"orvanel-tray-connected\",\n"
                 "            kConnectedPlain, kConnectedPngs};\n"
                 "  return {\"orvanel-tray-idle-symbolic\", kIdleSymbolic, \"orvanel-tray-idle\", kIdlePlain,\n"
                 "          kIdlePngs};\n"
                 "}\n\n}  // namespace ov::app\n")
    write_if_changed(out, "".join(parts))


if __name__ == "__main__":
    main()
