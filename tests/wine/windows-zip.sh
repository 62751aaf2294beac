#!/usr/bin/env bash
# The Windows zip as a user gets it: packed by packaging/pack from the
# Windows build, its exact contents, then unpacked into C:\Apps of a prefix
# of its own, with the recorder associated with ".bas", and run once.
#
#   windows-zip.sh CASE STATE ZKNEW_EXE TOOLS OUT_DIR BUILD_DIR VERSION PACK TEMPLATE
#
# (see run_wine_case).  BUILD_DIR is the build of the program the zip
# packs, PACK packaging/pack, TEMPLATE the project's own template file,
# which the zip must carry.
# shellcheck source=tests/wine/case-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"

case_windows_zip_unpacked_and_run() {
  local build=${case_args[0]} version=${case_args[1]} pack=${case_args[2]}
  local template=${case_args[3]}
  work=$out/work  # global: the exit command reads it
  rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
  at_exit 'rm -rf "$work"'

  timeout 240 sh "$pack" "$work/package" "$build" >"$out/pack.log" 2>&1 ||
    fail "packaging/pack failed: $(cat "$out/pack.log")"
  local archive=$work/package/zknew-$version-windows-x86.zip
  [[ -f $archive ]] || fail "no $(basename "$archive"); packaging/pack made: $(ls "$work/package")"

  # Every entry, folders included: a folder entry may only be one of the
  # folders that hold the three files.
  local entries files folders expected_files
  entries=$(unzip -Z1 "$archive" | LC_ALL=C sort) || fail "unzip cannot list $archive"
  files=$(grep -v '/$' <<<"$entries") || files=""
  folders=$(grep '/$' <<<"$entries") || folders=""
  expected_files=$(printf '%s\n' zknew/LICENSE.txt zknew/README.txt zknew/files/zktinytemplate.bas \
    zknew/zknew.exe |
    LC_ALL=C sort)
  [[ $files == "$expected_files" ]] ||
    fail "the zip holds the files"$'\n'"$files"$'\n'"expected"$'\n'"$expected_files"
  [[ -z $(grep -vxF -e zknew/ -e zknew/files/ <<<"$folders") ]] ||
    fail "the zip holds the folders"$'\n'"$folders"

  # Line ends are CR LF and nothing else: no LF without its CR, no CR alone;
  # the licence is the project's, in those line ends.
  local text
  for text in README.txt LICENSE.txt; do
    unzip -p "$archive" "zknew/$text" >"$work/$text" || fail "cannot read $text"
    python3 - "$work/$text" <<'CHECK' || fail "$text has line ends other than CR LF"
import sys
text = open(sys.argv[1], 'rb').read()
rest = text.replace(b'\r\n', b'')
sys.exit(0 if text.endswith(b'\r\n') and b'\r' not in rest and b'\n' not in rest else 1)
CHECK
  done
  cmp -s <(tr -d '\r' <"$work/LICENSE.txt") "$(dirname "$pack")/../LICENSE" ||
    fail "LICENSE.txt is not the project's LICENSE"
  # Its first lines name the version and the commit the source is, as the
  # Linux programs' --version does (the Windows program prints nothing).
  source_identity "$(dirname "$pack")/.."
  local heading
  heading=$(head -n2 "$work/README.txt" | tr -d '\r')
  [[ $heading == "zknew $version ($source_version_note)"$'\n'"Built from the commit $source_commit of" ]] ||
    fail "README.txt begins otherwise than with the version and the commit $source_commit:"$'\n'"$heading"

  # A prefix of its own, the recorder associated: the run ends with 0.
  start_case_prefix
  local apps=$prefix/drive_c/Apps
  mkdir -p "$apps" && unzip -q "$archive" -d "$apps" || fail "cannot unpack into $apps"
  local folder=$apps/zknew before
  expect_template_copy "$folder/files/zktinytemplate.bas"

  before=$(tree_snapshot "$folder")
  run_zknew 0 "$folder"
  expect_changes "$folder" "$before" +tempfiles +tempfiles/zknewapp1.bas +files/counter.txt
  expect_template_copy "$folder/tempfiles/zknewapp1.bas"
  expect_bytes "$folder/files/counter.txt" "20 31 0d 0a"
  expect_recorder_started 'C:\Apps\zknew\tempfiles\zknewapp1.bas'
  echo "$(basename "$archive") ($(stat -c %s "$archive") bytes) unpacked and run"
}

run_wine_case "$@"
