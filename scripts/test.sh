#!/usr/bin/env bash
# Installs what is missing, builds both configurations and runs every test:
# the core's unit tests natively under ASan/UBSan, then the Win32 tests under
# Wine (from the test bundle a Windows machine runs, through its
# run-tests.cmd), then the release (two release builds compared, one signed
# and started), with the lint running beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
"$root/scripts/build.sh" all

status=0
# The lint runs beside the tests (no test depends on the machine's speed);
# its report follows theirs.
lint_log=$(mktemp)
"$root/scripts/lint.sh" >"$lint_log" 2>&1 &
lint_pid=$!

echo "== host tests (ASan + UBSan)"
ctest --test-dir "$ORV_BUILD_DIR/host" --output-on-failure || status=1

echo "== fuzz targets (20 s each)"
"$root/scripts/fuzz.sh" 20 || status=1

echo "== Win32 tests (Wine: the test bundle, unpacked, through its run-tests.cmd)"
# The same programs as ctest's, run once, as a Windows machine runs them:
# this proves the packing, the runner and the skips too.
unpacked=$ORV_BUILD_DIR/test-bundle-unpacked
"$root/scripts/test-bundle.sh" --unpack "$unpacked" || status=1
# shellcheck source=bench.sh
. "$root/scripts/bench.sh"
bench_start
if bundle=$(ls -d "$unpacked"/orv-launcher-tests-*-win64 2>/dev/null); then
  if ! (cd "$bundle" && wine cmd /c run-tests.cmd </dev/null | tee "$bundle/summary.txt"); then
    status=1
    # What ctest's --output-on-failure showed: each failed program's output.
    for failed in $(sed -n 's/^FAIL  \([^ ]*\) .*/\1/p' "$bundle/summary.txt"); do
      echo "== output of $failed ($bundle/logs/$failed.log)"
      cat "$bundle/logs/$failed.log" 2>/dev/null || true
    done
  fi
else
  echo "   no test bundle to run" && status=1
fi

# A fresh bench for the release's own launch: Wine starts its service
# processes on demand inside the first test's job, and a job that ended took
# them with it.
bench_stop
bench_start
echo "== release (two builds compared; signed with a throw-away certificate and started under Wine)"
ORV_BENCH_STARTED=1 "$root/tests/release/release_test.sh" || status=1
bench_stop

echo "== lint (clang-format, clang-tidy)"
wait "$lint_pid" || status=1
cat "$lint_log"
rm -f "$lint_log"

exit $status
