#!/bin/sh
# Draws the tray's pictures and writes them into the program as app/src/main/tray_pictures.cpp.
#
# The artwork is a cursor arrow, outlined when no phone is connected and filled when one is.
# Each state comes twice:
# - a symbolic SVG for the icon theme ("orvanel-tray-<state>-symbolic"): filled shapes only, so
#   that a panel paints it in its own foreground colour, light on a dark panel and dark on a
#   light one (GTK and Plasma recolour symbolic icons; a stroke would keep its colour);
# - PNGs at 16, 22, 24, 32, 44 and 64 pixels for panels that take only pixels: black ink inside
#   a white halo, which reads on dark and on light panels alike.
# Needs python3 and rsvg-convert (librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../app/src/main/tray_pictures.cpp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import math, sys
work = sys.argv[1]
# The arrow on a 44-unit grid and the width of its line.
ARROW = [(10, 5), (10, 37), (18, 29.5), (23.5, 40.5), (29, 38), (23.5, 27), (34, 27)]
LINE = 3.0

def num(v):
    return ("%.3f" % v).rstrip("0").rstrip(".")

def contour(points, d):
    """The polygon moved outward by d (inward for d < 0): straight joins where the moved edges
    cross, round ones (arcs of radius |d|) where they part, as a stroke's edge has them."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1] for i in range(n))
    turn = 1 if area > 0 else -1
    def normal(i):
        (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
        length = math.hypot(x1 - x0, y1 - y0)
        ux, uy = (x1 - x0) / length, (y1 - y0) / length
        return (uy * turn, -ux * turn)  # outward, whichever way the points go round
    path = []
    for i in range(n):
        prev = (i - 1) % n
        p = points[i]
        n0, n1 = normal(prev), normal(i)
        a = (p[0] + d * n0[0], p[1] + d * n0[1])
        b = (p[0] + d * n1[0], p[1] + d * n1[1])
        (xp, yp), (xn, yn) = points[prev], points[(i + 1) % n]
        cross = (p[0] - xp) * (yn - p[1]) - (p[1] - yp) * (xn - p[0])
        convex = (cross > 0) == (area > 0)
        if convex == (d > 0):
            # The moved edges part here: an arc around the corner.
            sweep = 1 if (area > 0) == (d > 0) else 0
            path.append(("L", a))
            path.append(("A", b, abs(d), sweep))
        else:
            # They cross: the corner is where the two moved lines meet.
            (x0, y0), (x1, y1) = points[prev], p
            (x2, y2), (x3, y3) = p, points[(i + 1) % n]
            ax, ay = x0 + d * n0[0], y0 + d * n0[1]
            bx, by = x2 + d * n1[0], y2 + d * n1[1]
            dx0, dy0 = x1 - x0, y1 - y0
            dx1, dy1 = x3 - x2, y3 - y2
            den = dx0 * dy1 - dy0 * dx1
            t = ((bx - ax) * dy1 - (by - ay) * dx1) / den
            path.append(("L", (ax + t * dx0, ay + t * dy0)))
    out = []
    for k, item in enumerate(path):
        cmd = "M" if k == 0 else item[0]
        (x, y) = item[1]
        if cmd == "A":
            out.append("A%s %s 0 0 %d %s %s" % (num(item[2]), num(item[2]), item[3], num(x), num(y)))
        else:
            out.append("%s%s %s" % (cmd, num(x), num(y)))
    return " ".join(out) + " Z"

outer = contour(ARROW, LINE / 2)
inner = contour(ARROW, -LINE / 2)
shapes = {
    "idle": '<path class="ColorScheme-Text" style="fill:currentColor" fill-rule="evenodd" d="%s %s"/>' % (outer, inner),
    "connected": '<path class="ColorScheme-Text" style="fill:currentColor" d="%s"/>' % outer,
}
for state, shape in shapes.items():
    with open("%s/%s.svg" % (work, state), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 44 44">'
                '<style id="current-color-scheme">.ColorScheme-Text{color:#232629}</style>%s</svg>\n' % shape)

# The pixel pictures: the same arrow in black with a white halo, as wide as the line from 22
# pixels up and never under 1.1 pixels below.
points = " ".join("%s,%s" % (num(x), num(y)) for x, y in ARROW)
for size in (16, 22, 24, 32, 44, 64):
    halo = max(2.5, 1.1 * 44 / size)
    for state, fill in (("idle", "none"), ("connected", "#000")):
        under = "#fff" if fill != "none" else "none"
        with open("%s/%s-%d.svg" % (work, state, size), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 44 44">'
                    '<polygon points="%s" fill="%s" stroke="#fff" stroke-width="%s" stroke-linejoin="round"/>'
                    '<polygon points="%s" fill="%s" stroke="#000" stroke-width="%s" stroke-linejoin="round"/>'
                    '</svg>\n' % (size, size, points, under, num(LINE + 2 * halo), points, fill, num(LINE)))
PY

for state in idle connected; do
  for size in 16 22 24 32 44 64; do
    rsvg-convert -w "$size" -h "$size" -o "$work/$state-$size.png" "$work/$state-$size.svg"
  done
done

/usr/bin/python3 - "$work" "$out" <<'PY'
import sys
work, out = sys.argv[1:3]
SIZES = (16, 22, 24, 32, 44, 64)
def array(name, data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("    " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    return "const std::uint8_t %s[%d] = {\n%s\n};\n" % (name, len(data), "\n".join(rows))
with open(out, "w") as f:
    f.write("// Written by tools/pictures/draw-tray-pictures.sh; run it again to change the pictures.\n")
    f.write('#include "main/tray_pictures.h"\n\nnamespace ov::app {\nnamespace {\n\n')
    for state in ("idle", "connected"):
        svg = open("%s/%s.svg" % (work, state)).read().strip()
        f.write("constexpr std::string_view k%sSvg =\n    R\"SVG(%s)SVG\";\n\n" % (state.capitalize(), svg))
        for size in SIZES:
            f.write(array("k%s%d" % (state.capitalize(), size), open("%s/%s-%d.png" % (work, state, size), "rb").read()))
            f.write("\n")
        f.write("const std::span<const std::uint8_t> k%sPngs[] = {%s};\n\n" % (
            state.capitalize(), ", ".join("k%s%d" % (state.capitalize(), s) for s in SIZES)))
    f.write("}  // namespace\n\n")
    f.write("TrayPicture tray_picture(bool connected) {\n")
    f.write("  if (connected)\n")
    f.write("    return {\"orvanel-tray-connected-symbolic\", kConnectedSvg, kConnectedPngs};\n")
    f.write("  return {\"orvanel-tray-idle-symbolic\", kIdleSvg, kIdlePngs};\n}\n\n")
    f.write("}  // namespace ov::app\n")
PY
echo "wrote $out"
