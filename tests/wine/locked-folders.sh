#!/usr/bin/env bash
# End-to-end cases of zknew.exe under Wine in a program folder its user
# cannot write, one per call:
#
#   locked-folders.sh CASE STATE ZKNEW_EXE TOOLS OUT_DIR  (see run_wine_case)
#
# The program folder is C:\Lab of a prefix of the case's own, mounted
# read-only over itself in a user and a mount namespace of the case's own:
# a lab's read-only share or medium, for root as for any other user.  Every
# Wine process of the case, its server first, runs in that namespace
# (own_mount_namespace), since the server opens the files its programs ask
# for.
# The pupils are APPDATA folders of their own below C:\Pupils.
# shellcheck source=tests/wine/case-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"

# The APPDATA folder of the pupil $1, Unix and Windows.
appdata() { echo "$prefix/drive_c/Pupils/$1/AppData"; }
appdata_win() { echo "C:\\Pupils\\$1\\AppData"; }

# run_as PUPIL STATUS: one run of C:\Lab\zknew.exe with the pupil's APPDATA.
run_as() {
  run_appdata=$(appdata_win "$1")
  run_zknew "$2" "$lab"
  run_appdata=""
}

# A lab's read-only install: each pupil's counter and new files go to
# %APPDATA%\zknew, made as needed, and each pupil numbers on their own; the
# template is the one beside the program, and nothing is written there,
# nor anywhere else.  16 runs of one pupil at once never share a number.
# The program folder holds a counter of a run made before it was locked,
# which no run uses.  Mounted writable again, the next run uses the
# program folder, with the prefix's own APPDATA left alone.
case_read_only_mount() {
  own_mount_namespace
  start_case_prefix
  lab=$prefix/drive_c/Lab
  make_program_folder "$lab" ' 6\r\n'
  local pupil i before_lab before_pupils opened=() changes=()
  for pupil in ann bob cyd; do mkdir -p "$(appdata "$pupil")" || fail "cannot make $pupil's APPDATA"; done
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  in_namespace sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0"' "$lab" ||
    fail "the program folder could not be mounted read-only"
  ! in_namespace touch "$lab/written" 2>/dev/null || fail "the read-only mount takes a new file"
  before_lab=$(tree_snapshot "$lab")
  before_pupils=$(tree_snapshot "$prefix/drive_c/Pupils")

  local -A runs=()
  for pupil in ann ann bob ann bob; do
    runs[$pupil]=$((${runs[$pupil]:-0} + 1))
    run_as "$pupil" 0
    opened+=("$(appdata_win "$pupil")\\zknew\\tempfiles\\zknewapp${runs[$pupil]}.bas")
  done
  expect_recorder_started "${opened[@]}"
  for pupil in ann bob; do
    expect_text "$(appdata "$pupil")/zknew/files/counter.txt" " ${runs[$pupil]}"$'\r\n'
    for ((i = 1; i <= runs[$pupil]; i++)); do
      expect_template_copy "$(appdata "$pupil")/zknew/tempfiles/zknewapp$i.bas"
    done
  done
  echo "ann, ann, bob, ann, bob: ann's counter $(hex <"$(appdata ann)/zknew/files/counter.txt"), bob's $(hex <"$(appdata bob)/zknew/files/counter.txt")"

  local pids=() pid names=()
  for ((i = 0; i < 16; i++)); do
    start_job run_as cyd 0
    pids+=($!)
  done
  for pid in "${pids[@]}"; do expect_job 0 "a run of cyd's 16 at once" "$pid"; done
  for ((i = 1; i <= 16; i++)); do
    names+=("zknewapp$i.bas")
    expect_template_copy "$(appdata cyd)/zknew/tempfiles/zknewapp$i.bas"
  done
  expect_names "$(appdata cyd)/zknew/tempfiles" "${names[@]}"
  expect_text "$(appdata cyd)/zknew/files/counter.txt" " 16"$'\r\n'
  echo "16 runs of cyd at once: zknewapp1.bas to zknewapp16.bas, each once"

  expect_changes "$lab" "$before_lab"
  runs[cyd]=16
  for pupil in ann bob cyd; do
    local data=$pupil/AppData/zknew
    changes+=("+$data" "+$data/files" "+$data/files/counter.txt" "+$data/tempfiles")
    for ((i = 1; i <= runs[$pupil]; i++)); do changes+=("+$data/tempfiles/zknewapp$i.bas"); done
  done
  expect_changes "$prefix/drive_c/Pupils" "$before_pupils" "${changes[@]}"
  echo "the tree of C:\\ the read-only runs left (the Windows folders aside):"
  (cd "$prefix/drive_c" && find Lab Pupils | LC_ALL=C sort | sed 's/^/  /')

  in_namespace umount "$lab" || fail "the read-only mount could not be taken away"
  run_zknew 0 "$lab"
  expect_bytes "$lab/files/counter.txt" 20 37 0d 0a
  expect_template_copy "$lab/tempfiles/zknewapp7.bas"
  local stray
  stray=$(find "$prefix/drive_c/users" -name zknew)
  [[ -z $stray ]] || fail "a run in the writable program folder made $stray"
  kill -0 "$namespace_pid" 2>/dev/null || fail "the namespace ended before the case"
}

