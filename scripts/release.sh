#!/usr/bin/env bash
# Builds what ships from a clean build folder and writes, into dist/:
#   orv-launcher-<version>-win64.zip        launcher.exe, stage_update.exe and
#                                           dbmon.exe (stripped, each linked to
#                                           its debug file), README.md,
#                                           docs/integration.md,
#                                           THIRD-PARTY-NOTICES.txt and SHA256SUMS
#   orv-launcher-<version>-win64-debug.zip  the debug files
#   SHA256SUMS                              of the two archives
# Two releases of one commit are the same bytes: no folder of the build
# machine goes in, every time stamp is the commit's, the archives have one
# order and one time for every member.
#
#   scripts/release.sh [--verify] [--settings FILE] [--sign CERT.pfx [--password-file FILE]] [--out DIR]
#   scripts/release.sh --sign CERT.pfx [--password-file FILE] --from UNSIGNED.zip [--out DIR]
#
#   --verify  builds twice, in two temporary folders from two copies of the
#             tree, and compares every file and both archives first
#   --settings
#             the built-in settings of the launcher and the stager, from a
#             file kept outside the tree (scripts/settings.sh says how it
#             reads); the archive's README names them. The same file and
#             commit give the same bytes
#   --sign    signs each executable (Authenticode, SHA-256) before the
#             checksums are taken, and verifies each signature
#   --from    signs the executables of a release built before, instead of
#             building (its debug archive beside it is taken as it is)
#   --out     where the archives go (default: dist/ in the checkout)
# ORV_BUILD_DIR moves the build folder (default: build/ in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ORV_BUILD_DIR=${ORV_BUILD_DIR:-$root/build}
objcopy=x86_64-w64-mingw32-objcopy
# What ships: each executable's place in the build folder.
shipped=(launcher.exe tools/stage_update.exe tools/dbmon.exe)

usage() {
  sed -n '/^#   scripts/,/^# ORV_BUILD_DIR/s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
die() {
  echo "release.sh: $*" >&2
  exit 1
}
files() { python3 "$root/scripts/release_files.py" "$@"; }

cert="" password_file="" verify=0 out=$root/dist from="" settings=""
while [ $# -gt 0 ]; do
  case $1 in
    --sign | --password-file | --out | --from | --settings)
      [ $# -ge 2 ] || usage
      value=$(realpath -m -- "$2")
      case $1 in
        --sign) cert=$value ;;
        --password-file) password_file=$value ;;
        --out) out=$value ;;
        --from) from=$value ;;
        --settings) settings=$value ;;
      esac
      shift 2
      ;;
    --verify) verify=1 && shift ;;
    -h | --help) usage ;;
    *) echo "release.sh: unknown argument: $1" >&2 && usage ;;
  esac
done
[ -z "$password_file" ] || [ -n "$cert" ] || die "--password-file goes with --sign"
[ -z "$from" ] || [ -n "$cert" ] || die "--from signs a release built before: it needs --sign"
[ -z "$from" ] || [ "$verify" -eq 0 ] || die "--from builds nothing: there is nothing to verify"
[ -z "$cert" ] || [ -f "$cert" ] || die "no certificate: $cert"
[ -z "$password_file" ] || [ -f "$password_file" ] || die "no password file: $password_file"
[ -z "$from" ] || [ -f "$from" ] || die "no release: $from"
[ -z "$from" ] || [ -z "$settings" ] || die "--from signs a release built before: its settings are built in already"
# shellcheck source=settings.sh
. "$root/scripts/settings.sh"
read_settings "$settings" || die "the settings file is refused"

"$root/scripts/deps.sh"

# The commit names the release and gives it its time; a tree that is not a
# checkout says "unknown" and takes SOURCE_DATE_EPOCH, or 1980-01-01.
commit=unknown
commit_time=315532800
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  commit=$(git -C "$root" rev-parse --short=12 HEAD)
  commit_time=$(git -C "$root" log -1 --format=%ct HEAD)
  if [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
    echo "release.sh: the tree has changes that are not committed: this release does not come from $commit alone" >&2
    commit=$commit-dirty
  fi
else
  echo "release.sh: not a git checkout: the commit is \"unknown\"" >&2
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$commit_time}
export TZ=UTC LC_ALL=C

