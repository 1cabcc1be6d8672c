#!/usr/bin/env bash
# Configures and builds the configurations of CMakePresets.json: host
# (portable core + unit tests under ASan/UBSan), win64 (launcher, tools and
# Win32 tests, cross-compiled with MinGW-w64), fuzz (the core's libFuzzer
# targets, clang) and bench (the core's benchmark).
#   scripts/build.sh [--settings FILE] [host|win64|fuzz|bench|all]   (default: all)
# --settings FILE builds the launcher and the tools of win64 with the
# built-in settings of FILE (scripts/settings.sh says how it reads); without
# it they have their built-in values again. The host configuration keeps its
# own test values.
# ORV_BUILD_DIR moves the build folders (default: build/ in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
# shellcheck source=settings.sh
. "$root/scripts/settings.sh"
settings=""
if [ "${1:-}" = --settings ]; then
  [ $# -ge 2 ] || { echo "build.sh: --settings takes a file" >&2 && exit 2; }
  settings=$(realpath -m -- "$2")
  shift 2
fi
which=${1:-all}
read_settings "$settings" || { echo "build.sh: the settings file is refused" >&2 && exit 1; }

for preset in host win64 fuzz bench; do
  if [ "$which" = "$preset" ] || [ "$which" = all ]; then
    defines=()
    [ "$preset" != win64 ] || defines=("${settings_defines[@]}")
    (cd "$root" && cmake --preset "$preset" -B "$build/$preset" "${defines[@]}" >/dev/null)
    cmake --build "$build/$preset"
  fi
done
