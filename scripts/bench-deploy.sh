#!/usr/bin/env bash
# Deploys three staged trees (half replacing existing files) with the launcher,
# its deployment, the previous copying one and xcopy /E /I /Y + rmdir /S /Q
# under the same Wine, and prints the spans and their ratios. A benchmark, not
# a test.
#   scripts/bench-deploy.sh [rounds]   (default 3; the median is printed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
rounds=${1:-3}

"$root/scripts/build.sh" win64 >/dev/null

# shellcheck source=bench.sh
. "$root/scripts/bench.sh"
bench_start
"$root/scripts/wine-exec.sh" "$ORV_BUILD_DIR/win64/tools/deploy_bench.exe" \
  'C:\windows\temp\orv-deploy-bench' "$rounds" </dev/null
bench_stop
