#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine:
# the Debian packages for the back end, the shell, the tests and the page
# build, then the page's npm packages from the committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libboost1.81-dev libboost-url1.81-dev libssl-dev openssl libfmt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libbrotli-dev brotli libsodium-dev libsecret-1-dev libhidapi-dev libstb-dev libnotify-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxext-dev libxrandr-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev zlib1g-dev libglib2.0-bin
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth openbox xdotool x11-utils imagemagick xserver-xephyr x11-xserver-utils
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js and npm: the machine's own when present (npm comes with it), Debian's otherwise.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f page/package-lock.json ]; then
  if [ ! -d page/node_modules ] || [ page/package-lock.json -nt page/node_modules/.package-lock.json ]; then
    (cd page && npm ci --no-audit --no-fund)
  fi
fi
