#!/usr/bin/env bash
# Installs with apt-get whatever the build, the tests and the release need and
# is missing; "pictures" also what draws the pictures and takes the screenshot.
#   scripts/deps.sh [pictures]
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have clang++ || need+=(clang)
have clang-format || need+=(clang-format)
have clang-tidy || need+=(clang-tidy)
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix mingw-w64)
have wine || need+=(wine wine64)
have Xvfb || need+=(xvfb)
have xdpyinfo || need+=(x11-utils)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
# The release (scripts/release.sh) and its test.
have git || need+=(git)
have python3 || need+=(python3)
have x86_64-w64-mingw32-objcopy || need+=(binutils-mingw-w64-x86-64)
have unzip || need+=(unzip)
have openssl || need+=(openssl)
have osslsigncode || need+=(osslsigncode)
# res/make_pictures.py and run.sh's screenshot: ImageMagick and the DejaVu fonts.
if [ "${1:-}" = pictures ]; then
  have import || need+=(imagemagick)
  [ -f /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf ] || need+=(fonts-dejavu-core)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