# lock_lab: C:\Lab, laid out with a counter of an earlier run, mounted
# read-only over itself in the case's namespace; $before_lab is its
# snapshot.
lock_lab() {
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  in_namespace sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0"' "$lab" ||
    fail "the program folder could not be mounted read-only"
  ! in_namespace touch "$lab/written" 2>/dev/null || fail "the read-only mount takes a new file"
  before_lab=$(tree_snapshot "$lab")
}

# Pupils whose profile path the ANSI code page (1252) cannot hold, "Ł" with
# its best fit "L" and "Ж" with none, each get their own file, opened by
# its exact path; no folder a best fit names (C:\Pupils\Lukasz) is
# touched.  An APPDATA written with "/" is a path like any other.
case_pupils_outside_the_code_page() {
  own_mount_namespace
  start_case_prefix
  lab=$prefix/drive_c/Lab
  make_program_folder "$lab" ' 6\r\n'
  local pupil opened=()
  for pupil in Łukasz Жанна Lukasz ann; do
    mkdir -p "$(appdata "$pupil")" || fail "cannot make $pupil's APPDATA"
  done
  lock_lab
  local before_pupils
  before_pupils=$(tree_snapshot "$prefix/drive_c/Pupils")
  for pupil in Łukasz Жанна; do
    run_as "$pupil" 0
    opened+=("$(appdata_win "$pupil")\\zknew\\tempfiles\\zknewapp1.bas")
  done
  run_appdata=C:/Pupils/ann/AppData
  run_zknew 0 "$lab"
  run_appdata=""
  opened+=('C:\Pupils\ann\AppData\zknew\tempfiles\zknewapp1.bas')
  expect_recorder_started "${opened[@]}"
  local changes=()
  for pupil in Łukasz Жанна ann; do
    local data=$pupil/AppData/zknew
    changes+=("+$data" "+$data/files" "+$data/files/counter.txt" "+$data/tempfiles"
      "+$data/tempfiles/zknewapp1.bas")
    expect_template_copy "$(appdata "$pupil")/zknew/tempfiles/zknewapp1.bas"
  done
  expect_changes "$prefix/drive_c/Pupils" "$before_pupils" "${changes[@]}"
  expect_changes "$lab" "$before_lab"
}

