#!/usr/bin/env bash
# Cross-builds the Windows host and runs its GoogleTest suite under Wine
# through CTest, then the HTTP API suites against it. Wine gets its own prefix inside build-win/, and one
# wineserver is kept running for the whole run (each program would otherwise
# wait for the last one's server to go).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh

export WINEPREFIX="$PWD/build-win/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY # nothing here needs a window
wineserver=/usr/lib/wine/wineserver
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver)
mkdir -p "$WINEPREFIX"
"$wineserver" -p || true # a server already running for this prefix serves as well
trap '"$wineserver" -k || true' EXIT
# Wine's own services start here, outside CTest: started by a test they would
# keep its output pipe open and CTest would wait for them.
/usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1

ctest --test-dir build-win --output-on-failure -j2 --timeout 120

# The HTTP API tests against build-win/velmaris.exe, window-less under Wine:
# every suite; single cases that need what Wine lacks skip with the reason.
VELMARIS_TEST_WINDOWS=1 node --test --test-concurrency=1 tests/api/*.test.mjs
