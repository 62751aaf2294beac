#!/usr/bin/env bash
# The Windows zip as a user gets it: packed by CPack from the Windows build,
# its exact contents, then unpacked into C:\Apps of a prefix of its own,
# with the recorder associated with ".bas", and run once.
#
#   windows-zip.sh STATE BUILD_DIR VERSION CPACK RECORDER_EXE TEMPLATE OUT_DIR
#
# TEMPLATE is the project's own template file, which the zip must carry.
# Exit status 0 passed, 1 failed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/wine-lib.sh
. "$here/wine-lib.sh"
# shellcheck source=tests/wine/case-lib.sh
. "$here/case-lib.sh"

state=$1 build=$2 version=$3 cpack=$4 recorder=$5 template=$6 out=$7
# shellcheck source=/dev/null # the state file of the test run
. "$state"
run=$ZKNEW_WINE_RUN
trap 'exit 143' TERM INT HUP

work=$out/work
rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
at_exit 'rm -rf "$work"'

timeout 240 "$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work/package" \
  >"$out/cpack.log" 2>&1 || fail "cpack failed: $(cat "$out/cpack.log")"
archive=$work/package/zknew-$version-windows-x86.zip
[ -f "$archive" ] || fail "no $(basename "$archive"); cpack made: $(ls "$work/package")"

# Every entry, folders included: a folder entry may only be one of the
# folders that hold the three files.
entries=$(unzip -Z1 "$archive" | LC_ALL=C sort) || fail "unzip cannot list $archive"
files=$(grep -v '/$' <<<"$entries")
folders=$(grep '/$' <<<"$entries")
expected_files=$(printf '%s\n' zknew/README.txt zknew/files/zktinytemplate.bas zknew/zknew.exe |
  LC_ALL=C sort)
[ "$files" = "$expected_files" ] ||
  fail "the zip holds the files"$'\n'"$files"$'\n'"expected"$'\n'"$expected_files"
[ -z "$(grep -vxF -e zknew/ -e zknew/files/ <<<"$folders")" ] ||
  fail "the zip holds the folders"$'\n'"$folders"

# Line ends are CR LF and nothing else: no LF without its CR, no CR alone.
unzip -p "$archive" zknew/README.txt >"$work/README.txt" || fail "cannot read README.txt"
python3 - "$work/README.txt" <<'CHECK' || fail "README.txt has line ends other than CR LF"
import sys
text = open(sys.argv[1], 'rb').read()
rest = text.replace(b'\r\n', b'')
sys.exit(0 if text.endswith(b'\r\n') and b'\r' not in rest and b'\n' not in rest else 1)
CHECK

prefix=$run/cases/windows_zip
at_exit 'case_prefix_remove "$prefix" "$run"'
case_prefix_start windows_zip "$run" || fail "the prefix did not start"
associate_recorder "$recorder"
apps=$prefix/drive_c/Apps
mkdir -p "$apps" && unzip -q "$archive" -d "$apps" || fail "cannot unpack into $apps"
folder=$apps/zknew
expect_template_copy "$folder/files/zktinytemplate.bas"

before=$(tree_snapshot "$folder")
run_zknew "$folder"
expect_status 0 $? "the unpacked zknew.exe"
expect_changes "$folder" "$before" +tempfiles +tempfiles/zknewapp1.bas +files/counter.txt
expect_template_copy "$folder/tempfiles/zknewapp1.bas"
expect_bytes "$folder/files/counter.txt" "20 31 0d 0a"
expect_recorder_started 'C:\Apps\zknew\tempfiles\zknewapp1.bas'
echo "PASS: $(basename "$archive") ($(stat -c %s "$archive") bytes) unpacked and run"
