#!/usr/bin/env bash
# The release as an integrator receives it:
#  - scripts/release.sh --verify: two builds, from two folders and at two
#    times, give the same bytes (it fails otherwise);
#  - the archive holds what ships, with its checksums, the one version and the
#    commit, no folder of the build machine, each executable linked to its
#    debug file;
#  - THIRD-PARTY-NOTICES.txt has the entry of every library linked into an
#    executable, with its terms from the toolchain's copyright records
#    (tests/release/notices_check.sh);
#  - a release signed with a throw-away certificate verifies, with that
#    certificate only, and removing each signature gives back the unsigned bytes;
#  - the signed launcher still starts the sample editor under Wine;
#  - a release built with a settings file of its own (--settings) is the same
#    bytes twice, not marked as a changed tree, carries those settings and
#    names them in its README, and under Wine its stager stages where its
#    launcher looks.
# Run by scripts/test.sh inside its Wine bench; alone it starts one:
#   tests/release/release_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
export LC_ALL=C

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orv-release-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
# Runs a check; its failure is reported even when the check's output is sent away.
exec 3>&1
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "   FAILED: $what" >&3
    failed=$((failed + 1))
  fi
}
files() { python3 "$root/scripts/release_files.py" "$@"; }
contains() { grep -qF -- "$2" "$1"; }

