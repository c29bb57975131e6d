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
  libbrotli-dev brotli libsodium-dev libsecret-1-dev libhidapi-dev libstb-dev libjpeg62-turbo-dev libnotify-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxext-dev libxrandr-dev
  libavahi-client-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev zlib1g-dev libglib2.0-bin
  gnome-keyring dbus dbus-x11 libsecret-tools
  iproute2 util-linux avahi-daemon python3-zeroconf python3-websockets curl
  xvfb xauth openbox xdotool x11-utils imagemagick xserver-xephyr x11-xserver-utils
  chromium locales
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
  # avahi-daemon is here for the mDNS tests, which start a daemon of their
  # own inside a network namespace: the packaged service must not start on
  # this machine. A daemon that was installed before is left as it is.
  new_avahi=false
  for p in "${missing[@]}"; do [ "$p" = avahi-daemon ] && new_avahi=true; done
  made_policy=false
  if $new_avahi && [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    made_policy=true
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  if $made_policy; then $SUDO rm -f /usr/sbin/policy-rc.d; fi
  if $new_avahi && command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable avahi-daemon.service avahi-daemon.socket >/dev/null 2>&1 || true
    if [ -d /run/systemd/system ]; then $SUDO systemctl stop avahi-daemon.service avahi-daemon.socket >/dev/null 2>&1 || true; fi
  fi
fi

# The tests read and write numbers under a German locale (decimal comma):
# generate it when the machine has not.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

if [ -f page/package-lock.json ]; then
  if [ ! -d page/node_modules ] || [ page/package-lock.json -nt page/node_modules/.package-lock.json ]; then
    (cd page && npm ci --no-audit --no-fund)
  fi
fi
