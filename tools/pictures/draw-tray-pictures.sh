#!/bin/sh
# Draws the tray's two template pictures (44 x 44, black on transparent: a cursor arrow,
# outlined when idle and filled when a phone is connected) and writes them into the program
# as app/src/main/tray_pictures.cpp. Needs ImageMagick's `convert` and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../app/src/main/tray_pictures.cpp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arrow="10,5 10,37 18,29.5 23.5,40.5 29,38 23.5,27 34,27"
draw() {  # $1: file, $2: fill colour
  convert -size 44x44 xc:none -stroke black -strokewidth 3 -fill "$2" \
    -draw "stroke-linejoin round polygon $arrow" \
    -define png:color-type=6 -strip "$1"
}
draw "$work/idle.png" none
draw "$work/connected.png" black

/usr/bin/python3 - "$work/idle.png" "$work/connected.png" "$out" <<'PY'
import sys
idle, connected, out = sys.argv[1:4]
def array(name, path):
    data = open(path, "rb").read()
    rows = []
    for i in range(0, len(data), 16):
        rows.append("    " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    return "const std::uint8_t %s[%d] = {\n%s\n};\n" % (name, len(data), "\n".join(rows))
with open(out, "w") as f:
    f.write("// Written by tools/pictures/draw-tray-pictures.sh; run it again to change the pictures.\n")
    f.write('#include "main/tray_pictures.h"\n\nnamespace ov::app {\nnamespace {\n\n')
    f.write(array("kIdle", idle) + "\n" + array("kConnected", connected))
    f.write("\n}  // namespace\n\n")
    f.write("std::span<const std::uint8_t> tray_idle_png() {\n  return kIdle;\n}\n\n")
    f.write("std::span<const std::uint8_t> tray_connected_png() {\n  return kConnected;\n}\n\n")
    f.write("}  // namespace ov::app\n")
PY