# What the tree says, read here rather than from the build.
version=$(sed -n 's/^project(orv_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
commit=$(git -C "$root" rev-parse --short=12 HEAD)
commit_time=$(git -C "$root" log -1 --format=%ct HEAD)
name=orv-launcher-$version-win64
quad=$version.0
exes=(launcher stage_update dbmon)

echo "== release.sh --verify (two builds compared)"
started=$(date +%s)
if ! "$root/scripts/release.sh" --verify --out "$tmp/plain" >"$tmp/plain.log" 2>&1; then
  cat "$tmp/plain.log"
  echo "release: $passed passed, 1 failed"
  exit 1
fi
passed=$((passed + 1))
echo "   $(grep -F 'identical:' "$tmp/plain.log" | sed 's/^ *//') ($(($(date +%s) - started)) s)"
check "says it did not sign" contains "$tmp/plain.log" "not signing"

echo "== the archive"
plain=$tmp/plain/$name
unzip -q "$tmp/plain/$name.zip" -d "$tmp/plain"
unzip -q "$tmp/plain/$name-debug.zip" -d "$tmp/plain"
expected_members=$(printf '%s\n' "$name/README.md" "$name/SHA256SUMS" "$name/THIRD-PARTY-NOTICES.txt" \
  "$name/dbmon.exe" "$name/docs/integration.md" "$name/launcher.exe" "$name/stage_update.exe")
check "archive holds exactly what ships, in order" [ "$(unzip -Z1 "$tmp/plain/$name.zip")" = "$expected_members" ]
check "debug archive holds the debug files" [ "$(unzip -Z1 "$tmp/plain/$name-debug.zip")" = "$(printf '%s\n' \
  "$name-debug/dbmon.debug" "$name-debug/launcher.debug" "$name-debug/stage_update.debug")" ]
# A zip member's time counts in steps of 2 s.
check "every member stamped with the commit's time" [ "$(files epoch "$tmp/plain/$name.zip")" = $((commit_time / 2 * 2)) ]
check "SHA256SUMS inside covers every file" [ "$(cut -d' ' -f3 "$plain/SHA256SUMS" | sort)" = "$(cd "$plain" &&
  find . -type f ! -name SHA256SUMS -printf '%P\n' | sort)" ]
check "SHA256SUMS inside matches" bash -c "cd '$plain' && sha256sum --quiet -c SHA256SUMS"
check "SHA256SUMS beside matches both archives" bash -c "cd '$tmp/plain' && sha256sum --quiet -c SHA256SUMS &&
  [ \$(wc -l <SHA256SUMS) -eq 2 ]"
for exe in "${exes[@]}"; do
  files describe "$plain/$exe.exe" >"$tmp/$exe.txt"
  for line in "file_version=$quad" "FileVersion=$version" "ProductVersion=$version+$commit" \
              "OriginalFilename=$exe.exe"; do
    check "$exe.exe: $line" contains "$tmp/$exe.txt" "$line"
  done
  check "$exe.exe: not signed" bash -c "! python3 '$root/scripts/release_files.py' signed '$plain/$exe.exe'"
  # The header's time stamp is the commit's, not the build's.
  stamp=$(x86_64-w64-mingw32-objdump -p "$plain/$exe.exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
  check "$exe.exe: time stamp of the commit ($stamp)" [ "$(date -u -d "$stamp" +%s)" = "$commit_time" ]
  # Stripped, and linked to its debug file by name and CRC-32.
  check "$exe.exe: no debug sections left" bash -c "! x86_64-w64-mingw32-objdump -h '$plain/$exe.exe' | grep -q ' \.debug_'"
  check "$exe.debug: has the debug information" bash -c "x86_64-w64-mingw32-objdump -h '$tmp/plain/$name-debug/$exe.debug' |
    grep -q ' \.debug_info'"
  # A thread-local with a destructor registers it through the runtime's
  # per-thread key, whose deletion at exit was seen to wait forever under
  # Wine: a launcher that had started the editor never ended.
  check "$exe.exe: no thread-local destructor" bash -c "! x86_64-w64-mingw32-nm '$tmp/plain/$name-debug/$exe.debug' |
    grep -qw __cxa_thread_atexit"
  check "$exe.exe: linked to $exe.debug" python3 - "$plain/$exe.exe" "$tmp/plain/$name-debug/$exe.debug" <<'EOF'
import os, subprocess, sys, tempfile, zlib
exe, debug = sys.argv[1:]
with tempfile.TemporaryDirectory() as scratch:
    link = os.path.join(scratch, "link")
    subprocess.run(["x86_64-w64-mingw32-objcopy", f"--dump-section=.gnu_debuglink={link}", exe,
                    os.path.join(scratch, "copy")], check=True)
    dump = open(link, "rb").read()
link_name = dump[:dump.index(b"\0")].decode()
at = (len(link_name) + 1 + 3) & ~3  # the CRC follows the name, 4-byte aligned
crc = int.from_bytes(dump[at:at + 4], "little")
sys.exit(0 if link_name == debug.rsplit("/", 1)[1] and crc == zlib.crc32(open(debug, "rb").read()) else 1)
EOF
done
check "launcher: manifest version is the file version" contains "$tmp/launcher.txt" "manifest_version=$quad"
check "launcher: still asks for administrator rights" contains "$tmp/launcher.txt" "execution_level=requireAdministrator"
# No folder of this machine: the tree, the build folders, the temporary ones.
for folder in "$root" "$ORV_BUILD_DIR" "${TMPDIR:-/tmp}/orv-release"; do
  check "no $folder in what ships" bash -c "! grep -rlaF '$folder' '$plain' '$tmp/plain/$name-debug'"
done

echo "== the notices of what is linked in"
check "THIRD-PARTY-NOTICES.txt has every linked library, with its terms" \
  "$root/tests/release/notices_check.sh" "$plain" "$tmp/plain/$name-debug"

echo "== a release with settings of its own (--settings, --verify)"
cat >"$tmp/settings.txt" <<'EOF2'
# Kept outside the tree, as an integrator keeps theirs.
ORV_SERVER_HOST=updates.example.test
ORV_LOBBY_ARGUMENT= -wx_lobby=studio
ORV_EDITOR_API_VERSION=7
EOF2
if "$root/scripts/release.sh" --verify --settings "$tmp/settings.txt" --out "$tmp/own" >"$tmp/own.log" 2>&1; then
  passed=$((passed + 1))
else
  cat "$tmp/own.log"
  echo "   FAILED: release.sh --verify --settings"
  failed=$((failed + 1))
fi
own=$tmp/own/$name
unzip -q "$tmp/own/$name.zip" -d "$tmp/own"
check "not marked as a changed tree" bash -c "! grep -qF 'not committed' '$tmp/own.log'"
for exe in launcher stage_update; do
  files describe "$own/$exe.exe" >"$tmp/own-$exe.txt"
  for line in "ProductVersion=$version+$commit" "ServerHost=updates.example.test" "LobbyArgument= -wx_lobby=studio" \
              "EditorApiVersion=7" "EditorExeName=ORVGame"; do
    check "own settings: $exe.exe: $line" contains "$tmp/own-$exe.txt" "$line"
  done
done
check "the plain release carries the built-in host" contains "$tmp/launcher.txt" "ServerHost=studio.orv-editor.net"
for line in "    ORV_SERVER_HOST [updates.example.test]" "    ORV_LOBBY_ARGUMENT [ -wx_lobby=studio]" \
            "    ORV_EDITOR_API_VERSION [7]" "    ORV_EDITOR_EXE_NAME [ORVGame]"; do
  check "own settings: README names $line" contains "$own/README.md" "$line"
done
check "the plain release's README names the built-in host" \
  contains "$plain/README.md" "    ORV_SERVER_HOST [studio.orv-editor.net]"

echo "== signing with a throw-away certificate"
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=$2" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$1.key" -out "$1.pem" 2>/dev/null
}
make_certificate "$tmp/test" "ORV release test"
make_certificate "$tmp/other" "Someone else"
echo "throw-away $RANDOM" >"$tmp/password"
openssl pkcs12 -export -inkey "$tmp/test.key" -in "$tmp/test.pem" -out "$tmp/test.pfx" -passout "file:$tmp/password"
sign() {
  "$root/scripts/release.sh" --sign "$tmp/test.pfx" --password-file "$tmp/password" \
    --from "$tmp/plain/$name.zip" --out "$tmp/signed" >"$tmp/signed.log" 2>&1 || { cat "$tmp/signed.log" && false; }
}
check "release.sh --sign --from" sign
check "says who signed" contains "$tmp/signed.log" "signed by CN = ORV release test"
signed=$tmp/signed/$name
unzip -q "$tmp/signed/$name.zip" -d "$tmp/signed"
check "signed SHA256SUMS inside matches" bash -c "cd '$signed' && sha256sum --quiet -c SHA256SUMS"
check "signed SHA256SUMS beside matches" bash -c "cd '$tmp/signed' && sha256sum --quiet -c SHA256SUMS"
check "debug archive unchanged by signing" cmp -s "$tmp/plain/$name-debug.zip" "$tmp/signed/$name-debug.zip"
check "documents unchanged by signing" bash -c "cmp -s '$plain/README.md' '$signed/README.md' &&
  cmp -s '$plain/docs/integration.md' '$signed/docs/integration.md' &&
  cmp -s '$plain/THIRD-PARTY-NOTICES.txt' '$signed/THIRD-PARTY-NOTICES.txt'"
for exe in "${exes[@]}"; do
  check "$exe.exe: signature verifies with the certificate" \
    osslsigncode verify -CAfile "$tmp/test.pem" -in "$signed/$exe.exe" >/dev/null 2>&1
  check "$exe.exe: and not with another one" \
    bash -c "! osslsigncode verify -CAfile '$tmp/other.pem' -in '$signed/$exe.exe' >/dev/null 2>&1"
  check "$exe.exe: signature made with SHA-256" bash -c "osslsigncode verify -CAfile '$tmp/test.pem' \
    -in '$signed/$exe.exe' 2>/dev/null | grep -q 'Message digest algorithm *: SHA256'"
  osslsigncode remove-signature -in "$signed/$exe.exe" -out "$tmp/$exe.unsigned.exe" >/dev/null 2>&1 || true
  check "$exe.exe: without its signature it is the unsigned release's" cmp -s "$tmp/$exe.unsigned.exe" "$plain/$exe.exe"
done

echo "== the signed launcher under Wine"
if [ -z "${ORV_BENCH_STARTED:-}" ]; then
  # shellcheck source=../../scripts/bench.sh
  . "$root/scripts/bench.sh"
  bench_start
  trap 'bench_stop; rm -rf "$tmp"' EXIT
fi
editor=$ORV_BUILD_DIR/win64/tools/ORVGame.exe
[ -f "$editor" ] || "$root/scripts/build.sh" win64 >/dev/null
installation=$tmp/installation
mkdir -p "$installation/Win" "$installation/Projects"
cp "$signed/launcher.exe" "$installation/"
cp "$editor" "$installation/Win/"
echo "ORV level" >"$installation/Projects/welcome.proj"
win() { winepath -w "$1" 2>/dev/null; }
status=0
ORV_SAMPLE_RECORD=$(win "$installation/record.txt") "$root/scripts/wine-exec.sh" "$installation/launcher.exe" \
  "$(win "$installation/Projects/welcome.proj")" -wait </dev/null >"$tmp/wine.log" 2>&1 || status=$?
check "signed launcher exits with 0 (it was $status)" [ "$status" -eq 0 ]
check "it started the sample editor of the installation" bash -c "[ -f '$installation/record.txt' ] &&
  grep -qF 'Win\\ORVGame.exe' '$installation/record.txt' && grep -qF 'welcome.proj' '$installation/record.txt'"

echo "== the stager of the release with settings of its own, under Wine"
installation=$tmp/own-installation
mkdir -p "$installation/Win" "$tmp/update/levels"
cp "$own/launcher.exe" "$installation/ORV.exe"
cp "$editor" "$installation/Win/"
echo "level one" >"$tmp/update/levels/one.lvl"
status=0
"$root/scripts/wine-exec.sh" "$own/stage_update.exe" --version </dev/null >"$tmp/own-version.log" 2>&1 || status=$?
check "its stager's --version exits with 0 (it was $status)" [ "$status" -eq 0 ]
check "its stager's own host is its launcher's" contains "$tmp/own-version.log" "Built in: server [updates.example.test]"
status=0
"$root/scripts/wine-exec.sh" "$own/stage_update.exe" "$(win "$tmp/update")" "$(win "$installation")" \
  </dev/null >"$tmp/own-stage.log" 2>&1 || status=$?
check "its stager exits with 0 (it was $status)" [ "$status" -eq 0 ]
check "its stager stages where its launcher looks" contains "$tmp/own-stage.log" \
  "Win\\Update\\updates.example.test\\win], host [updates.example.test] of the launcher"
status=0
"$root/scripts/wine-exec.sh" "$installation/ORV.exe" </dev/null >"$tmp/own-wine.log" 2>&1 || status=$?
check "its launcher exits with 0 (it was $status)" [ "$status" -eq 0 ]
check "its launcher deployed the staged update" [ -f "$installation/Win/levels/one.lvl" ]

echo "== the release checked in $(($(date +%s) - started)) s"
echo "release: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
