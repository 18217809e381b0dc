#!/bin/sh
# Draws ui/icon.png, Orvanel's application picture (128 x 128 RGBA): a white phone sending
# waves, on a rounded blue tile. Drawn at 512 px with ImageMagick and scaled down for smooth
# edges. Run from anywhere: sh ui/tools/make-icon.sh [output.png [size]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../icon.png}
size=${2:-128}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 512x512 gradient:'#58a6ff-#3b3fd4' "$work/grad.png"
convert -size 512x512 xc:black -fill white -draw "roundrectangle 40,40 472,472 108,108" "$work/mask.png"
convert "$work/grad.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/tile.png"

# A soft light from the top edge, as on the system's own icons.
convert -size 512x512 xc:none -fill 'rgba(255,255,255,0.16)' \
  -draw "roundrectangle 40,40 472,260 108,108" -blur 0x18 "$work/sheen.png"
convert "$work/tile.png" "$work/sheen.png" -compose Atop -composite "$work/tile.png"

# The phone.
convert -size 512x512 xc:none \
  -stroke white -fill none -strokewidth 22 \
  -draw "roundrectangle 138,112 282,400 34,34" \
  -strokewidth 0 -fill white -draw "roundrectangle 186,352 234,364 6,6" \
  "$work/phone.png"
# Three waves: rings cut to a 100-degree wedge, with round ends.
convert -size 512x512 xc:none -fill none -stroke white -strokewidth 22 \
  -draw "circle 292,256 338,256" -draw "circle 292,256 374,256" -draw "circle 292,256 410,256" \
  "$work/rings.png"
convert -size 512x512 xc:black -fill white \
  -draw "polygon 292,256 484.8,26.2 484.8,485.8" \
  "$work/wedge.png"
convert "$work/rings.png" \( "$work/wedge.png" -alpha copy \) -compose DstIn -composite \
  -fill white -stroke none -draw "circle 321.6,220.8 332.6,220.8 circle 321.6,291.2 332.6,291.2 circle 344.7,193.2 355.7,193.2 circle 344.7,318.8 355.7,318.8 circle 367.8,165.6 378.8,165.6 circle 367.8,346.4 378.8,346.4" "$work/waves.png"
convert "$work/phone.png" "$work/waves.png" -compose Over -composite "$work/mark.png"

convert "$work/tile.png" \
  \( "$work/mark.png" -background black -shadow 35x8+0+6 \) -compose Over -composite \
  "$work/mark.png" -compose Over -composite \
  \( +clone -background black -shadow 30x10+0+8 \) +swap -background none -compose Over -layers merge +repage \
  -gravity center -crop 512x512+0+0 +repage \
  -filter Lanczos -resize "${size}x${size}" -strip -define png:color-type=6 "PNG32:$out"
echo "wrote $out"
