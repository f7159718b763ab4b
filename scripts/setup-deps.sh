#!/bin/sh
# Makes sure the Debian packages the build and the tests need are present.
# As root, missing ones are installed with apt-get; otherwise the exact
# apt-get line is printed and the script fails.
set -eu

packages="build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev
  libx11-dev libxext-dev libxtst-dev libxi-dev libxrandr-dev libx11-xcb-dev libxcb-shm0-dev
  xvfb x11-xserver-utils x11-xkb-utils x11-utils openbox sway xwayland xdotool clang
  libxft-dev fonts-dejavu-core fonts-symbola
  libwayland-dev libxkbcommon-dev wayland-protocols librust-wayland-protocols-dev python3-gi gir1.2-gtk-3.0
  gir1.2-gtk-4.0 python3-pyqt5 xterm
  mutter pipewire pipewire-bin wireplumber dbus libpipewire-0.3-dev libsystemd-dev
  xdg-desktop-portal xdg-desktop-portal-gnome
  xclip wl-clipboard"
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done

if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "kestrow needs these Debian packages, which are not installed:$missing" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi

echo "Installing Debian packages:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
