#!/usr/bin/env bash
# End-to-end cases of zknew.exe under Wine in which a run could cost the
# user a file or the stored count, one per call:
#
#   nothing-lost.sh CASE STATE ZKNEW_EXE TOOLS OUT_DIR   (see run_wine_case)
#
# Each case runs in a prefix of its own (copied from the run's base, see
# wine-prefix) with the recorder associated with ".bas", and a program
# folder C:\Test\Programs.  Around the runs the whole tree of C:\Test is
# compared: exactly the expected entries may differ.  With the association
# a run whose new file is there ends with exit status 0.
# shellcheck source=tests/wine/case-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"

# start_case COUNTER: this case's prefix, and the program folder
# C:\Test\Programs with the counter bytes of the printf format COUNTER and
# a scratch folder.  Sets $prefix, $test (C:\Test), $dir and $win.
start_case() {
  start_case_prefix
  rm -rf "$test" && mkdir -p "$test" || fail "cannot make $test"
  make_program_folder "$test/Programs" "$1"
  mkdir "$dir/tempfiles" || fail "cannot make the scratch folder"
}

# A counter that cannot be written gives every run the same number.  The
# first run makes that new file, the user writes a program in it, and the
# next run keeps it as it is and opens it again.
case_edited_file_kept_with_read_only_counter() {
  start_case ' 41\r\n'
  make_counter_read_only
  local before edit
  before=$(tree_snapshot "$test")
  run_zknew 0 "$dir"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  printf '20 PRINT "MY PROGRAM"\r\n' >>"$dir/tempfiles/zknewapp42.bas"
  edit=$(hex <"$dir/tempfiles/zknewapp42.bas")
  run_zknew 0 "$dir"
  expect_bytes "$dir/tempfiles/zknewapp42.bas" "$edit"
  expect_bytes "$counter" "20 34 31 0d 0a"
  expect_changes "$test" "$before" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas" "$win\\tempfiles\\zknewapp42.bas"
}

# held_counter_run BRIEFLY: the user's zknewapp1.bas from long ago lies in
# the scratch folder, the counter holds 41, and another Windows program
# holds the counter file (share mode 0) when the run starts.  The run tries
# the file again every 50 ms for 2 s.  When BRIEFLY is "yes" the holder
# lets go about 300 ms after the run first tried it; otherwise it holds the
# file until the run has ended.  The run goes with Wine's trace of file
# opens, which counts its tries; the time it took is printed, under a time
# limit far beyond the 2 s.  Sets $before (the tree of C:\Test before the
# run) and $first (zknewapp1.bas's bytes).
held_counter_run() {
  start_case ' 41\r\n'
  printf '10 PRINT "MY FIRST"\r\n' >"$dir/tempfiles/zknewapp1.bas"
  first=$(hex <"$dir/tempfiles/zknewapp1.bas")
  hold_counter
  before=$(tree_snapshot "$test")
  local start runner seconds opens trace=$out/held-run.log
  rm -f "$trace"
  start=$EPOCHREALTIME
  ZKNEW_WINE_DEBUG=trace+file run_log=$trace start_job run_zknew 0 "$dir"
  runner=$!
  if [[ $1 == yes ]]; then
    await_job "$runner" "the run" '[[ -f $trace ]] && (($(counter_opens "$trace") > 0))' 30 \
      "the run did not try the counter file"
    sleep 0.3
    release_counter
    expect_job 0 "the run" "$runner"
  else
    expect_job 0 "the run" "$runner"
    release_counter
  fi
  seconds=$(seconds_since "$start")
  opens=$(counter_opens "$trace")
  ((opens > 1)) || fail "the run opened the held counter file for reading $opens times"
  echo "counter held$([[ $1 == yes ]] && echo " briefly" || echo " throughout"): the run ended with 0 after $seconds s (traced), $opens tries of the counter file"
}

# Held for a moment, the counter file is waited for: the run takes the next
# number and makes its new file, and zknewapp1.bas stays as it was.
case_held_counter_waited_for() {
  held_counter_run yes
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  expect_changes "$test" "$before" "~Programs/files/counter.txt" \
    "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
}

# Held throughout, the counter file cannot be read: the run is number 1,
# and the user's zknewapp1.bas is kept and opened, the count left as it
# was.  Released, the counter goes on from where it stood.
case_held_counter_keeps_earlier_file() {
  held_counter_run no
  expect_changes "$test" "$before"
  expect_bytes "$dir/tempfiles/zknewapp1.bas" "$first"
  expect_bytes "$dir/files/counter.txt" "20 34 31 0d 0a"
  run_zknew 0 "$dir"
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
  run_zknew 0 "$dir"
  expect_bytes "$test/Elsewhere/counter.txt" "20 34 32 0d 0a"
  [[ -L $dir/files/counter.txt ]] || fail "the link is no longer a link"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  expect_changes "$test" "$before" "~Elsewhere/counter.txt" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
}

