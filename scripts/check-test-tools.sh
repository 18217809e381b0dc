#!/usr/bin/env bash
# Checks, before any test runs, that every outside program the tests start is here and works:
# one line for each that is missing, naming the Debian package that brings it
# (scripts/install-deps.sh installs them all). Without an argument it checks the page tests'
# tools too; "cpp" checks only what the C++ tests (CTest) start.
#   scripts/check-test-tools.sh [cpp]
# ./dev test and ./dev asan run it first; CTest runs it as the test "outside_tools".
set -u
scope=${1:-all}
status=0
lacks() { # program package what-for
  echo "missing test tool: $1 (Debian package $2), $3" >&2
  status=1
}
on_path() { command -v "$1" >/dev/null 2>&1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The QR code: the view's SVG drawn as PNG with a quiet zone around it, as the end-to-end tests
# draw it (app/src/main/program_run.h), then read back. This small code says "outside tools".
cat > "$work/qr.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="21" height="21" viewBox="0 0 21 21"><rect width="21" height="21" fill="#fff"/><path d="M0 0h7v1h-7zM9 0h4v1h-4zM14 0h7v1h-7zM0 1h1v1h-1zM6 1h1v1h-1zM10 1h3v1h-3zM14 1h1v1h-1zM20 1h1v1h-1zM0 2h1v1h-1zM2 2h3v1h-3zM6 2h1v1h-1zM8 2h2v1h-2zM11 2h2v1h-2zM14 2h1v1h-1zM16 2h3v1h-3zM20 2h1v1h-1zM0 3h1v1h-1zM2 3h3v1h-3zM6 3h1v1h-1zM8 3h1v1h-1zM10 3h2v1h-2zM14 3h1v1h-1zM16 3h3v1h-3zM20 3h1v1h-1zM0 4h1v1h-1zM2 4h3v1h-3zM6 4h1v1h-1zM8 4h1v1h-1zM12 4h1v1h-1zM14 4h1v1h-1zM16 4h3v1h-3zM20 4h1v1h-1zM0 5h1v1h-1zM6 5h1v1h-1zM8 5h1v1h-1zM11 5h1v1h-1zM14 5h1v1h-1zM20 5h1v1h-1zM0 6h7v1h-7zM8 6h1v1h-1zM10 6h1v1h-1zM12 6h1v1h-1zM14 6h7v1h-7zM8 7h2v1h-2zM0 8h1v1h-1zM2 8h5v1h-5zM10 8h2v1h-2zM14 8h5v1h-5zM0 9h1v1h-1zM2 9h1v1h-1zM7 9h1v1h-1zM9 9h2v1h-2zM12 9h1v1h-1zM15 9h6v1h-6zM5 10h4v1h-4zM10 10h1v1h-1zM12 10h1v1h-1zM15 10h1v1h-1zM17 10h3v1h-3zM1 11h4v1h-4zM9 11h1v1h-1zM11 11h1v1h-1zM13 11h1v1h-1zM17 11h4v1h-4zM0 12h3v1h-3zM6 12h1v1h-1zM9 12h2v1h-2zM12 12h3v1h-3zM17 12h1v1h-1zM19 12h2v1h-2zM8 13h2v1h-2zM11 13h1v1h-1zM13 13h1v1h-1zM15 13h4v1h-4zM20 13h1v1h-1zM0 14h7v1h-7zM10 14h3v1h-3zM18 14h2v1h-2zM0 15h1v1h-1zM6 15h1v1h-1zM8 15h3v1h-3zM12 15h2v1h-2zM15 15h1v1h-1zM17 15h3v1h-3zM0 16h1v1h-1zM2 16h3v1h-3zM6 16h1v1h-1zM8 16h1v1h-1zM11 16h1v1h-1zM14 16h1v1h-1zM17 16h1v1h-1zM19 16h2v1h-2zM0 17h1v1h-1zM2 17h3v1h-3zM6 17h1v1h-1zM8 17h1v1h-1zM10 17h1v1h-1zM13 17h4v1h-4zM18 17h1v1h-1zM0 18h1v1h-1zM2 18h3v1h-3zM6 18h1v1h-1zM8 18h2v1h-2zM11 18h4v1h-4zM17 18h1v1h-1zM0 19h1v1h-1zM6 19h1v1h-1zM10 19h2v1h-2zM13 19h1v1h-1zM17 19h2v1h-2zM0 20h7v1h-7zM8 20h1v1h-1zM11 20h1v1h-1zM14 20h3v1h-3zM19 20h1v1h-1z"/></svg>
SVG
drawn=false
if [ ! -x /usr/bin/rsvg-convert ]; then
  lacks /usr/bin/rsvg-convert librsvg2-bin "draws the QR code's SVG as PNG"
elif /usr/bin/rsvg-convert -w 168 -h 168 --page-width 232 --page-height 232 --left 32 --top 32 \
     -b white -o "$work/qr.png" "$work/qr.svg" 2>/dev/null && [ -s "$work/qr.png" ]; then
  drawn=true
else
  lacks /usr/bin/rsvg-convert librsvg2-bin "cannot convert a small SVG to PNG"
fi
if [ ! -x /usr/bin/zbarimg ]; then
  lacks /usr/bin/zbarimg zbar-tools "reads the QR code"
elif $drawn && [ "$(/usr/bin/zbarimg --raw -q "$work/qr.png" 2>/dev/null)" != "outside tools" ]; then
  lacks /usr/bin/zbarimg zbar-tools "cannot read the QR code of a small PNG"
fi

# The tray's symbolic icons, drawn as a panel draws them (app/src/main/tray_picture_test.cpp).
if [ "$(ls /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-svg.so 2>/dev/null)" = "" ]; then
  lacks libpixbufloader-svg.so librsvg2-common "loads the tray's symbolic icons (SVG) into GdkPixbuf"
fi

# Windows, pages and input: private virtual displays, the keyboard layouts, window lookups.
on_path Xvfb || lacks Xvfb xvfb "runs the virtual displays"
if [ -z "${DISPLAY:-}" ]; then
  on_path xvfb-run || lacks xvfb-run xvfb "runs the tests under a virtual display (DISPLAY is unset)"
  on_path xauth || lacks xauth xauth "lets xvfb-run open its display"
fi
on_path setxkbmap || lacks setxkbmap x11-xkb-utils "switches the keyboard layouts"
on_path xdotool || lacks xdotool xdotool "finds the program's windows"
on_path xprop || lacks xprop x11-utils "reads whether a window was asked to start minimised"
if [ -n "${ORVANEL_E2E_SCREENSHOTS:-}" ]; then
  [ -x /usr/bin/import ] || lacks /usr/bin/import imagemagick "takes the screenshots ORVANEL_E2E_SCREENSHOTS asks for"
fi

# Tray, notifications and Bluetooth: private session buses and python3-dbusmock's services.
on_path dbus-daemon || lacks dbus-daemon dbus-daemon "runs the private session buses"
on_path dbus-send || lacks dbus-send dbus-bin "asks the private buses for names"
if [ ! -x /usr/bin/python3 ]; then
  lacks /usr/bin/python3 python3 "runs the D-Bus mocks"
elif ! /usr/bin/python3 -c 'import dbusmock.templates.notification_daemon, dbusmock.templates.bluez5' 2>/dev/null; then
  lacks "/usr/bin/python3 -m dbusmock" python3-dbusmock "plays the notification server and BlueZ"
fi

# Phone input on Wayland: the tests' own headless desktops (platform/testing/wayland_desktop.h).
[ -x /usr/bin/mutter ] || lacks /usr/bin/mutter mutter "runs the headless GNOME compositor"
[ -x /usr/bin/Xwayland ] || lacks /usr/bin/Xwayland xwayland "runs X11 windows in the Wayland session without the portal"
[ -x /usr/bin/kwin_wayland ] || lacks /usr/bin/kwin_wayland kwin-wayland "runs the headless KDE compositor"
[ -x /usr/bin/pipewire ] || lacks /usr/bin/pipewire pipewire "runs beside the KDE compositor"
[ -x /usr/libexec/xdg-desktop-portal ] || lacks /usr/libexec/xdg-desktop-portal xdg-desktop-portal "offers the RemoteDesktop portal"
[ -x /usr/libexec/xdg-desktop-portal-gnome ] || lacks /usr/libexec/xdg-desktop-portal-gnome xdg-desktop-portal-gnome "backs the portal on GNOME and shows its consent dialog"
kde_portal=$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde /usr/libexec/xdg-desktop-portal-kde 2>/dev/null | head -1)
[ -n "$kde_portal" ] || lacks xdg-desktop-portal-kde xdg-desktop-portal-kde "backs the portal on KDE"
[ -x /usr/libexec/at-spi-bus-launcher ] || lacks /usr/libexec/at-spi-bus-launcher at-spi2-core "lets the tests find the consent dialog through accessibility"
[ -x /usr/libexec/dconf-service ] || lacks /usr/libexec/dconf-service dconf-service "keeps the test GNOME session's settings"
on_path gsettings || lacks gsettings libglib2.0-bin "changes the test GNOME session's keyboard layouts"
if [ -x /usr/bin/python3 ] && ! /usr/bin/python3 -c "import gi; gi.require_version('Gtk', '4.0'); gi.require_version('Atspi', '2.0'); from gi.repository import Gtk, Atspi" 2>/dev/null; then
  lacks "/usr/bin/python3 with GTK 4 and AT-SPI" "python3-gi gir1.2-gtk-4.0 gir1.2-atspi-2.0" "runs the native Wayland test window and answers the consent dialog"
fi
if [ ! -f /usr/share/glib-2.0/schemas/org.gnome.desktop.input-sources.gschema.xml ]; then
  lacks org.gnome.desktop.input-sources gsettings-desktop-schemas "holds GNOME's keyboard layouts"
fi

# The page tests (ui/run-tests.sh): node's test runner and the pages in Debian's Chromium.
if [ "$scope" = all ]; then
  on_path node || lacks node nodejs "runs the page tests"
  on_path npm || lacks npm npm "installs the page tests' packages"
  chromium=${ORVANEL_CHROMIUM:-/usr/bin/chromium}
  [ -x "$chromium" ] || lacks "$chromium" chromium "shows the pages in the page tests"
fi

if [ $status -ne 0 ]; then
  echo "The tests need the tools above; scripts/install-deps.sh installs them (through sudo when not run as root)." >&2
fi
exit $status
