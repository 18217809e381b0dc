#!/usr/bin/env bash
# Shows both windows of the shell host (orvanel-shellhost, the program's pages) on a virtual
# display and saves a PNG of each: <out>/main.png and <out>/flyout.png.
#   scripts/screenshot-windows.sh [out-dir]     default: build-test/screenshots
# BUILD_DIR names the build folder (default build-test). Needs Xvfb, xdotool and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-test}
out=$(realpath -m "${1:-$build/screenshots}")
cmake --build "$build" -j3 --target orvanel-shellhost >/dev/null
mkdir -p "$out"
host=$(realpath "$build/tools/shellhost/orvanel-shellhost")

if [ -z "${INSIDE_XVFB:-}" ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$out"
fi

home=$(mktemp -d)
mkdir -m 0700 "$home/run"
log="$home/host.log"
HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache "$host" --show --no-tray >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT

for _ in $(seq 1 200); do
  grep -q '^loaded' "$log" && break
  sleep 0.1
done
grep -q '^loaded' "$log" || { echo "the pages did not load:"; cat "$log"; exit 1; }
sleep 1  # let both pages paint

found=0
for id in $(xdotool search --onlyvisible --name '^Orvanel$'); do
  width=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')
  if [ "$width" -ge 700 ]; then name=main; else name=flyout; fi
  import -window "$id" "$out/$name.png"
  echo "$out/$name.png (${width} px wide)"
  found=$((found + 1))
done
[ "$found" -eq 2 ] || { echo "expected two windows, found $found"; exit 1; }
