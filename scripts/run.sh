#!/usr/bin/env bash
# Builds the launcher, lays out a sample installation, stages an update with
# stage_update.exe and runs the launcher on it under Wine: on your display
# when there is one, else on Xvfb. Prints the launch's debug lines (through
# dbmon.exe), what the editor received, what was deployed and where the log
# file is. The sample editor shows its command line and closes itself after a
# few seconds, which ends the launcher (it runs in the waiting mode). The
# sample installation is C:\ORV in the Wine prefix: what the launcher shows
# names no folder of this machine.
#   scripts/run.sh
#   ORV_SCREENSHOT=docs/screenshot.png scripts/run.sh   # also takes a screenshot
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
build=$ORV_BUILD_DIR/win64

if [ -n "${ORV_SCREENSHOT:-}" ]; then "$root/scripts/deps.sh" pictures; else "$root/scripts/deps.sh"; fi
echo "== building"
"$root/scripts/build.sh" win64 >/dev/null

[ -n "${DISPLAY:-}" ] && export ORV_KEEP_DISPLAY=1
# shellcheck source=bench.sh
. "$root/scripts/bench.sh"
echo "== starting Wine"
bench_start
if [ -n "${ORV_KEEP_DISPLAY:-}" ]; then echo "   on your display $DISPLAY"; else echo "   on Xvfb $DISPLAY"; fi

sample=$WINEPREFIX/drive_c/ORV
host=$(sed -n 's/^ORV_SERVER_HOST:STRING=//p' "$build/CMakeCache.txt")
echo "== sample installation in C:\ORV ($sample)"
rm -rf "$sample"
mkdir -p "$sample/Win" "$sample/Projects"
cp "$build/launcher.exe" "$sample/"
cp "$build/tools/ORVGame.exe" "$sample/Win/"
echo "ORV level" >"$sample/Projects/welcome.proj"
# A small update: a level, a version note and a font. It is staged below by
# stage_update.exe, the way an updater publishes one.
update=$sample/update-2026.1
mkdir -p "$update/levels" "$update/update/$host/res/fonts"
echo "2026.1" >"$update/version.txt"
echo "welcome level, updated" >"$update/levels/welcome.lvl"
echo "font data" >"$update/update/$host/res/fonts/orv-sans.ttf"
staged=$sample/Win/Update/$host/win

win() { winepath -w "$1" 2>/dev/null; }

echo "== stage_update.exe $(win "$update") $(win "$sample")"
"$root/scripts/wine-exec.sh" "$build/tools/stage_update.exe" "$(win "$update")" "$(win "$sample")" \
  </dev/null 2>&1 | sed 's/^/   /'
(cd "$sample" && find . -type f ! -path './update-*' | sort | sed 's/^/  /')
record=$sample/editor-record.txt
export ORV_SAMPLE_RECORD ORV_SAMPLE_WINDOW=1 ORV_SAMPLE_RUN_MS=6000
ORV_SAMPLE_RECORD=$(win "$record")

echo "== launcher.exe $(win "$sample/Projects/welcome.proj") -wait"
echo "   debug lines:"
# Output into a file, not a pipe: Wine's desktop process keeps the standard
# handles of the first program that needed it.
log=$sample/dbmon.txt
: >"$log"
"$root/scripts/wine-exec.sh" "$build/tools/dbmon.exe" --timeout=60000 -- \
  "$(win "$sample/launcher.exe")" "$(win "$sample/Projects/welcome.proj")" -wait \
  </dev/null >"$log" 2>&1 &
run=$!
shot=""
if [ -n "${ORV_SCREENSHOT:-}" ]; then
  (sleep 4 && import -display "$DISPLAY" -window root "$ORV_SCREENSHOT" </dev/null >/dev/null 2>&1 &&
    echo "   screenshot: $ORV_SCREENSHOT") &
  shot=$!
fi
tail -n +1 -f --pid=$run "$log" | sed 's/^/   /'
status=0
wait $run || status=$?
[ -z "$shot" ] || wait "$shot" || true
echo "   launcher exit code: $status"

echo "== what the editor received"
sed -n 's/^cmdline=[0-9]*:/   /p' "$record"
echo "== what was deployed into Win"
# Not the stager's mark, nor what waits in the discard folder: those were never deployed.
(cd "$sample/Win" && find . -type f ! -name ORVGame.exe ! -name '*.published' ! -name '*.kept' \
  ! -ipath './update/.discarded/*' | sort | sed 's/^/   /')
if [ -e "$staged" ]; then echo "   staged update still present: $staged"; else echo "   staged update removed"; fi
echo "== the log file (every launch appends to it)"
localappdata=$("$root/scripts/wine-exec.sh" cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d '\r')
logfile=$(winepath -u "$localappdata\ORV\Logs\launcher.log" 2>/dev/null || true)
echo "   $localappdata\ORV\Logs\launcher.log"
echo "   = $logfile"
if [ -f "$logfile" ]; then tail -n 4 "$logfile" | sed 's/^/   /'; fi
bench_stop
exit $status