# Builds the release configuration of the tree $1 in the clean folder $2 and
# lays out what ships in $2/stage: the release folder and the debug folder.
build_release() {
  local src=$1 build=$2
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$src" && cmake --preset release -B "$build" -DORV_BUILD_COMMIT="$commit" "${settings_defines[@]}" \
    >"$build/configure.log") ||
    { cat "$build/configure.log" >&2 && die "configuring failed"; }
  cmake --build "$build" --target launcher stage_update dbmon >"$build/build.log" 2>&1 ||
    { tail -n 40 "$build/build.log" >&2 && die "building failed"; }
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
  name=orv-launcher-$version-win64
  local stage=$build/stage/$name debug=$build/stage/$name-debug exe base maps=()
  mkdir -p "$stage/docs" "$debug"
  for exe in "${shipped[@]}"; do
    maps+=("$(basename "$exe")=$build/$exe.map")
    base=$(basename "$exe" .exe)
    # The debug information goes into a file of its own; the shipped
    # executable keeps its name and checksum (a debuglink), nothing else.
    "$objcopy" --only-keep-debug "$build/$exe" "$debug/$base.debug"
    "$objcopy" --strip-all --add-gnu-debuglink="$debug/$base.debug" "$build/$exe" "$stage/$base.exe"
    files finish "$stage/$base.exe"
    check_version "$stage/$base.exe" "$base"
  done
  cp "$src/README.md" "$stage/"
  say_settings "$build/CMakeCache.txt" >>"$stage/README.md"
  cp "$src/docs/integration.md" "$stage/docs/"
  # The notices of the toolchain's libraries, from what each link took.
  python3 "$src/scripts/release_notices.py" "orv-launcher $version" "$build" "${maps[@]}" \
    >"$stage/THIRD-PARTY-NOTICES.txt" || die "writing THIRD-PARTY-NOTICES.txt failed"
}

# The built-in settings of the build whose cache is $1, as the archive's
# README names them: the integrator sees what the executables carry.
say_settings() {
  local name
  printf '\n## Built-in settings of this release\n\n'
  printf '%s\n' "Built into \`launcher.exe\` and \`stage_update.exe\` (and shown in their version" \
    "resource, and by \`stage_update.exe --version\`), each value between the brackets:" ""
  for name in "${orv_settings[@]}"; do
    printf '    %s [%s]\n' "$name" "$(sed -n "s/^$name:STRING=//p" "$1")"
  done
}

# The one version in each executable: its file and product version, and the
# launcher's manifest, which still asks for administrator rights.
check_version() {
  local exe=$1 base=$2 quad major minor patch tweak
  IFS=. read -r major minor patch tweak <<<"$version"
  quad=$major.$minor.${patch:-0}.${tweak:-0}
  local expected=("file_version=$quad" "product_version=$quad" "FileVersion=$version"
                  "ProductVersion=$version+$commit" "OriginalFilename=$base.exe")
  [ "$base" != launcher ] || expected+=("manifest_version=$quad" "execution_level=requireAdministrator")
  local described line
  described=$(files describe "$exe")
  for line in "${expected[@]}"; do
    grep -qxF -- "$line" <<<"$described" || die "$base.exe: expected $line; it says:"$'\n'"$described"
  done
}

