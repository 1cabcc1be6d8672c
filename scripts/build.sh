#!/usr/bin/env bash
# Configures and builds the configurations of CMakePresets.json: host
# (portable core + unit tests under ASan/UBSan), win64 (launcher, tools and
# Win32 tests, cross-compiled with MinGW-w64), fuzz (the core's libFuzzer
# targets, clang) and bench (the core's benchmark).
#   scripts/build.sh [host|win64|fuzz|bench|all]   (default: all)
# ORV_BUILD_DIR moves the build folders (default: build/ in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
which=${1:-all}

for preset in host win64 fuzz bench; do
  if [ "$which" = "$preset" ] || [ "$which" = all ]; then
    (cd "$root" && cmake --preset "$preset" -B "$build/$preset" >/dev/null)
    cmake --build "$build/$preset"
  fi
done
