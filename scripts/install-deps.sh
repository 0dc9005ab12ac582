#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a build of Vostrel. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libjpeg62-turbo-dev libturbojpeg0-dev libspng-dev libpng-dev zlib1g-dev
  libfreetype-dev libexif-dev nlohmann-json3-dev libbrotli-dev brotli libasio-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils xdotool imagemagick dbus file
  libimage-exiftool-perl python3 python3-pil python3-gi
  fonts-liberation fonts-ipafont-gothic
  binutils-mingw-w64-x86-64
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's tool chain and the embedded font, exactly as locked.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
