#!/usr/bin/env bash
# Configures and builds: host (portable core + unit tests under ASan/UBSan)
# and win64 (launcher, tools and Win32 tests, cross-compiled with MinGW-w64).
#   scripts/build.sh [host|win64|all]   (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
which=${1:-all}

if [ "$which" = host ] || [ "$which" = all ]; then
  cmake -S "$root" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$build/host"
fi
if [ "$which" = win64 ] || [ "$which" = all ]; then
  cmake -S "$root" -B "$build/win64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$build/win64"
fi
