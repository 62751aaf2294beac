# shellcheck shell=bash
# shellcheck disable=SC2154 # prefix, run, template, ...: set by run_wine_case
# Shell functions shared by the end-to-end cases of zknew.exe under Wine:
# the command line every case script takes, runs of zknew.exe with their
# exit status checked, program folders, the recorder as the application
# the shell starts for ".bas", and a Windows program holding the counter
# file.  Sourced by each case script, which ends with run_wine_case "$@";
# it brings wine-lib.sh and ../lib.sh.

set -u

# shellcheck source=tests/wine/wine-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-lib.sh"

# run_wine_case CASE STATE ZKNEW_EXE TOOLS OUT_DIR [ARG...]: the command
# line of every case script: the case's name, the state file of the test
# run (see wine-prefix), zknew.exe (beside it files/ with the template),
# the folder of the harness's Windows programs (recorder.exe, holder.exe,
# inspect_box.exe, narrow.exe), the case's folder for what it leaves to be
# read, and what the case itself needs ($case_args).  Runs the case in the
# run's shared prefix ($prefix) unless it starts one of its own, and gives
# its verdict (run_case).  What the case makes in a prefix is named by
# $case_id, the case's name and this script's process id, so that two runs
# of one case (the case and a planted fault in it) never meet.
run_wine_case() {
  (($# >= 5)) || fail "usage: ${0##*/} CASE STATE ZKNEW_EXE TOOLS OUT_DIR [ARG...]"
  case_name=$1 zknew=$3 tools=$4 out=$5
  case_id=$case_name-$$
  template=$(dirname "$zknew")/files/zktinytemplate.bas
  recorder=$tools/recorder.exe holder=$tools/holder.exe
  # shellcheck disable=SC2034 # read by the cases
  case_args=("${@:6}") inspect_box=$tools/inspect_box.exe narrow=$tools/narrow.exe
  [[ -f $2 ]] || fail "no state file $2: the run's prefixes are not ready"
  # shellcheck source=/dev/null # the state file of the test run
  . "$2"
  run=$ZKNEW_WINE_RUN
  prefix=$run/prefix
  mkdir -p "$out" || fail "cannot make $out"
  run_case "$case_name"
}

# in_prefix PREFIX COMMAND...: COMMAND with the environment of the Wine
# prefix PREFIX, started from the run folder: Wine needs a short current
# folder.  Its exit status becomes ours.
in_prefix() {
  (cd "$run" && wine_in "$1" "$run" "${@:2}")
}

# expect_names FOLDER [NAME...]: FOLDER holds exactly the entries NAME...,
# in any order.
expect_names() {
  local folder=$1 actual expected
  shift
  actual=$(ls -A "$folder" 2>/dev/null | LC_ALL=C sort)
  expected=$(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort)
  [[ $actual == "$expected" ]] ||
    fail "$folder holds [${actual//$'\n'/ }], expected [${expected//$'\n'/ }]"
}

# run_zknew STATUS DIR [PREFIX]: one run of zknew.exe of the Unix folder
# DIR in the prefix PREFIX ($prefix by default), with the arguments
# $run_arguments (none unless a case sets them), where $run_appdata is
# set with that APPDATA (Wine gives a program started from Linux the
# prefix's own, so a command prompt sets it and starts the program, and
# ends with its status), under a time limit of
# $run_seconds seconds (60 unless a case sets it).  It must end with exit
# status STATUS.  What Wine prints, and with $ZKNEW_WINE_DEBUG set its
# trace too (wine_in), goes to the file $run_log when a case names one, and
# to a file of its own otherwise.
run_seconds=60
run_arguments=()
run_appdata=""
run_log=""
run_zknew() {
  local expected=$1 folder=$2 status=0 output=$run_log start
  plant_in_case
  if [[ -z $output ]]; then
    output=$(mktemp -p "$out" run.XXXXXX) || fail "no temporary file in $out"
  fi
  start=(wine "$folder/zknew.exe" "${run_arguments[@]}")
  if [[ -n $run_appdata ]]; then
    start=(wine cmd /c "set APPDATA=$run_appdata&& $(windows_path "${3:-$prefix}" "$folder")\zknew.exe${run_arguments[*]:+ ${run_arguments[*]}}")
  fi
  in_prefix "${3:-$prefix}" timeout "$run_seconds" "${start[@]}" >"$output" 2>&1 || status=$?
  [[ $status == "$expected" ]] ||
    fail "zknew.exe of $folder ended with status $status, expected $expected"$'\n'"$(head -c 4000 "$output")"
}

# make_program_folder DIR [COUNTER]: lays out the program folder DIR (a Unix
# path below drive_c): zknew.exe, and files\ with the bundled template and,
# when COUNTER is given, a counter file holding the bytes of the printf
# format COUNTER.  What was at DIR is removed first.  Sets $dir to DIR and
# $win to its Windows path.
make_program_folder() {
  dir=$1
  if [[ -e $dir ]]; then
    find "$dir" -name counter.txt -exec chattr -i {} + 2>/dev/null || true
    rm -rf "$dir"
  fi
  mkdir -p "$dir/files" &&
    cp "$zknew" "$dir/zknew.exe" &&
    cp "$template" "$dir/files/zktinytemplate.bas" ||
    fail "cannot lay out $dir"
  if (($# >= 2)); then
    # shellcheck disable=SC2059 # the format is the point
    printf "$2" >"$dir/files/counter.txt"
  fi
  win=$(windows_path "$prefix" "$dir")
}

# make_counter_read_only: the counter file of the program folder $dir
# refuses Wine's write open, until the script ends; $counter is its path.
# Root's Wine writes through a read-only mode, and the prefix's server, which
# the runs share, was started by root itself, in no namespace of a plain
# user: so as root only an immutable file does.
make_counter_read_only() {
  counter=$dir/files/counter.txt  # global: the exit command reads it
  if ((EUID == 0)); then
    chattr +i "$counter" || fail "chattr +i does not work on the file system of $counter"
    at_exit 'chattr -i "$counter"'
  else
    chmod 444 "$counter"
  fi
}

# Makes the recorder the application that $prefix associates with ".bas":
# C:\Recorder\recorder.exe, which appends its command line to
# C:\Recorder\recorder.log.  Associations are read from HKCR only.  Sets
# $recorder_dir (Unix) and $recorder_log.
associate_recorder() {
  recorder_dir=$prefix/drive_c/Recorder
  recorder_log=$recorder_dir/recorder.log
  rm -rf "$recorder_dir" && mkdir -p "$recorder_dir" &&
    cp "$recorder" "$recorder_dir/recorder.exe" ||
    fail "cannot lay out $recorder_dir"
  printf 'REM opened only to show that the association works\r\n' >"$recorder_dir/control.bas"
  in_prefix "$prefix" timeout 30 wine reg add 'HKCR\.bas' /ve /d zknew.test.bas /f \
    >/dev/null || fail "cannot register .bas"
  in_prefix "$prefix" timeout 30 wine reg add 'HKCR\zknew.test.bas\shell\open\command' \
    /ve /d '"C:\Recorder\recorder.exe" "%1"' /f >/dev/null ||
    fail "cannot register the open command"
}

# associate_folder_recorder: the recorder is also what the shell starts to
# open a folder (HKCR\Folder), with no DDE conversation after it, which the
# recorder does not hold: the request is then taken once it has started
# the recorder, as Explorer takes it.
associate_folder_recorder() {
  in_prefix "$prefix" timeout 30 wine reg add 'HKCR\Folder\shell\open\command' \
    /ve /d '"C:\Recorder\recorder.exe" "%1"' /f >/dev/null ||
    fail "cannot register the folder's open command"
  in_prefix "$prefix" timeout 30 wine reg delete 'HKCR\Folder\shell\open\ddeexec' /f \
    >/dev/null 2>&1 || true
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
      fail "the recorder was not started with $path; its log: $(recorded)"
  done
  local control='"C:\Recorder\recorder.exe" "C:\Recorder\control.bas"'
  expected+="$control"
  in_prefix "$prefix" timeout 30 wine start 'C:\Recorder\control.bas' ||
    fail "the shell did not take the request to open control.bas"
  wait_for 'recorded | grep -qxF -- "$control"' 30 ||
    fail "the association does not start the recorder; its log: $(recorded)"
  sleep 0.3
  local actual
  actual=$(recorded)
  [[ $actual == "$expected" ]] ||
    fail "the recorder's starts differ"$'\n'"recorded:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
}

# start_case_prefix: this case's own prefix ($run/cases/$case_id, copied
# from the run's base, removed when the script ends), its server started in
# the locale ZKNEW_WINE_LC_ALL names when set, and the recorder associated
# with ".bas", so that ShellExecuteA accepts the open request.  Sets
# $prefix, and $test to the Unix path of C:\Test.
start_case_prefix() {
  prefix=$run/cases/$case_id
  at_exit 'case_prefix_remove "$prefix" "$run"'
  case_prefix_start "$case_id" "$run" || fail "the case's prefix did not start"
  associate_recorder
  # shellcheck disable=SC2034 # read by the cases
  test=$prefix/drive_c/Test
}

# own_mount_namespace: from here to the end of the script every Wine
# process, the prefix's server first, runs in a user and a mount namespace
# of the case's own (wine_in), where the case mounts what it needs (a small
# disk, a read-only program folder) without any privilege: the user
# namespace makes this user its root, and Wine, which wants its prefix
# owned by the user it runs as, finds it so there too.  Sets $view, the
# path under which this script sees the files as the namespace does
# ("$view$path").  Called before the case's prefix starts, so that its
# server starts in the namespace.
own_mount_namespace() {
  require_tools unshare nsenter
  start_job unshare --user --map-root-user --mount sleep infinity
  namespace_pid=$!
  at_exit 'kill $namespace_pid 2>/dev/null; wait $namespace_pid 2>/dev/null'
  await_job "$namespace_pid" "unshare" '[[ $(readlink "/proc/$namespace_pid/exe") == */sleep ]]' \
    10 "unshare made no namespace"
  export ZKNEW_WINE_NAMESPACE=$namespace_pid
  # shellcheck disable=SC2034 # read by the case scripts
  view=/proc/$namespace_pid/root
}

# in_namespace COMMAND...: COMMAND in the namespace of own_mount_namespace,
# in the current folder.
in_namespace() {
  nsenter --target "$namespace_pid" --user --mount --preserve-credentials --wd="$PWD" "$@"
}

# hold_file PATH: the holder opens the file of the Windows path PATH with
# share mode 0, and keeps it open until release_file (a minute at most).
# Its signals lie in C:\Hold\$case_id of $prefix, outside every program
# folder.
hold_file() {
  hold=$prefix/drive_c/Hold/$case_id
  rm -rf "$hold" && mkdir -p "$hold" || fail "cannot make $hold"
  local signals
  signals=$(windows_path "$prefix" "$hold")
  start_job in_prefix "$prefix" timeout 90 wine "$holder" \
    "$1" "$signals\\held.ready" "$signals\\held.release" 60000
  holder_pid=$!
  at_exit 'touch "$hold/held.release"; wait $holder_pid 2>/dev/null'
  await_job "$holder_pid" "the holder" '[[ -e $hold/held.ready ]]' 30 \
    "the holder did not open $1"
}

# release_file: the holder closes the file and ends with 0.
release_file() {
  touch "$hold/held.release"
  expect_job 0 "the holder" "$holder_pid"
}

# hold_counter, release_counter: so for the counter file of the program
# folder $win.
hold_counter() { hold_file "$win\\files\\counter.txt"; }
release_counter() { release_file; }

# counter_opens FILE: how many times the run whose Wine trace (file
# channel) is FILE opened the counter file for reading: once, unless it
# met the file held.
counter_opens() {
  grep -c 'trace:file:CreateFileW L".*\\\\files\\\\counter\.txt" GENERIC_READ' "$1" || true
}
