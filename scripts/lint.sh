#!/usr/bin/env bash
# The house style (.clang-format) over every source, and the curated
# clang-tidy checks (.clang-tidy) over both builds: the host build (portable
# core and its tests) and the win64 build (the launcher, its tools and the
# Win32 tests, the core again as Windows compiles it). All must report nothing.
#   scripts/lint.sh          (needs both builds: scripts/build.sh host; scripts/build.sh win64)
# ORV_LINT_JOBS sets how many translation units clang-tidy checks at once (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
jobs=${ORV_LINT_JOBS:-2}
cd "$root"

mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null ||
                       find base fs launcher options install cleanup splash log win tests tools -name '*.cpp' -o -name '*.h')
echo "== clang-format (${#sources[@]} files)"
clang-format --dry-run --Werror "${sources[@]}"

# Source files named in a compile database (a file built by several targets appears once;
# clang-tidy then checks each of its compile commands).
units_of() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" | sort -u
}

# Runs clang-tidy over units (one per line on stdin), $jobs at a time; prints each unit's
# findings together and fails when any unit has one.
tidy() {
  local database=$1 out
  shift
  out=$(mktemp -d)
  # shellcheck disable=SC2016  # expanded by the inner shell
  xargs -r -d '\n' -P "$jobs" -I '{}' bash -c '
    out=$1 database=$2 unit=$3; shift 3
    log=$out/$(printf %s "$unit" | tr / _)
    clang-tidy --quiet -p "$database" "$@" "$unit" >"$log" 2>&1 || echo "$unit" >"$log.failed"' \
    _ "$out" "$database" '{}' "$@"
  local status=0 failed
  for failed in "$out"/*.failed; do
    [ -e "$failed" ] || continue
    echo "-- $(cat "$failed")"
    # Drop clang's count of the warnings clang-tidy then hid (system headers, checks not enabled).
    grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "${failed%.failed}" || true
    status=1
  done
  rm -rf "$out"
  return $status
}

status=0
mapfile -t units < <(units_of "$build/host")
echo "== clang-tidy, host build (${#units[@]} translation units)"
printf '%s\n' "${units[@]}" | tidy "$build/host" || status=1

# The Windows build: the product, the tools and the Win32 tests (not googletest, not resources).
mapfile -t units < <(units_of "$build/win64" |
                     grep -E "^$root/(launcher|fs|install|log|cleanup|splash|win|options|tools|tests/win)/.*\.cpp$")
# clang reads the compile commands of MinGW-w64's g++: it must be told the target and be given
# that g++'s C++ library and MinGW-w64's headers (its own builtin headers stand in for g++'s,
# whose intrinsics are GCC builtins).
# (sed stops at the first command itself: a reader that stops early, such as head, would make sed
# die of a broken pipe once the database outgrows the pipe, and pipefail fail the lint.)
cxx=$(sed -n '/^ *"command": /{s/^ *"command": "\([^ ]*\) .*/\1/p;q;}' "$build/win64/compile_commands.json")
mapfile -t includes < <(echo | "$cxx" -std=c++20 -x c++ -E -v - 2>&1 |
                        sed -n '/^#include <\.\.\.> search starts here:$/,/^End of search list\.$/s/^ //p' |
                        grep -Ev '/gcc/[^/]+/[^/]+/include(-fixed)?$')
win_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdlibinc --extra-arg=-nostdinc++)
for dir in "${includes[@]}"; do win_args+=("--extra-arg=-isystem$(realpath "$dir")"); done
echo "== clang-tidy, win64 build (${#units[@]} translation units, x86_64-w64-mingw32)"
printf '%s\n' "${units[@]}" | tidy "$build/win64" "${win_args[@]}" || status=1
exit $status
