#!/usr/bin/env bash
# Runs every test of a configured build: the unit tests, then the suites that
# need a session bus, a keyring or a display, each inside its own private
# session so nothing of the developer's desktop is touched, then the page's
# own checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-build}" && pwd)
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" -LE 'keyring|display' --timeout 300
for label in keyring display; do
  if ctest -N -L "$label" | grep -q "Total Tests: [1-9]"; then
    bash "$root/scripts/session.sh" "$label" ctest --output-on-failure -L "$label" --timeout 300
  fi
done
if [ -f "$root/page/package.json" ]; then
  cd "$root/page"
  npm run --silent lint
  npm test --silent
  # The real page in Chromium against the real back end (the test bridge),
  # inside a network namespace of their own with only loopback: what the back
  # end scans or serves there (lighting discovery, the remote server's ports)
  # never reaches the machine's networks.
  netns=(unshare --net)
  [ "$(id -u)" = 0 ] || netns+=(--map-root-user)
  QM_BRIDGE="$BUILD/src/bridge/quillmarsh-bridge" QM_E2E_OUT="$BUILD/e2e-output" \
    "${netns[@]}" sh -ec 'ip link set lo up; exec npm run --silent e2e'
fi
