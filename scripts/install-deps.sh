#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  # the tray's pictures are drawn at build time (tools/pictures)
  python3 librsvg2-bin
  clang libclang-rt-14-dev
  libssl-dev libasio-dev nlohmann-json3-dev libqrencode-dev
  libcurl4-openssl-dev libpng-dev libbrotli-dev libarchive-dev libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ca-certificates
  # windows, pages, tray, notifications and Bluetooth over D-Bus
  libgtk-3-dev libwebkit2gtk-4.1-dev dbus dbus-x11 at-spi2-core
  # input on X11
  libx11-dev libxtst-dev libxrandr-dev libxkbfile-dev libxkbcommon-dev x11-xkb-utils
  # the tests (scripts/check-test-tools.sh checks each tool they start): virtual displays,
  # D-Bus service mocks, page tests in Chromium, the QR code drawn from SVG (librsvg) and read
  # (zbar), screenshots (ImageMagick's import), the tray's symbolic icons loaded as a panel
  # loads them (GdkPixbuf's SVG loader)
  xvfb xauth x11-utils xdotool python3-dbusmock chromium zbar-tools imagemagick
  librsvg2-common
  # Wayland desktops of the tests' own (platform/testing/wayland_desktop.h): headless mutter and
  # kwin_wayland, XWayland, the RemoteDesktop portal with the GNOME and KDE backends, the
  # native test window (GTK 4 from Python) and the consent dialog answered through AT-SPI,
  # GNOME's layout settings in dconf
  mutter xwayland kwin-wayland qtwayland5 pipewire xdg-desktop-portal xdg-desktop-portal-gnome
  xdg-desktop-portal-kde python3-gi gir1.2-gtk-4.0 gir1.2-atspi-2.0 gsettings-desktop-schemas
  dconf-service dconf-gsettings-backend libglib2.0-bin
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk
)
# Node (for the page tests) may already come from elsewhere; Debian's nodejs otherwise.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: installing needs root; install sudo, or run as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  SUDO=sudo
else
  SUDO=
fi
$SUDO apt-get update -qq
# Through env: sudo does not pass the caller's environment on.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
