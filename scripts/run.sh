#!/usr/bin/env bash
# Sets up, builds and starts the editor. With a display the editor opens in its
# own window; without one it runs in headless Chromium reachable over DevTools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${VELMARIS_REMOTE_DEBUG:-}" ]]; then
  export VELMARIS_REMOTE_DEBUG=9222
  echo "No display: the editor runs in headless Chromium; open chrome://inspect in a browser on this machine and add 127.0.0.1:9222 to reach the page."
fi
exec build/velmaris "$@"
