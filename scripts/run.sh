#!/usr/bin/env bash
# Builds the launcher, lays out a sample installation and runs the launcher on
# it under Wine: on your display when there is one, else on Xvfb. Prints the
# launch's debug lines (through dbmon.exe), what the editor received and what
# was deployed. The sample editor shows its command line and closes itself
# after a few seconds, which ends the launcher (it runs in the waiting mode).
#   scripts/run.sh
#   ORV_SCREENSHOT=docs/screenshot.png scripts/run.sh   # also takes a screenshot
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
build=$ORV_BUILD_DIR/win64

"$root/scripts/deps.sh"
echo "== building"
"$root/scripts/build.sh" win64 >/dev/null

sample=$ORV_BUILD_DIR/sample
host=$(sed -n 's/^ORV_SERVER_HOST:STRING=//p' "$build/CMakeCache.txt")
echo "== sample installation in $sample"
rm -rf "$sample"
mkdir -p "$sample/Win" "$sample/Projects"
cp "$build/launcher.exe" "$sample/"
cp "$build/tools/ORVGame.exe" "$sample/Win/"
echo "ORV level" >"$sample/Projects/welcome.proj"
# A small staged update: a level, a version note and a font.
staged=$sample/Win/Update/$host/win
mkdir -p "$staged/levels" "$staged/update/$host/res/fonts"
echo "2026.1" >"$staged/version.txt"
echo "welcome level, updated" >"$staged/levels/welcome.lvl"
echo "font data" >"$staged/update/$host/res/fonts/orv-sans.ttf"
(cd "$sample" && find . -type f | sort | sed 's/^/  /')

[ -n "${DISPLAY:-}" ] && export ORV_KEEP_DISPLAY=1
# shellcheck source=bench.sh
. "$root/scripts/bench.sh"
echo "== starting Wine"
bench_start
if [ -n "${ORV_KEEP_DISPLAY:-}" ]; then echo "   on your display $DISPLAY"; else echo "   on Xvfb $DISPLAY"; fi

win() { winepath -w "$1" 2>/dev/null; }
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
(cd "$sample/Win" && find . -type f ! -name ORVGame.exe | sort | sed 's/^/   /')
if [ -e "$staged" ]; then echo "   staged update still present: $staged"; else echo "   staged update removed"; fi
bench_stop
exit $status