# Signs each executable of the release folder $1 and verifies the signature
# against the certificate's own chain (and the system's roots, when there are).
sign_release() {
  local stage=$1 work exe description leaf
  local pass=(-passin pass:) readpass=()
  if [ -n "$password_file" ]; then
    pass=(-passin "file:$password_file")
    readpass=(-readpass "$password_file")
  fi
  work=$(mktemp -d)
  openssl pkcs12 -in "$cert" "${pass[@]}" -nokeys -out "$work/chain.pem" 2>"$work/openssl.log" ||
    { cat "$work/openssl.log" >&2 && die "cannot read $cert"; }
  cp "$work/chain.pem" "$work/trusted.pem"
  [ ! -f /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$work/trusted.pem"
  leaf=$(openssl pkcs12 -in "$cert" "${pass[@]}" -nokeys -clcerts 2>/dev/null |
         openssl x509 -outform DER | sha256sum | cut -d' ' -f1)
  signer=$(openssl pkcs12 -in "$cert" "${pass[@]}" -nokeys -clcerts 2>/dev/null |
           openssl x509 -noout -subject -nameopt oneline | sed 's/^subject= *//')
  for exe in "$stage"/*.exe; do
    ! files signed "$exe" || die "$(basename "$exe") is signed already"
    description=$(files describe "$exe" | sed -n 's/^FileDescription=//p')
    osslsigncode sign -pkcs12 "$cert" "${readpass[@]}" -h sha256 -n "$description" \
      -in "$exe" -out "$work/signed.exe" >"$work/sign.log" 2>&1 ||
      { cat "$work/sign.log" >&2 && die "signing $(basename "$exe") failed"; }
    osslsigncode verify -CAfile "$work/trusted.pem" -require-leaf-hash "sha256:$leaf" \
      -in "$work/signed.exe" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log" >&2 && die "the signature of $(basename "$exe") does not verify"; }
    mv "$work/signed.exe" "$exe"
  done
  rm -rf "$work"
}

# SHA256SUMS of the release folder $1, then both archives into $3 with the time $2.
package() {
  local stage=$1 time=$2 to=$3
  (cd "$stage/$name" && rm -f SHA256SUMS && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum >"$stage/SHA256SUMS")
  mv "$stage/SHA256SUMS" "$stage/$name/SHA256SUMS"
  mkdir -p "$to"
  files archive "$to/$name.zip" "$time" "$stage/$name"
  [ ! -d "$stage/$name-debug" ] || files archive "$to/$name-debug.zip" "$time" "$stage/$name-debug"
}

# Every file below $1 and $2 the same; prints those that are not.
same_files() {
  local a=$1 b=$2 status=0 file
  if ! diff <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) >/dev/null; then
    echo "   the two builds wrote different files" && status=1
  fi
  while IFS= read -r file; do
    [ ! -f "$b/$file" ] || cmp -s "$a/$file" "$b/$file" || { echo "   differs: $file" && status=1; }
  done < <(cd "$a" && find . -type f -printf '%P\n' | sort)
  return $status
}

# A copy of the tree: what is committed or not ignored, as it is now.
copy_tree() {
  mkdir -p "$1"
  if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z -co --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
      tar -xf - -C "$1"
  else
    tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -xf - -C "$1"
  fi
}

started=$(date +%s)
signed_by=""
if [ -n "$from" ]; then
  echo "== signing the release $from"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  name=$(basename "$from" .zip)
  unzip -q "$from" -d "$work/stage"
  [ -d "$work/stage/$name" ] || die "$from does not hold the folder $name"
  (cd "$work/stage/$name" && sha256sum --quiet -c SHA256SUMS) || die "$from does not match its SHA256SUMS"
  sign_release "$work/stage/$name"
  package "$work/stage" "$(files epoch "$from")" "$work/out"
  debug_zip=${from%.zip}-debug.zip
  [ ! -f "$debug_zip" ] || cp "$debug_zip" "$work/out/"
  signed_by=$signer
  products=$work/out
else
  [ -n "$cert" ] || echo "== not signing (no --sign CERT.pfx given)"
  if [ "$verify" -eq 1 ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/orv-release.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    echo "== first build: $root, built in $work/first"
    build_release "$root" "$work/first"
    package "$work/first/stage" "$SOURCE_DATE_EPOCH" "$work/first/out"
    echo "== second build, later, from a copy of the tree in another folder: $work/second/orv-tree"
    copy_tree "$work/second/orv-tree"
    build_release "$work/second/orv-tree" "$work/second/build-of-the-copy"
    package "$work/second/build-of-the-copy/stage" "$SOURCE_DATE_EPOCH" "$work/second/out"
    echo "== comparing the two builds"
    if ! same_files "$work/first/stage" "$work/second/build-of-the-copy/stage" ||
       ! same_files "$work/first/out" "$work/second/out"; then
      trap - EXIT
      die "the two builds differ; both are kept in $work"
    fi
    echo "   identical: $(cd "$work/first/stage" && find . -type f | wc -l) files and both archives"
    build=$work/first
  else
    build=$ORV_BUILD_DIR/release
    echo "== building the release in $build (commit $commit)"
    build_release "$root" "$build"
  fi
  if [ -n "$cert" ]; then
    echo "== signing with $cert"
    sign_release "$build/stage/$name"
    signed_by=$signer
  fi
  rm -rf "$build/out"
  package "$build/stage" "$SOURCE_DATE_EPOCH" "$build/out"
  products=$build/out
fi

mkdir -p "$out"
mapfile -t archives < <(cd "$products" && ls -- *.zip | sort)
for file in "${archives[@]}"; do cp "$products/$file" "$out/"; done
(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
echo "== wrote into $out"
for file in "${archives[@]}" SHA256SUMS; do
  printf '   %-44s %10s bytes\n' "$file" "$(stat -c %s "$out/$file")"
done
echo "   $name.zip holds:"
unzip -Z1 "$out/$name.zip" | sed 's/^/     /'
if [ -n "$signed_by" ]; then
  echo "   executables signed by $signed_by (Authenticode, SHA-256), each signature verified"
else
  echo "   executables not signed"
fi
echo "== SHA256SUMS inside $name.zip"
unzip -p "$out/$name.zip" "$name/SHA256SUMS" | sed 's/^/   /'
echo "== $out/SHA256SUMS"
sed 's/^/   /' "$out/SHA256SUMS"
echo "== done in $(($(date +%s) - started)) s"
