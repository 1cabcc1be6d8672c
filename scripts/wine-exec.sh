#!/usr/bin/env bash
# Runs a Windows program under the build's own Wine prefix (ctest's emulator).
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${ORV_BUILD_DIR:-$root/build}/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
