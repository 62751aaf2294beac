# shellcheck shell=bash
# shellcheck disable=SC2154 # prefix, run, template: set by the sourcing script
# Shell functions shared by the end-to-end cases of zknew.exe under Wine:
# commands at exit, status and name checks, runs of zknew.exe, program
# folders, and the recorder as the application the shell starts for
# ".bas".  Sourced after wine-lib.sh, not run; it brings ../lib.sh.
#
# The sourcing script sets $run (the run folder), $prefix (the prefix a case
# uses), $zknew (zknew.exe) and $template (the bundled template file).

# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# Commands to run when the script ends, however it ends; the last one given
# runs first.  A time-out's signal ends the script through this trap too.
exit_commands=()
at_exit() {
  exit_commands=("$1" "${exit_commands[@]}")
  trap 'for command in "${exit_commands[@]}"; do eval "$command"; done' EXIT
  trap 'exit 143' TERM INT HUP
}

expect_status() {  # expected actual what
  [ "$2" = "$1" ] || fail "$3 ended with status $2, expected $1"
}

# The names in folder $1 must be exactly the words $2.
expect_names() {
  local actual
  actual=$(ls -A "$1" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$actual" = "$2" ] || fail "$1 holds [$actual], expected [$2]"
}

# Runs zknew.exe of the Unix folder $1 in prefix ${2:-$prefix} under a time
# limit of $run_seconds seconds (60 unless a case sets it); its exit status
# becomes ours.  Wine starts from a short current folder.
run_seconds=60
run_zknew() {
  (cd "$run" && wine_in "${2:-$prefix}" "$run" timeout "$run_seconds" wine "$1/zknew.exe")
}

# Lays out the program folder $1 (a Unix path below drive_c): zknew.exe,
# and files\ with the bundled template and, when $2 is given, a counter
# file holding the bytes of the printf format $2.
lay_program_folder() {
  mkdir -p "$1/files" &&
    cp "$zknew" "$1/zknew.exe" &&
    cp "$template" "$1/files/zktinytemplate.bas" ||
    fail "cannot lay out $1"
  if [ $# -ge 2 ]; then
    # shellcheck disable=SC2059 # the format is the point
    printf "$2" >"$1/files/counter.txt"
  fi
}

# Makes the recorder the application that $prefix associates with ".bas":
# C:\Recorder\recorder.exe, which appends its command line to
# C:\Recorder\recorder.log.  Associations are read from HKCR only.  Sets
# $recorder_dir (Unix) and $recorder_log.
associate_recorder() {
  local recorder_exe=$1
  recorder_dir=$prefix/drive_c/Recorder
  recorder_log=$recorder_dir/recorder.log
  rm -rf "$recorder_dir" && mkdir -p "$recorder_dir" &&
    cp "$recorder_exe" "$recorder_dir/recorder.exe" ||
    fail "cannot lay out $recorder_dir"
  printf 'REM opened only to show that the association works\r\n' >"$recorder_dir/control.bas"
  wine_in "$prefix" "$run" timeout 30 wine reg add 'HKCR\.bas' /ve /d zknew.test.bas /f \
    >/dev/null || fail "cannot register .bas"
  wine_in "$prefix" "$run" timeout 30 wine reg add 'HKCR\zknew.test.bas\shell\open\command' \
    /ve /d '"C:\Recorder\recorder.exe" "%1"' /f >/dev/null ||
    fail "cannot register the open command"
}

# The recorder's log so far, one start a line, CR LF made LF.
recorded() {
  cat "$recorder_log" 2>/dev/null | tr -d '\r'
}

# expect_recorder_started [PATH...]: since associate_recorder, the recorder
# has been started exactly once for each Windows path PATH, in this order,
# and for nothing else.  A start comes 40-80 ms after the program that asked
# for it has ended; to see that no other start is on its way, the shell is
# then asked to open C:\Recorder\control.bas, and once that has been
# recorded, everything asked for before it has had its time.
expect_recorder_started() {
  local path expected="" line
  for path in "$@"; do
    line="\"C:\\Recorder\\recorder.exe\" \"$path\""
    expected+="$line"$'\n'
    wait_for 'recorded | grep -qxF -- "$line"' 30 ||
      fail "the recorder was not started with $path; its log: $(cat "$recorder_log" 2>/dev/null)"
  done
  local control='"C:\Recorder\recorder.exe" "C:\Recorder\control.bas"'
  expected+="$control"
  (cd "$run" && wine_in "$prefix" "$run" timeout 30 wine start 'C:\Recorder\control.bas') ||
    fail "the shell did not take the request to open control.bas"
  wait_for 'recorded | grep -qxF -- "$control"' 30 ||
    fail "the association does not start the recorder; its log: $(cat "$recorder_log" 2>/dev/null)"
  sleep 0.3
  local actual
  actual=$(recorded)
  [ "$actual" = "$expected" ] ||
    fail "the recorder's starts differ"$'\n'"recorded:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
}

# start_case_prefix: this case's own prefix ($run/cases/$case_name, copied
# from the run's base, removed when the script ends), its server started in
# the locale ZKNEW_WINE_LC_ALL names when set, and the recorder associated
# with ".bas".  Sets $prefix, and $test to the Unix path of C:\Test.
start_case_prefix() {
  prefix=$run/cases/$case_name
  at_exit 'case_prefix_remove "$prefix" "$run"'
  case_prefix_start "$case_name" "$run" || fail "the case's prefix did not start"
  associate_recorder "$recorder"
  test=$prefix/drive_c/Test
}

# hold_counter WIN: the holder ($holder) opens the counter file of the
# program folder whose Windows path is WIN with share mode 0, and keeps it
# open until release_counter (a minute at most).  Its signals lie in
# C:\Hold of $prefix, outside every program folder.
hold_counter() {
  hold=$prefix/drive_c/Hold
  rm -rf "$hold" && mkdir -p "$hold" || fail "cannot make $hold"
  (cd "$run" && wine_in "$prefix" "$run" timeout 90 wine "$holder" \
     "$1\\files\\counter.txt" 'C:\Hold\held.ready' 'C:\Hold\held.release' 60000) &
  holder_pid=$!
  at_exit 'touch "$hold/held.release"; wait $holder_pid'
  wait_for '[ -e "$hold/held.ready" ] || ! kill -0 $holder_pid 2>/dev/null' 30
  [ -e "$hold/held.ready" ] || fail "the holder did not open the counter file"
}

# release_counter: the holder closes the counter file and ends with 0.
release_counter() {
  touch "$hold/held.release"
  wait "$holder_pid"
  expect_status 0 $? "the holder"
}