# A template the user made read-only (host mode 0444, the read-only
# attribute) gives a new file its owner can write and save, since the
# copy's read-only attribute is cleared; the template stays read-only and
# as it was.
case_read_only_template_gives_writable_file() {
  start_case ' 41\r\n'
  chmod 444 "$dir/files/zktinytemplate.bas"
  local before mode
  before=$(tree_snapshot "$test")
  run_zknew 0 "$dir"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  mode=$(stat -c %a "$dir/tempfiles/zknewapp42.bas")
  (((8#$mode & 8#200) != 0)) || fail "the new file's host mode is $mode: its owner cannot write it"
  expect_changes "$test" "$before" "~Programs/files/counter.txt" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
  echo "template host mode $(stat -c %a "$dir/files/zktinytemplate.bas"), umask $(umask): new file $mode"
}

# attributes PATH: the attribute letters Windows's attrib shows for the
# Windows path PATH ("A", "AS  HR").
attributes() {
  local line
  line=$(in_prefix "$prefix" timeout 30 wine attrib "$1" | tr -d '\r') ||
    fail "attrib failed on $1"
  [[ $line == *"$1" ]] || fail "attrib says: $line"
  line=${line%"$1"}
  echo "${line// /}"
}

# A template that the user hid with its folder, "with its subfolders and
# files" (hidden, system, read-only), or hid and made a system file, and
# that was last written in 2001, gives a new file the user can see and
# save, dated at the run: the copy's hidden, system and read-only
# attributes are taken away and its date is the run's.  The template keeps
# its attributes and its date.  Rows: the template's attributes as attrib
# shows them, and the attrib calls that give them.  The second row is for
# a user who is not root, whose copy of a read-only file Wine gives no
# hidden or system mark.
case_hidden_template_gives_visible_dated_file() {
  local row shown flags
  for row in "ASHR|+h +s +r" "ASH|+h +s"; do
    IFS='|' read -r shown flags <<<"$row"
    start_case ' 41\r\n'
    local template_win=$win\\files\\zktinytemplate.bas new_win=$win\\tempfiles\\zknewapp42.bas
    touch -d '2001-05-01 12:00:00 UTC' "$dir/files/zktinytemplate.bas"
    local flag
    # Wine's attrib sets one attribute a call.
    for flag in $flags; do
      in_prefix "$prefix" timeout 30 wine attrib "$flag" "$template_win" >/dev/null ||
        fail "attrib $flag failed"
    done
    [[ $(attributes "$template_win") == "$shown" ]] ||
      fail "the template's attributes are $(attributes "$template_win"), not $shown"
    local before start end written
    before=$(tree_snapshot "$test")
    start=$(date +%s)
    run_zknew 0 "$dir"
    end=$(date +%s)
    expect_template_copy "$dir/tempfiles/zknewapp42.bas"
    [[ $(attributes "$new_win") == A ]] ||
      fail "the new file's attributes are $(attributes "$new_win"), not A"
    [[ $(attributes "$template_win") == "$shown" ]] ||
      fail "the template's attributes became $(attributes "$template_win")"
    written=$(stat -c %Y "$dir/tempfiles/zknewapp42.bas")
    ((written >= start - 1 && written <= end + 1)) ||
      fail "the new file is dated $(date -u -d "@$written"), not at the run ($(date -u -d "@$start"))"
    [[ $(stat -c %Y "$dir/files/zktinytemplate.bas") == "$(date -d '2001-05-01 12:00:00 UTC' +%s)" ]] ||
      fail "the template's date changed"
    (((8#$(stat -c %a "$dir/tempfiles/zknewapp42.bas") & 8#200) != 0)) ||
      fail "the new file's owner cannot write it"
    expect_changes "$test" "$before" "~Programs/files/counter.txt" "+Programs/tempfiles/zknewapp42.bas"
    expect_recorder_started "$new_win"
    echo "template: attrib $(attributes "$template_win"), last written $(date -u -r "$dir/files/zktinytemplate.bas" '+%F %T UTC');" \
      "new file: attrib $(attributes "$new_win"), last written $(date -u -r "$dir/tempfiles/zknewapp42.bas" '+%F %T UTC') (the run: $(date -u -d "@$start" '+%F %T UTC'))"
  done
}

# What is at the new file's name and is no file stays as it is: a FIFO, a
# socket, a folder, a link to nothing.  The run has no new file, so it
# ends with 1; the counter advances, and the shell is still asked to open
# the name.  A link to a file is the file: the run ends with 0, and the
# associated program gets the name.
case_new_file_name_not_a_file() {
  start_case ' 41\r\n'
  local name=$dir/tempfiles/zknewapp42.bas kind before status
  for kind in fifo socket folder dangling-link file-link; do
    rm -rf "$name" "$test/elsewhere"
    case $kind in
      fifo) mkfifo "$name" ;;
      socket) make_socket "$name" ;;
      folder) mkdir "$name" ;;
      dangling-link) ln -s ../../elsewhere/none.bas "$name" ;;
      file-link)
        mkdir "$test/elsewhere" && printf '10 REM ELSEWHERE\r\n' >"$test/elsewhere/mine.bas" &&
          ln -s ../../elsewhere/mine.bas "$name"
        ;;
    esac
    printf ' 41\r\n' >"$dir/files/counter.txt"
    before=$(tree_snapshot "$test")
    status=1
    [[ $kind != file-link ]] || status=0
    run_zknew $status "$dir"
    expect_changes "$test" "$before" "~Programs/files/counter.txt"
    expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
    echo "$kind at the new file's name: status $status, left as it was"
  done
  # Wine's shell finds no file to open in the others.
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
}

# small_disk BYTES FOLDER: a disk of BYTES bytes (a tmpfs) at the Unix
# folder FOLDER, in the case's own namespace; outside it FOLDER stays as it
# was.
small_disk() {
  in_namespace mount -t tmpfs -o "size=$1" zknew-small-disk "$2" ||
    fail "cannot mount a disk of $1 bytes at $2"
  [[ $(stat -f -c %T "$view$2") == tmpfs ]] || fail "no disk of its own at $2"
}

# sizes FOLDER: the files below FOLDER with their sizes, on one line.
sizes() {
  local listing
  listing=$(cd "$1" && find . -type f -printf '%P %s bytes, ' | LC_ALL=C sort)
  echo "${listing%, }"
}

# A copy onto a full disk makes its file and then fails for want of space
# (112): the run removes the empty file it made and ends with 1, for there
# is no new file.  The counter advances, and the shell is still asked to
# open the name, where it finds nothing.
case_full_disk_leaves_no_empty_file() {
  own_mount_namespace
  start_case ' 41\r\n'
  small_disk 65536 "$dir/tempfiles"
  head -c 65536 /dev/zero >"$view$dir/tempfiles/filler" || fail "cannot fill the disk"
  [[ $(stat -f -c %a "$view$dir/tempfiles") == 0 ]] || fail "the disk is not full"
  local before
  before=$(tree_snapshot "$view$test")
  run_zknew 1 "$dir"
  expect_changes "$view$test" "$before" "~Programs/files/counter.txt"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_recorder_started
  echo "a full disk of 64 KiB at tempfiles: status 1; tempfiles holds $(sizes "$view$dir/tempfiles")"
}

# A template larger than the disk is cut where the disk ends: the run
# removes the cut file and ends with 1.
case_larger_template_leaves_no_cut_file() {
  own_mount_namespace
  start_case ' 41\r\n'
  awk 'BEGIN { for (i = 1; i <= 7000; i++) printf "%d REM LINE %d OF A LONG PROGRAM\r\n", 10 * i, i }' \
    >"$dir/files/zktinytemplate.bas" || fail "cannot write the long template"
  small_disk 65536 "$dir/tempfiles"
  local before size
  size=$(stat -c %s "$dir/files/zktinytemplate.bas")
  ((size > 4 * 65536)) || fail "the template is only $size bytes"
  before=$(tree_snapshot "$view$test")
  run_zknew 1 "$dir"
  expect_changes "$view$test" "$before" "~Programs/files/counter.txt"
  expect_names "$view$dir/tempfiles"
  expect_recorder_started
  echo "a template of $size bytes, a disk of 64 KiB at tempfiles: status 1; tempfiles holds nothing"
}

# A file the user has at the new file's name stays when the copy fails on
# the template before it looks at the name: a template that is missing, or
# that another program holds with share mode 0.  The file is kept as it is
# and opened, and the run ends with 0.
case_user_file_kept_when_template_fails() {
  start_case ' 41\r\n'
  printf '10 PRINT "MINE, 42"\r\n' >"$dir/tempfiles/zknewapp42.bas"
  printf '10 PRINT "MINE, 43"\r\n' >"$dir/tempfiles/zknewapp43.bas"
  local mine42 mine43 before
  mine42=$(hex <"$dir/tempfiles/zknewapp42.bas")
  mine43=$(hex <"$dir/tempfiles/zknewapp43.bas")
  mv "$dir/files/zktinytemplate.bas" "$test/template.bas" || fail "cannot move the template"
  before=$(tree_snapshot "$test")
  run_zknew 0 "$dir"
  expect_changes "$test" "$before" "~Programs/files/counter.txt"
  expect_bytes "$dir/tempfiles/zknewapp42.bas" "$mine42"
  mv "$test/template.bas" "$dir/files/zktinytemplate.bas" || fail "cannot put the template back"
  hold_file "$win\\files\\zktinytemplate.bas"
  before=$(tree_snapshot "$test")
  run_zknew 0 "$dir"
  release_file
  expect_changes "$test" "$before" "~Programs/files/counter.txt"
  expect_bytes "$dir/tempfiles/zknewapp43.bas" "$mine43"
  expect_bytes "$dir/files/counter.txt" "20 34 33 0d 0a"
  expect_template_copy "$dir/files/zktinytemplate.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas" "$win\\tempfiles\\zknewapp43.bas"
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
  run_zknew 0 "$dir"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  expect_changes "$test" "$before" "~Programs/files/counter.txt" "+Programs/tempfiles/zknewapp42.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp42.bas"
}

run_wine_case "$@"
