#!/usr/bin/env bash
# Runs every libFuzzer target of the core for a while, seeded from
# tests/fuzz/corpus/<target>. New inputs go to the build tree, never into the
# repository; a failing input is written to $ORV_BUILD_DIR/fuzz/artifacts.
#   scripts/fuzz.sh [seconds per target]   (default 300)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
seconds=${1:-300}

"$root/scripts/build.sh" fuzz >/dev/null
status=0
for target in options format binary journal; do
  work="$build/fuzz/corpus/$target"
  mkdir -p "$work" "$build/fuzz/artifacts"
  echo "== fuzz $target (${seconds}s)"
  if ! "$build/fuzz/tests/fuzz/${target}_fuzz" "$work" "$root/tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz/artifacts/$target-" >"$build/fuzz/$target.log" 2>&1; then
    tail -n 40 "$build/fuzz/$target.log"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz/$target.log" || true
  fi
done
exit $status
