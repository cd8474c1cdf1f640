#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run again.
set -euo pipefail
packages=(
  build-essential clang cmake ninja-build pkg-config
  zlib1g zlib1g-dev libpixman-1-dev libpng-dev libturbojpeg0-dev libjpeg-dev libgif-dev libx11-dev libxext-dev libxres-dev
  libgtk-3-dev fonts-dejavu-core
  libgtest-dev libgmock-dev
  qtbase5-dev libcairo2-dev libgdk-pixbuf-2.0-dev help2man man-db bash-completion
  xvfb xfonts-base xcompmgr picom openbox xdotool xclip x11-utils pngcheck imagemagick
  libwayland-dev libwayland-bin wayland-protocols weston sway swaybg mutter grim wl-clipboard dbus dbus-daemon
)
if [ "${1:-}" = "--bench" ]; then packages+=(libbenchmark-dev libspng-dev libstb-dev libdeflate-dev); fi
if [ "${1:-}" = "--fuzz" ]; then packages+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
