#!/usr/bin/env bash
# Deploys a staged tree of 2,000 files (half replacing existing ones) with the
# launcher's MirrorDirectory and with xcopy /E /I /Y under the same Wine, and
# prints both times and their ratio. A benchmark, not a test.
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
