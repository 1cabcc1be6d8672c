#!/usr/bin/env bash
# Configures and builds: host (portable core + unit tests under ASan/UBSan)
# win64 (launcher, tools and Win32 tests, cross-compiled with MinGW-w64),
# fuzz (the core's libFuzzer targets, clang) and bench (the core's benchmark).
#   scripts/build.sh [host|win64|fuzz|bench|all]   (default: all)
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
if [ "$which" = fuzz ] || [ "$which" = all ]; then
  cmake -S "$root" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON >/dev/null
  cmake --build "$build/fuzz"
fi
if [ "$which" = bench ] || [ "$which" = all ]; then
  cmake -S "$root" -B "$build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON >/dev/null
  cmake --build "$build/bench"
fi
