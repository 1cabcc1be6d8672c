#!/usr/bin/env bash
# Prints every performance figure in one run: the core's cost of parsing and
# composing a command line (native, optimised), then under a warm Wine the
# launch cost of the whole launcher against a program that only starts the
# editor, against a minimal splash launcher with plain GDI and against the
# GDI+ floor (the launch ratios), with the launcher's steps traced beside the
# floor's; the deployment with and without a debug-output listener against
# xcopy + rmdir, optionally a large tree; the update start (an update
# published with the stager against one copied by hand), the splash pass,
# and what a plain start asks of the wine server (scripts/bench-requests.sh).
#   scripts/perf.sh [runs [large]]   (launch-cost runs per program, default 30;
#                                     files in the large tree, default 0: none)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
runs=${1:-30}
large=${2:-0}

"$root/scripts/build.sh" bench >/dev/null
"$root/scripts/build.sh" win64 >/dev/null

echo "== core: parse and compose, per unit of command line"
"$ORV_BUILD_DIR/bench/tests/bench/core_bench" --benchmark_min_time=0.5

# shellcheck source=bench.sh
. "$root/scripts/bench.sh"
bench_start
echo "== launch cost (Wine)"
"$root/scripts/wine-exec.sh" "$ORV_BUILD_DIR/win64/tests/win/launch_cost_bench.exe" "$runs" </dev/null
echo "== deployment: the launcher with and without a listener, its deployment, the previous one, xcopy + rmdir;"
echo "== then the update start, published with the stager or copied by hand (Wine)"
"$root/scripts/wine-exec.sh" "$ORV_BUILD_DIR/win64/tools/deploy_bench.exe" \
  'C:\windows\temp\orv-deploy-bench' 3 3 "$large" </dev/null
echo "== splash transparency pass (Wine)"
"$root/scripts/wine-exec.sh" "$ORV_BUILD_DIR/win64/tools/splash_bench.exe" </dev/null
bench_stop
echo "== what a plain start asks of the wine server (Wine)"
"$root/scripts/bench-requests.sh"
