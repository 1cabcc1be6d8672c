#!/usr/bin/env bash
# The house style (.clang-format) and the curated clang-tidy checks
# (.clang-tidy) over the host build: both must report nothing.
#   scripts/lint.sh          (needs the host build: scripts/build.sh host)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
cd "$root"

mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null ||
                       find base launcher options install cleanup splash log win tests tools -name '*.cpp' -o -name '*.h')
echo "== clang-format (${#sources[@]} files)"
clang-format --dry-run --Werror "${sources[@]}"

# Every translation unit of the host build: the portable core and its tests.
mapfile -t units < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/host/compile_commands.json" | sort -u)
echo "== clang-tidy (${#units[@]} translation units)"
status=0
for unit in "${units[@]}"; do
  clang-tidy --quiet -p "$build/host" "$unit" 2>/dev/null || status=1
done
exit $status
