#!/usr/bin/env bash
# Counts what a plain start (nothing staged) asks of the wine server: the
# launcher, the launcher built without its log file and the GDI+ floor (with
# the launcher's manifest, GDI+ loaded at run time), each run several times
# in turn on one installation under a wine server that traces its requests
# (wineserver -d1). Prints each program's requests and the launcher's
# against the floor's, request by request. Under Wine each request is a round
# trip to the server, the unit in which the launcher's own work is paid; on
# Windows the same calls are system calls of microseconds. A benchmark, not a
# test: the counts are exact, no time is taken. The trace stays in the build
# folder (server-requests.txt).
#   scripts/bench-requests.sh [runs]   (runs per program, default 5; the first is the warm-up)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
runs=${1:-5}
build=$ORV_BUILD_DIR/win64

"$root/scripts/build.sh" win64 >/dev/null

# shellcheck source=bench.sh
. "$root/scripts/bench.sh"
bench_start
trace=$ORV_BUILD_DIR/server-requests.txt
install=$WINEPREFIX/drive_c/orv-requests
setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
editor=$(setting ORV_EDITOR_EXE_NAME)
platform=$(setting ORV_PLATFORM_DIR_NAME)
rm -rf "$install"
mkdir -p "$install/$platform"
cp "$build/launcher.exe" "$build/launcher_nologfile.exe" "$build/tests/win/gdiplus_starter_system.exe" "$install/"
cp "$build/tools/$editor.exe" "$install/$platform/"
programs=(launcher.exe launcher_nologfile.exe gdiplus_starter_system.exe)

# The same server, now tracing: the desktop and the prefix stay as bench_start left them.
wineserver -k </dev/null >/dev/null 2>&1 || true
wait "$bench_wineserver_pid" 2>/dev/null || true
wineserver -f -d1 </dev/null >/dev/null 2>"$trace" &
bench_wineserver_pid=$!
# A window that outlives every run keeps the desktop up, as the launch-cost
# benchmark's own process does: else each run would start it anew.
"$root/scripts/wine-exec.sh" notepad </dev/null >/dev/null 2>&1 &
sleep 3
for _ in $(seq "$runs"); do
  for program in "${programs[@]}"; do
    "$root/scripts/wine-exec.sh" "C:\\orv-requests\\$program" </dev/null >/dev/null 2>&1
    sleep 0.3  # the editor it started ends too
  done
done
wineserver -k </dev/null >/dev/null 2>&1 || true
wait "$bench_wineserver_pid" 2>/dev/null || true
bench_wineserver_pid=""
bench_stop

echo "wine server requests of a plain start, nothing staged: median of $((runs - 1)) runs each, after a warm-up"
python3 "$root/scripts/server_requests.py" "$trace" "${programs[@]}" \
  --against launcher.exe gdiplus_starter_system.exe --against launcher.exe launcher_nologfile.exe
