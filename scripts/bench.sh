# Sourced: starts and stops the Win32 test bench (an Xvfb display and a
# persistent wineserver with a booted prefix inside the build tree).
#   bench_start; ...; bench_stop   (bench_stop is also installed as an EXIT trap)

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${ORV_BUILD_DIR:-$bench_root/build}/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
bench_xvfb_pid=""
bench_wineserver_pid=""

bench_set_desktop() {
  # A virtual desktop avoids Wine's stall each time a window is shown on a bare X server.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1920x1080 /f </dev/null >/dev/null 2>&1
}

bench_start() {
  trap bench_stop EXIT
  if [ -z "${ORV_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    local n=99
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    bench_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  mkdir -p "$WINEPREFIX"
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1 &
  bench_wineserver_pid=$!
  wineboot -i </dev/null >/dev/null 2>&1 || true
  bench_set_desktop
  # The desktop setting takes effect with a fresh wineserver.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wait "$bench_wineserver_pid" 2>/dev/null || true
  wineserver -p </dev/null >/dev/null 2>&1 &
  bench_wineserver_pid=$!
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

bench_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$bench_wineserver_pid" ]; then
    kill "$bench_wineserver_pid" 2>/dev/null || true
    wait "$bench_wineserver_pid" 2>/dev/null || true
    bench_wineserver_pid=""
  fi
  if [ -n "$bench_xvfb_pid" ]; then
    kill "$bench_xvfb_pid" 2>/dev/null || true
    wait "$bench_xvfb_pid" 2>/dev/null || true
    bench_xvfb_pid=""
  fi
}
