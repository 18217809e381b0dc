#!/usr/bin/env bash
# Runs the desktop program (its test build, with HOME in a temporary folder and the phone link
# on loopback) on a virtual display, shows both windows and saves a PNG of each:
# <out>/main-<theme>.png and <out>/flyout-<theme>.png.
#   scripts/screenshot-program.sh [out-dir] [light|dark]   default: build-test/screenshots light
# BUILD_DIR names the build folder (default build-test). Needs Xvfb, xdotool and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-test}
out=$(realpath -m "${1:-$build/screenshots}")
theme=${2:-light}
cmake --build "$build" -j3 --target orvanel-testbuild >/dev/null
mkdir -p "$out"
program=$(realpath "$build/app/src/main/orvanel-testbuild")

if [ -z "${INSIDE_XVFB:-}" ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$out" "$theme"
fi

home=$(mktemp -d)
mkdir -m 0700 "$home/run"
mkfifo "$home/scripts"
: >"$home/answers"
gtk_theme=Adwaita
[ "$theme" = dark ] && gtk_theme=Adwaita:dark
env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/run" GTK_THEME=$gtk_theme \
  LANG=en_US.UTF-8 ORVANEL_TEST_BIND=127.0.0.1 ORVANEL_TEST_TCP_PORT=0 ORVANEL_TEST_UDP_PORT=0 \
  ORVANEL_TEST_SCRIPTS="$home/scripts" ORVANEL_TEST_SCRIPT_ANSWERS="$home/answers" \
  "$program" >"$home/program.log" 2>&1 &
pid=$!
exec 3>"$home/scripts"
trap 'exec 3>&-; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT

# One script line, and its answer (the program numbers its answers by line, from 1).
asked=0
ask() {
  asked=$((asked + 1))
  printf '%s\n' "$1" >&3
  for _ in $(seq 1 100); do
    grep -q "^$asked " "$home/answers" && break
    sleep 0.1
  done
  grep "^$asked " "$home/answers" | head -n 1 | cut -d' ' -f2-
}

for _ in $(seq 1 100); do
  [ "$(ask 'return typeof window.__ORVANEL__;')" = 'ok "object"' ] && break
  sleep 0.1
done
ask $'show\tflyout' >/dev/null
sleep 1.5  # let both pages paint

found=0
for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '^Orvanel$'); do
  width=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')
  if [ "$width" -ge 700 ]; then name=main; else name=flyout; fi
  import -window "$id" "$out/$name-$theme.png"
  echo "$out/$name-$theme.png (${width} px wide)"
  found=$((found + 1))
done
[ "$found" -eq 2 ] || { echo "expected two windows, found $found"; cat "$home/program.log"; exit 1; }