# Probe files a check left behind (its process died, or Wine's server was
# killed while it was open) decide nothing: with every name a run of this
# server's first few hundred processes would try first taken, and the next
# two of each too, a read-only program folder still sends the pupil's run to
# their own data folder, and a writable one still takes the run; no run
# leaves a probe of its own.  Wine's trace of the runs shows that the
# check met taken names and went past them.
case_leftover_probes() {
  own_mount_namespace
  start_case_prefix
  lab=$prefix/drive_c/Lab
  make_program_folder "$lab" ' 6\r\n'
  mkdir -p "$(appdata ann)" || fail "cannot make ann's APPDATA"
  local id suffix names=()
  for ((id = 0; id < 0x800; id += 4)); do
    for suffix in "" -00000001 -00000002; do
      names+=("$lab/$(printf 'zkwritecheck%08x' "$id")$suffix.tmp")
    done
  done
  touch "${names[@]}" || fail "cannot lay out the leftover probes"
  # The names alone: a snapshot of every leftover would take longer than
  # the runs.
  local trace=$out/probes.trace listed
  listed=$(ls -A "$lab" | LC_ALL=C sort)
  ZKNEW_WINE_DEBUG=trace+file run_log=$trace run_zknew 0 "$lab"
  grep -q 'zkwritecheck[0-9a-f]\{8\}-00000003\.tmp' "$trace" ||
    fail "the writable folder's check did not go past the taken names"
  [[ $(ls -A "$lab" | LC_ALL=C sort) == "$(printf '%s\n' "$listed" tempfiles | LC_ALL=C sort)" ]] ||
    fail "the writable folder's run left: $(comm -13 <(echo "$listed") <(ls -A "$lab" | LC_ALL=C sort))"
  expect_bytes "$lab/files/counter.txt" 20 37 0d 0a
  expect_template_copy "$lab/tempfiles/zknewapp7.bas"

  rm -r "$lab/tempfiles"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  in_namespace sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0"' "$lab" ||
    fail "the program folder could not be mounted read-only"
  local before_pupils
  before_pupils=$(tree_snapshot "$prefix/drive_c/Pupils")
  ZKNEW_WINE_DEBUG=trace+file run_log=$trace run_as ann 0
  grep -q 'zkwritecheck[0-9a-f]\{8\}-00000003\.tmp' "$trace" ||
    fail "the read-only folder's check did not go past the taken names"
  [[ $(ls -A "$lab" | LC_ALL=C sort) == "$listed" ]] || fail "the read-only folder changed"
  expect_bytes "$lab/files/counter.txt" 20 37 0d 0a
  expect_changes "$prefix/drive_c/Pupils" "$before_pupils" "+ann/AppData/zknew" \
    "+ann/AppData/zknew/files" "+ann/AppData/zknew/files/counter.txt" \
    "+ann/AppData/zknew/tempfiles" "+ann/AppData/zknew/tempfiles/zknewapp1.bas"
  expect_recorder_started 'C:\Lab\tempfiles\zknewapp7.bas' \
    'C:\Pupils\ann\AppData\zknew\tempfiles\zknewapp1.bas'
  echo "${#names[@]} leftover probes: the writable folder took its run, the read-only one sent ann's to her APPDATA"
}

# zknew.exe --programs asks the shell to open the folder of the pupil's new
# programs, the one their runs use now: beside a writable program the
# program folder's own for each pupil; from a read-only one each pupil's
# own below their APPDATA, made first.  No counter and no new file appear.
case_programs_folder() {
  own_mount_namespace
  start_case_prefix
  associate_folder_recorder
  lab=$prefix/drive_c/Lab
  make_program_folder "$lab" ' 6\r\n'
  local pupil before_pupils before
  for pupil in ann bob; do mkdir -p "$(appdata "$pupil")" || fail "cannot make $pupil's APPDATA"; done
  run_arguments=(--programs)
  before=$(tree_snapshot "$lab")
  run_as ann 0
  run_as bob 0
  expect_changes "$lab" "$before" "+tempfiles"
  lock_lab
  before_pupils=$(tree_snapshot "$prefix/drive_c/Pupils")
  run_as ann 0
  run_as bob 0
  expect_recorder_started 'C:\Lab\tempfiles' 'C:\Lab\tempfiles' \
    'C:\Pupils\ann\AppData\zknew\tempfiles' 'C:\Pupils\bob\AppData\zknew\tempfiles'
  expect_changes "$lab" "$before_lab"
  expect_changes "$prefix/drive_c/Pupils" "$before_pupils" \
    "+ann/AppData/zknew" "+ann/AppData/zknew/files" "+ann/AppData/zknew/tempfiles" \
    "+bob/AppData/zknew" "+bob/AppData/zknew/files" "+bob/AppData/zknew/tempfiles"
}

run_wine_case "$@"
