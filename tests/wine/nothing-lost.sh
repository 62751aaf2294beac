#!/usr/bin/env bash
# End-to-end cases of zknew.exe under Wine in which a run could cost the
# user a file or the stored count, one per call:
#
#   nothing-lost.sh CASE STATE ZKNEW_EXE RECORDER_EXE HOLDER_EXE OUT_DIR
#
# Each case runs in a prefix of its own (copied from the run's base, see
# wine-prefix) with the recorder associated with ".bas", and a program
# folder C:\Test\Programs.  Around the runs the whole tree of C:\Test is
# compared: exactly the expected entries may differ.  Exit status 0 passed,
# 1 failed, 77 skipped.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/wine-lib.sh
. "$here/wine-lib.sh"
# shellcheck source=tests/wine/case-lib.sh
. "$here/case-lib.sh"

case_name=$1 state=$2 zknew=$3 recorder=$4 holder=$5 out=$6
template="$(dirname "$zknew")/files/zktinytemplate.bas"
# shellcheck source=/dev/null # the state file of the test run
. "$state"
run=$ZKNEW_WINE_RUN
mkdir -p "$out"
trap 'exit 143' TERM INT HUP

# Starts this case's prefix with the recorder associated with ".bas" and
# lays out the program folder with the counter bytes of the printf format
# $1.  Sets $prefix, $test (C:\Test), $dir (the program folder) and $win
# (its Windows path).
start_case() {
  start_case_prefix
  dir=$test/Programs
  rm -rf "$test" && mkdir -p "$test" || fail "cannot make $test"
  lay_program_folder "$dir" "$1"
  mkdir "$dir/tempfiles" || fail "cannot make the scratch folder"
  win=$(windows_path "$prefix" "$dir")
}

# A counter that cannot be written gives every run the same number.  The
# first run makes that new file, the user writes a program in it, and the
# next run keeps it as it is and opens it again.  As root only an immutable
# file refuses Wine's write open.
case_edited_file_kept_with_read_only_counter() {
  start_case ' 41\r\n'
  counter=$dir/files/counter.txt  # global: the exit command reads it
  if [ "$(id -u)" = 0 ]; then
    chattr +i "$counter" 2>/dev/null ||
      skip "chattr +i is not supported on the file system of $counter"
    at_exit 'chattr -i "$counter"'
  else
    chmod 444 "$counter"
  fi
  local before edit
  before=$(tree_snapshot "$test")
  run_zknew "$dir"
  expect_status 0 $? "the first run"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  printf '20 PRINT "MY PROGRAM"\r\n' >>"$dir/tempfiles/zknewapp42.bas"
  edit=$(hex <"$dir/tempfiles/zknewapp42.bas")
  run_zknew "$dir"
  expect_status 0 $? "the second run"
  expect_bytes "$dir/tempfiles/zknewapp42.bas" "$edit"
  expect_bytes "$counter" "20 34 31 0d 0a"
  expect_changes "$test" "$before" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas" "$win\\tempfiles\\zknewapp42.bas"
}

# A counter held by another program cannot be read: the run is number 1,
# and the user's zknewapp1.bas from long ago is kept and opened, the count
# left as it was.  Released, the counter goes on from where it stood.
case_held_counter_keeps_earlier_file() {
  start_case ' 41\r\n'
  printf '10 PRINT "MY FIRST"\r\n' >"$dir/tempfiles/zknewapp1.bas"
  local first
  first=$(hex <"$dir/tempfiles/zknewapp1.bas")
  hold_counter "$win"
  local before
  before=$(tree_snapshot "$test")
  run_zknew "$dir"
  expect_status 0 $? "the run while the counter file is held"
  expect_changes "$test" "$before"
  expect_bytes "$dir/tempfiles/zknewapp1.bas" "$first"
  expect_bytes "$dir/files/counter.txt" "20 34 31 0d 0a"
  release_counter
  run_zknew "$dir"
  expect_status 0 $? "the run after the release"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  expect_changes "$test" "$before" "~Programs/files/counter.txt" \
    "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp1.bas" "$win\\tempfiles\\zknewapp42.bas"
}

# A counter file that is a symbolic link is read and rewritten through it,
# as Windows follows a link; the link stays a link.
case_linked_counter_advances() {
  start_case ''
  rm "$dir/files/counter.txt"
  mkdir "$test/Elsewhere" || fail "cannot make the link's folder"
  printf ' 41\r\n' >"$test/Elsewhere/counter.txt"
  ln -s ../../Elsewhere/counter.txt "$dir/files/counter.txt" || fail "cannot link"
  local before
  before=$(tree_snapshot "$test")
  run_zknew "$dir"
  expect_status 0 $? "the run"
  expect_bytes "$test/Elsewhere/counter.txt" "20 34 32 0d 0a"
  [ -L "$dir/files/counter.txt" ] || fail "the link is no longer a link"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  expect_changes "$test" "$before" "~Elsewhere/counter.txt" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
}

# A first line longer than a 32-bit process can hold (2 GiB and more) is
# read a piece at a time like any other: its count goes on.  The line is
# "41" and NUL bytes, on no disk space.
case_first_line_beyond_address_space() {
  start_case '41'
  truncate -s 2200M "$dir/files/counter.txt" || fail "cannot make the long line"
  local before
  before=$(tree_snapshot "$test")
  # Seventeen million pieces of 128 bytes take Wine about a minute.
  run_seconds=200
  run_zknew "$dir"
  expect_status 0 $? "the run"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  expect_changes "$test" "$before" "~Programs/files/counter.txt" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
}

"case_$case_name"
echo "PASS: $case_name"
