#!/usr/bin/env bash
# THIRD-PARTY-NOTICES.txt of an unpacked release against what its executables
# hold: every library this check can see linked into an executable (by the
# symbols only it defines, or by the source folder of its compilation units,
# both read from the executable's debug file) has its entry, which names that
# executable, the Debian package the toolchain links the library from, with
# its version, and carries the library's terms word for word as the package's
# copyright record words them. Code from any other source folder is a library
# this check does not know: it fails, to be taught. The notices file is listed
# in SHA256SUMS.
#   tests/release/notices_check.sh RELEASE_DIR DEBUG_DIR
# Run by tests/release/release_test.sh; exits 1 when a check fails.
set -euo pipefail
[ $# -eq 2 ] || { sed -n 's/^#   //p' "$0" >&2 && exit 2; }
release=$1 debug=$2
export LC_ALL=C
compiler=x86_64-w64-mingw32-g++-posix
notices=$release/THIRD-PARTY-NOTICES.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
fail() {
  echo "   FAILED: $*"
  failed=$((failed + 1))
}

# library | symbols only it defines | source folder of its units | the file
# the toolchain links it from | licences whose text its entry holds as the
# record has it | words its entry says
libraries=(
  "winpthreads|pthread_create pthread_mutex_lock|mingw-w64-libraries/winpthreads/|libpthread.a|expat BSD-3-clause-Lockless|"
  "MinGW-w64 runtime|mainCRTStartup _pei386_runtime_relocator|mingw-w64-crt/|libmingw32.a|ZPL-2.1|"
  "libgcc|_Unwind_Resume ___chkstk_ms __emutls_get_address||libgcc.a||GCC Runtime Library Exception"
  "libstdc++|__cxa_throw __cxa_begin_catch||libstdc++.a||GCC Runtime Library Exception"
)
# Our own units: the release maps the tree and the build folder there.
own_units='^/orv/(src|build)/'

if [ ! -f "$notices" ]; then
  fail "no THIRD-PARTY-NOTICES.txt in $release"
  : >"$scratch/none.txt"
  notices=$scratch/none.txt
fi
grep -qE '^[0-9a-f]{64}  THIRD-PARTY-NOTICES\.txt$' "$release/SHA256SUMS" ||
  fail "SHA256SUMS does not list THIRD-PARTY-NOTICES.txt"

# The entry of one library: from its "Library:" line to the next one.
entry_of() {
  awk -v want="$1" '/^Library:/ { name = $0; sub(/^Library: +/, "", name); on = (name == want) } on' "$notices"
}
# The text of a licence in a copyright record: from its "License:" line to the
# end of the first paragraph that gives the text (not only the name).
licence_text() {
  awk -v want="License: $1" 'BEGIN { RS = "" } {
    n = split($0, line, "\n"); text = ""; on = 0
    for (i = 1; i <= n; i++) { if (line[i] == want) on = 1; if (on) text = text line[i] "\n" }
    if (on && text ~ /\n[ \t]/) { printf "%s", text; exit }
  }' "$2"
}

seen=""
for exe in "$release"/*.exe; do
  base=$(basename "$exe" .exe)
  symbols=$scratch/$base.symbols units=$scratch/$base.units
  x86_64-w64-mingw32-nm --defined-only "$debug/$base.debug" | awk '{ print $NF }' | sort -u >"$symbols"
  x86_64-w64-mingw32-objdump --dwarf=info --dwarf-depth=1 "$debug/$base.debug" |
    sed -n 's/.*DW_AT_name[^:]*: //p' | sed 's/^(indirect[^)]*): //; s|^\./||' | sort -u >"$units"
  [ -s "$units" ] || fail "$base.debug names no compilation unit: nothing to check against"
  accounted=$own_units
  for row in "${libraries[@]}"; do
    IFS='|' read -r library names folder _ <<<"$row"
    [ -z "$folder" ] || accounted="$accounted|^$folder"
    linked=""
    for symbol in $names; do
      ! grep -qxF -- "$symbol" "$symbols" || linked="symbol $symbol"
    done
    [ -z "$folder" ] || ! grep -q "^$folder" "$units" || linked="units from $folder"
    [ -n "$linked" ] || continue
    case " $seen " in *" $library "*) ;; *) seen="$seen $library" ;; esac
    entry_of "$library" >"$scratch/entry.txt"
    if [ ! -s "$scratch/entry.txt" ]; then
      fail "$base.exe links $library ($linked); THIRD-PARTY-NOTICES.txt has no entry for it"
      continue
    fi
    sed -n 's/^Linked into: *//p' "$scratch/entry.txt" | sed 's/, /\n/g' | grep -qxF "$base.exe" ||
      fail "the entry of $library does not say it is linked into $base.exe"
  done
  unknown=$(grep -vE "$accounted" "$units" | head -n 3 || true)
  [ -z "$unknown" ] || fail "$base.exe holds code no library of this check accounts for:"$'\n'"$unknown"
done

# What each linked library's entry says, once per library.
for row in "${libraries[@]}"; do
  IFS='|' read -r library _ _ file licences words <<<"$row"
  case " $seen " in *" $library "*) ;; *) continue ;; esac
  entry_of "$library" >"$scratch/entry.txt"
  [ -s "$scratch/entry.txt" ] || continue
  path=$(realpath "$("$compiler" -print-file-name="$file")")
  package=$(dpkg-query -S "$path" | sed -n '1s/:.*//p')
  version=$(dpkg-query -W -f='${Version}' "$package")
  grep -qxF "Package:     $package $version (Debian)" "$scratch/entry.txt" ||
    fail "the entry of $library does not name its package, $package $version"
  [ -z "$words" ] || grep -qF -- "$words" "$scratch/entry.txt" ||
    fail "the entry of $library does not say: $words"
  for licence in $licences; do
    licence_text "$licence" "/usr/share/doc/$package/copyright" >"$scratch/licence.txt"
    if [ ! -s "$scratch/licence.txt" ]; then
      fail "/usr/share/doc/$package/copyright gives no text for $licence"
    elif ! python3 -c 'import sys; sys.exit(open(sys.argv[1]).read() not in open(sys.argv[2]).read())' \
      "$scratch/licence.txt" "$scratch/entry.txt"; then
      fail "the entry of $library lacks the text of $licence as its record has it"
    fi
  done
done

[ "$failed" -eq 0 ]
