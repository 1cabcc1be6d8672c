#!/usr/bin/env bash
# Builds the win64 configuration and writes the test bundle:
#   dist/orv-launcher-tests-<version>-win64.zip
# Every program the build made, each where the build put it (the tests find
# the launcher, the tools and their probes by their place below the build
# folder: the unpacked folder keeps those places): the Win32 test programs,
# the programs they start, the launcher's builds, the tools, the sample
# editor and the benchmarks; with run-tests.cmd, the test runner's list
# (run_tests.list) and README.md. On Windows nothing else is needed: unpack,
# then run run-tests.cmd (README.md, "Testing on Windows").
#
#   scripts/test-bundle.sh [--out DIR] [--unpack DIR]
#
#   --out     where the archive goes (default: dist/ in the checkout)
#   --unpack  also unpacks the archive afresh into DIR (scripts/test.sh runs
#             it from there under Wine)
# ORV_BUILD_DIR moves the build folder (default: build/ in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
build=$ORV_BUILD_DIR/win64
out=$root/dist
unpack=""

usage() {
  sed -n '/^#   scripts/,/^# ORV_BUILD_DIR/s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --out | --unpack)
      [ $# -ge 2 ] || usage
      if [ "$1" = --out ]; then out=$(realpath -m -- "$2"); else unpack=$(realpath -m -- "$2"); fi
      shift 2
      ;;
    -h | --help) usage ;;
    *) echo "test-bundle.sh: unknown argument: $1" >&2 && usage ;;
  esac
done

"$root/scripts/build.sh" win64
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "test-bundle.sh: no project version in $build/CMakeCache.txt" >&2 && exit 1; }
name=orv-launcher-tests-$version-win64
stage=$build/test-bundle/$name
rm -rf "$build/test-bundle"
mkdir -p "$stage"
# Every executable and library of ours, at its place below the build folder
# (GoogleTest's own build and CMake's folders hold none the tests start).
(cd "$build" && find . \( -path ./CMakeFiles -o -path ./googletest -o -path ./test-bundle \) -prune -o \
  -type f \( -name '*.exe' -o -name '*.dll' \) -printf '%P\n') | sort | while IFS= read -r file; do
  mkdir -p "$stage/$(dirname "$file")"
  cp "$build/$file" "$stage/$file"
done
cp "$build/run_tests.list" "$build/run-tests.cmd" "$root/README.md" "$stage/"
# Each program of the list is in the bundle.
while IFS=$'\t' read -r program path _; do
  [ -f "$stage/$path" ] || { echo "test-bundle.sh: $program ($path) was not built" >&2 && exit 1; }
done <"$stage/run_tests.list"

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct HEAD 2>/dev/null || echo 315532800)}
mkdir -p "$out"
python3 "$root/scripts/release_files.py" archive "$out/$name.zip" "$epoch" "$stage"
echo "== wrote $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes, $(unzip -Z1 "$out/$name.zip" | wc -l) files)"
if [ -n "$unpack" ]; then
  rm -rf "$unpack"
  mkdir -p "$unpack"
  unzip -q "$out/$name.zip" -d "$unpack"
  echo "== unpacked into $unpack/$name"
fi
