#!/bin/sh
# Draws the program's icons from the same picture as the pages' ui/icon.png: 32x32.png (also the
# windows' icon), 128x128.png, 128x128@2x.png, icon.png (512 x 512) and icon.ico (16 to 256).
# Run from anywhere: sh icons/make-icons.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
draw=$here/../ui/tools/make-icon.sh
sh "$draw" "$here/32x32.png" 32
sh "$draw" "$here/128x128.png" 128
sh "$draw" "$here/128x128@2x.png" 256
sh "$draw" "$here/icon.png" 512
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for s in 16 24 48 64; do sh "$draw" "$work/$s.png" "$s" >/dev/null; done
convert "$work/16.png" "$work/24.png" "$here/32x32.png" "$work/48.png" "$work/64.png" \
  "$here/128x128.png" "$here/128x128@2x.png" "$here/icon.ico"
echo "wrote $here/icon.ico"
